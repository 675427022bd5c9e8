/*
 * Compares Butterworth designs, analogue prototype transformations and zero-pole expansion with
 * coefficients computed by a Python script. The script writes all its vectors into one file, each
 * preceded by its length, and the test consumes them strictly in sequence. The order of the
 * comparisons is therefore part of the contract with the script: adding, dropping or swapping one
 * shifts every later vector. A second test needs no script and covers refused arguments and the
 * cutoff correction for cascaded sections.
 */
#include "dsptoolbox/lib2/iir_design.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

// Cursor over the length-prefixed vectors. Reading a length past the end throws through at(), so a
// script that wrote too few vectors fails the test.
struct Reference {
    std::vector<double> values;
    std::size_t pos = 0;
    Eigen::VectorXd next()
    {
        const auto n = static_cast<Eigen::Index>(values.at(pos++));
        // Copies the values out, so the result does not depend on the buffer.
        Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(values.data() + pos, n);
        pos += std::size_t(n);
        return v;
    }
};

// A size mismatch ends only this helper, not the calling test, which goes on with the next vector.
void expectCoefficients(const Eigen::VectorXd& got, const Eigen::VectorXd& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (Eigen::Index i = 0; i < got.size(); ++i) {
        // Absolute near zero and relative for large values: a wanted 0 allows 1e-9, a wanted 1000
        // about 1e-6.
        EXPECT_NEAR(got[i], want[i], 1e-9 * (1.0 + std::abs(want[i]))) << what << " [" << i << "]";
    }
}

} // namespace

TEST(IirDesign, ButterworthAndTransformsMatchScipy)
{
    struct Case {
        int order;
        // Edges are fractions of the Nyquist frequency; e2 = -1 means that there is no second
        // edge.
        double e1, e2;
        int kind;
    } cases[] = {{4, 0.3, -1, kLowPass}, {3, 0.1, -1, kHighPass}, {2, 0.2, 0.4, kBandPass}, {3, 0.25, 0.6, kBandStop},
        {6, 0.05, -1, kLowPass}, {1, 0.5, -1, kHighPass}};
    std::vector<double> rows;
    for (const auto& c : cases) {
        // Four doubles per case, in the order order, e1, e2, kind.
        rows.insert(rows.end(), {double(c.order), c.e1, c.e2, double(c.kind)});
    }
    halvo::test::TempDir dir;
    halvo::test::writeDoubles(dir / "cases.f64", rows);
    halvo::test::runPython("lib2_iir.py", {(dir / "cases.f64").string(), (dir / "out.f64").string()});
    Reference ref {halvo::test::readDoubles(dir / "out.f64")};

    for (const auto& c : cases) {
        Eigen::VectorXd b, a;
        const double edges[2] = {c.e1, c.e2};
        ASSERT_TRUE(designButterworthIir(b, a, c.order, edges, c.kind, 1));
        const std::string what = "butter " + std::to_string(c.order) + " kind " + std::to_string(c.kind);
        // The numerator is read before the denominator, for each filter in turn.
        expectCoefficients(b, ref.next(), what + " b");
        expectCoefficients(a, ref.next(), what + " a");
    }

    // Prototype transformations of (s + 2)/(s² + 3s + 5); scipy normalises to a[0] = 1.
    const std::vector<std::pair<const char*, std::function<void(Eigen::VectorXcd&, Eigen::VectorXcd&)>>> transforms
        = {{"lp2lp", [](auto& n, auto& d) { lowpassToLowpass(n, d, 2.5); }},
            {"lp2hp", [](auto& n, auto& d) { lowpassToHighpass(n, d, 2.5); }},
            {"lp2bp", [](auto& n, auto& d) { lowpassToBandpass(n, d, 2.5, 0.7); }},
            {"lp2bs", [](auto& n, auto& d) { lowpassToBandstop(n, d, 2.5, 0.7); }}};
    for (const auto& [name, transform] : transforms) {
        // The transforms work in place and may change the lengths, so each one gets a fresh
        // prototype.
        Eigen::VectorXcd num(2), den(3);
        num << 1.0, 2.0;
        den << 1.0, 3.0, 5.0;
        transform(num, den);
        const std::complex<double> a0 = den[0];
        // For lp2hp, s becomes 2.5/s and the fraction (2s² + 2.5s)/(5s² + 7.5s + 6.25); dividing
        // by 5 gives b = 0.4, 0.5, 0 and a = 1, 1.5, 1.25.
        expectCoefficients((num / a0).real(), ref.next(), std::string(name) + " b");
        expectCoefficients((den / a0).real(), ref.next(), std::string(name) + " a");
    }
    Eigen::VectorXcd zeros(2), poles(2);
    zeros << std::complex<double>(1, 1), std::complex<double>(1, -1);
    poles << -0.5, -2.0;
    // Expected: 3·(s² - 2s + 2) over s² + 2.5s + 1.
    const auto [num, den] = zpkToPolynomials(zeros, poles, 3.0);
    expectCoefficients(num.real(), ref.next(), "zpk b");
    expectCoefficients(den.real(), ref.next(), "zpk a");
    // Without zeros the numerator is just the gain.
    EXPECT_EQ(zpkToPolynomials({}, {}, 2.0).first, Eigen::VectorXcd::Constant(1, 2.0));
}

TEST(IirDesign, RefusedDesignsAndCascadeCorrection)
{
    // The 9.0 is a marker: a refused design must leave the output as it was.
    Eigen::VectorXd b = Eigen::VectorXd::Constant(1, 9.0), a;
    const double band[2] = {0.2, 0.4};
    const double single[2] = {0.2, -1.0};
    EXPECT_FALSE(designButterworthIir(b, a, 2, band, kLowPass, 1)); // second edge given
    EXPECT_FALSE(designButterworthIir(b, a, 2, single, kBandPass, 1)); // second edge missing
    EXPECT_FALSE(designButterworthIir(b, a, 2, single, 4, 1));
    EXPECT_FALSE(designButterworthIir(b, a, 2, single, kLowPass, 2)); // only Butterworth
    EXPECT_FALSE(designButterworthIir(b, a, 0, single, kLowPass, 1));
    // The edge must stay below 1.0, which is itself refused.
    EXPECT_FALSE(designButterworthIirSingleEdge(b, a, 2, 1.0, kLowPass)); // Nyquist
    // A band-stop needs two edges, which this form cannot take.
    EXPECT_FALSE(designButterworthIirSingleEdge(b, a, 2, 0.2, kBandStop));
    EXPECT_EQ(b, Eigen::VectorXd::Constant(1, 9.0)); // untouched
    EXPECT_TRUE(designButterworthIirEdges(b, a, 2, band, kBandPass));
    // A band transformation doubles the degree: order 2 gives degree 4, so five coefficients.
    EXPECT_EQ(a.size(), 5);

    // Two cascaded 2nd-order sections (order 4): corner 1/(2^(1/4) − 1)^(1/4) ≈ 1.5688 higher.
    std::int32_t order = 4;
    double fc = 1000.0;
    // Returns the number of sections and rewrites both arguments: the order becomes that of one
    // section and fc rises to about 1516.2 Hz.
    EXPECT_EQ(butterworthCascadeCutoff(order, fc), 2);
    EXPECT_EQ(order, 2);
    EXPECT_NEAR(fc, 1000.0 / std::pow(std::pow(2.0, 0.25) - 1.0, 0.25), 1e-9);
    order = 2;
    double pair[2] = {100.0, 200.0};
    EXPECT_EQ(butterworthCascadeCutoffPair(order, pair), 1);
    // A single section is corrected as well: the root follows the total order 2, so 200 becomes
    // about 249.3.
    EXPECT_NEAR(pair[1], 200.0 / std::pow(std::sqrt(2.0) - 1.0, 0.25), 1e-9);
}
