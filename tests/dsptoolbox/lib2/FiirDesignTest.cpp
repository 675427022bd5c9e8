#include "dsptoolbox/lib2/fiir_design.h"
#include "dsptoolbox/lib2/pole_stability.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using namespace halvotoolbox::lib2;

namespace {

using cd = std::complex<double>;

struct Resonance {
    double radius;
    double freqHz;
    cd residue;
};

constexpr double kFs = 48000.0;

cd poleOf(const Resonance& r)
{
    return std::polar(r.radius, 2.0 * std::numbers::pi * r.freqHz / kFs);
}

// Closed form: t[j] = d·δ[j] + Σ 2·Re(c·p^j), the impulse response of the sections' sum.
Eigen::VectorXd resonantTail(const std::vector<Resonance>& res, double direct, int length)
{
    Eigen::VectorXd t = Eigen::VectorXd::Zero(length);
    t[0] = direct;
    for (const auto& r : res) {
        cd pj = 1.0;
        const cd p = poleOf(r);
        for (int j = 0; j < length; ++j) {
            t[j] += 2.0 * (r.residue * pj).real();
            pj *= p;
        }
    }
    return t;
}

// Roots of z² + a1·z + a2 from the stored floats, by the quadratic formula.
std::pair<cd, cd> sectionPoles(const FiirSection& s)
{
    const cd disc = std::sqrt(cd(double(s[0]) * s[0] - 4.0 * s[1], 0.0));
    return {(-double(s[0]) + disc) / 2.0, (-double(s[0]) - disc) / 2.0};
}

const std::vector<Resonance> kResonances = {
    {0.995, 2500.0, {0.02, -0.01}},
    {0.99, 1000.0, {-0.05, 0.03}},
    {0.98, 7000.0, {0.04, 0.02}},
};
constexpr double kDirect = 0.3;

struct DesignCase {
    int nFir;
    int nSec;
    int tailLength;
};

class ResonantTailDesign : public ::testing::TestWithParam<DesignCase> { };

} // namespace

TEST_P(ResonantTailDesign, RecoversPolesAndModelsTheTail)
{
    const auto [nFir, nSec, tailLength] = GetParam();
    const Eigen::VectorXd tail = resonantTail(kResonances, kDirect, tailLength);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uni(-0.5f, 0.5f);
    Eigen::VectorXf fir(nFir + tailLength);
    for (int i = 0; i < nFir; ++i) {
        fir[i] = uni(rng);
    }
    fir.tail(tailLength) = tail.cast<float>();

    const FiirDesign design = designFiirFromFir(fir, nFir, nSec, kFs);
    ASSERT_EQ(design.sections.size(), std::size_t(nSec));
    EXPECT_EQ(design.replacedSections, 0);
    ASSERT_EQ(design.firTaps.size(), nFir);
    EXPECT_EQ(design.firTaps, fir.head(nFir)); // bit for bit

    // Every resonance is found among the sections' poles, radius within 1e-4.
    std::vector<cd> found;
    for (const auto& s : design.sections) {
        if (s[0] != 0.0f || s[1] != 0.0f) {
            const auto [p1, p2] = sectionPoles(s);
            found.insert(found.end(), {p1, p2});
        }
    }
    for (const auto& r : kResonances) {
        const cd want = poleOf(r);
        const auto best = std::min_element(
            found.begin(), found.end(), [&](cd a, cd b) { return std::abs(a - want) < std::abs(b - want); });
        ASSERT_NE(best, found.end());
        EXPECT_NEAR(std::abs(*best), r.radius, 1e-4) << r.freqHz;
        EXPECT_LT(std::abs(*best - want), 1e-4) << r.freqHz;
    }

    // Model error of the whole filter (impulse response over the FIR and the tail).
    Eigen::VectorXf impulse = Eigen::VectorXf::Zero(fir.size());
    impulse[0] = 1.0f;
    const Eigen::VectorXf h = applyFiirDesign(impulse, design);
    const double err = (h.cast<double>() - fir.cast<double>()).squaredNorm();
    const double ref = tail.squaredNorm();
    EXPECT_LT(10.0 * std::log10(err / ref), -80.0);
    if (nSec == int(kResonances.size()) + 1) {
        // Exactly one pair per resonance, then the direct term.
        EXPECT_EQ(found.size(), 2 * kResonances.size());
        EXPECT_NEAR(design.sections.back()[2], kDirect, 1e-4);
    } else if (nSec > 256) {
        // More sections than the model order allows: the spare ones are zeros.
        EXPECT_EQ(design.sections.back(), (FiirSection {0, 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Lib2, ResonantTailDesign,
    ::testing::Values(
        DesignCase {256, 4, 16384}, DesignCase {0, 4, 8192}, DesignCase {64, 9, 8192}, DesignCase {64, 300, 3000}));

TEST(FiirDesign, SingleSectionIsTheFirstTailTap)
{
    Eigen::VectorXf fir(40);
    for (int i = 0; i < 40; ++i) {
        fir[i] = std::sin(0.3f * float(i)) * std::exp(-0.05f * float(i));
    }
    const FiirDesign d = designFiirFromFir(fir, 10, 1, 44100.0);
    ASSERT_EQ(d.sections.size(), 1u);
    EXPECT_EQ(d.sections[0], (FiirSection {0.0f, 0.0f, fir[10], 0.0f}));
    // A one-tap tail has nothing to model but its direct term, whatever the section count.
    const FiirDesign one = designFiirFromFir(Eigen::VectorXf(fir.head(11)), 10, 3, 48000.0);
    ASSERT_EQ(one.sections.size(), 3u);
    EXPECT_EQ(one.sections[0], (FiirSection {0.0f, 0.0f, fir[10], 0.0f}));
    EXPECT_EQ(one.sections[2], (FiirSection {0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(FiirDesign, WarpingCoefficientPerRate)
{
    EXPECT_EQ(fiirWarpingCoefficient(44100.0), 0.9);
    EXPECT_NEAR(fiirWarpingCoefficient(48000.0), 0.91537, 1e-5);
    EXPECT_NEAR(fiirWarpingCoefficient(88200.0), 0.97468, 1e-5);
    EXPECT_NEAR(fiirWarpingCoefficient(96000.0), 0.97861, 1e-5);
}

TEST(FiirDesign, DeviceCountsOutsideTheFilterAreRefused)
{
    const Eigen::VectorXf fir = Eigen::VectorXf::Constant(100, 0.01f);
    Eigen::VectorXf withNan = fir;
    withNan[70] = std::nanf("");
    struct Case {
        const Eigen::VectorXf* fir;
        int nFir, nSec;
        double fs;
    } cases[] = {
        {&fir, 100, 4, 48000.0}, // no tail
        {&fir, 150, 4, 48000.0}, // more taps than the filter
        {&fir, -1, 4, 48000.0},
        {&fir, 50, 0, 48000.0}, // no section for the direct term
        {&fir, 50, -3, 48000.0},
        {&fir, 50, 4, 0.0},
        {&fir, 50, 4, std::nan("")},
        {&withNan, 50, 4, 48000.0},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(designFiirFromFir(*c.fir, c.nFir, c.nSec, c.fs), std::invalid_argument)
            << c.nFir << " " << c.nSec << " " << c.fs;
    }
    const Eigen::VectorXf empty;
    EXPECT_THROW(designFiirFromFir(empty, 0, 4, 48000.0), std::invalid_argument);
}

TEST(FiirDesign, NoStoredSectionIsUnstable)
{
    // Slowly decaying resonances and real poles next to the unit circle, plus noise: the
    // selection pulls the poles in and the packing keeps every rounded section stable.
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1e-4);
    const std::vector<Resonance> res = {{0.99999, 20.0, {0.01, 0.0}}, {0.99995, 15000.0, {0.01, 0.01}}};
    Eigen::VectorXd tail = resonantTail(res, 0.0, 6000);
    for (int j = 0; j < tail.size(); ++j) {
        tail[j] += 0.02 * std::pow(0.99998, j) + noise(rng);
    }
    Eigen::VectorXf fir(32 + tail.size());
    fir.head(32).setConstant(0.1f);
    fir.tail(tail.size()) = tail.cast<float>();
    const double rates[] = {44100.0, 96000.0};
    for (const double fs : rates) {
        const FiirDesign d = designFiirFromFir(fir, 32, 12, fs);
        ASSERT_EQ(d.sections.size(), 12u);
        for (const auto& s : d.sections) {
            const auto [p1, p2] = sectionPoles(s);
            EXPECT_LT(std::max(std::abs(p1), std::abs(p2)), 1.0) << fs;
            EXPECT_FALSE(isUnstablePolePair(s[0], s[1]));
        }
    }
}

TEST(FiirDesign, SectionPackingShrinksOrReplacesUnstablePoles)
{
    // A double pole at 0.9998: rounding a1 = -1.9996 and a2 = 0.9998² to float puts a root
    // on the unit circle, for a real pair as for a complex pair just off the real axis. With
    // no shrink allowed the section is refused; with shrinks it is pulled inside.
    FiirSection s {};
    EXPECT_FALSE(makeRealPairSection(0.9998, 1.0, 0.9998, -0.5, 0, s));
    EXPECT_FALSE(makeComplexSection({0.9998, 1e-9}, {1.0, 0.0}, 0, s));
    ASSERT_TRUE(makeRealPairSection(0.9998, 1.0, 0.9998, -0.5, 100, s));
    EXPECT_LT(std::abs(sectionPoles(s).first), 1.0);
    EXPECT_LT(std::abs(sectionPoles(s).second), 1.0);
    ASSERT_TRUE(makeComplexSection({0.9998, 1e-9}, {1.0, 0.0}, 100, s));
    EXPECT_FALSE(isUnstablePolePair(s[0], s[1]));
    // A pole pair far outside cannot be rescued by a few shrinks: a zero section instead.
    EXPECT_FALSE(makeComplexSection({0.0, 1.5}, {1.0, 0.0}, 3, s));
    EXPECT_EQ(s, (FiirSection {0, 0, 0, 0}));
    // A stable pair is packed as c/(1-p z^-1) + conj(c)/(1-conj(p) z^-1).
    ASSERT_TRUE(makeComplexSection({0.5, 0.5}, {1.0, 2.0}, 3, s));
    EXPECT_EQ(s, (FiirSection {-1.0f, 0.5f, 2.0f, -3.0f}));
}

TEST(FiirDesign, HankelMatrixLayout)
{
    Eigen::VectorXd c(3), r(4);
    c << 1, 2, 3;
    r << 3, 4, 5, 6;
    const Eigen::MatrixXd h = hankelMatrix(c, r);
    Eigen::MatrixXd want(3, 4);
    want << 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6;
    EXPECT_EQ(h, want);
}

TEST(FiirDesign, ApplyMatchesScipyLfilter)
{
    FiirDesign d;
    d.firTaps.resize(5);
    d.firTaps << 0.5f, -0.25f, 0.125f, 0.0f, 1.0f;
    d.sections = {{-1.2f, 0.6f, 0.3f, -0.1f}, {0.4f, 0.0f, 0.2f, 0.0f}, {0, 0, 0.7f, 0}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    Eigen::VectorXf x(300);
    for (auto& v : x) {
        v = uni(rng);
    }
    const Eigen::VectorXf y = applyFiirDesign(x, d);

    halvo::test::TempDir dir;
    std::vector<double> spec = {5, double(d.sections.size())};
    for (float t : d.firTaps) {
        spec.push_back(t);
    }
    for (const auto& s : d.sections) {
        spec.insert(spec.end(), s.begin(), s.end());
    }
    halvo::test::writeDoubles(dir / "spec.f64", spec);
    halvo::test::writeDoubles(dir / "x.f64", std::vector<double>(x.begin(), x.end()));
    halvo::test::runPython(
        "lib2_fiir_filter.py", {(dir / "spec.f64").string(), (dir / "x.f64").string(), (dir / "y.f64").string()});
    const std::vector<double> want = halvo::test::readDoubles(dir / "y.f64");
    ASSERT_EQ(want.size(), std::size_t(y.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(y[Eigen::Index(i)], want[i], 1e-5 * (1.0 + std::abs(want[i]))) << i;
    }
}
