#include "dsptoolbox/runtime/fiir.h"
#include "DiagnosticCapture.h"
#include "dsptoolbox/primitives/object_alloc.h"
#include "platform/AlignedAlloc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace halvotoolbox;

namespace {

struct Filter {
    std::vector<float> taps;
    std::vector<std::array<float, 4>> sections; // a1 a2 b0 b1
};

// Owns one reference; drops the pointer when the release frees the filter.
class FiirHandle {
public:
    FiirHandle(int id, const Filter& f, bool cook = true)
    {
        EXPECT_TRUE(fiir_create(id, &p));
        const float none = 0.0f; // an empty vector may have no storage at all
        EXPECT_TRUE(fiir_setFir(p, f.taps.empty() ? &none : f.taps.data(), static_cast<std::uint32_t>(f.taps.size())));
        for (const auto& s : f.sections)
            EXPECT_TRUE(fiir_addBq(p, s.data()));
        if (cook) {
            EXPECT_TRUE(fiir_cook(p));
        }
    }
    ~FiirHandle()
    {
        if (p != nullptr) {
            EXPECT_TRUE(fiir_release(p));
        }
    }
    FiirHandle(const FiirHandle&) = delete;
    FiirHandle& operator=(const FiirHandle&) = delete;
    Fiir* get() const { return p; }

    std::vector<float> run(const std::vector<float>& x) const
    {
        std::vector<float> y(x.size());
        fiir_process(p, x.data(), y.data(), static_cast<std::uint32_t>(x.size()));
        return y;
    }

private:
    Fiir* p = nullptr;
};

// y[t] = sum_k h[k] x[t-k] + sum_s u_s[t], u_s[t] = b0 v[t] + b1 v[t-1] - a1 u_s[t-1] - a2 u_s[t-2],
// v[t] = x[t-N]; straight from the definition, in double. magnitude[t] (when asked for)
// receives the sum of the magnitudes of the terms added into y[t], the scale of float
// rounding error in any summation order.
std::vector<double> reference(const Filter& f, const std::vector<float>& x, std::vector<double>* magnitude = nullptr)
{
    const std::size_t n = f.taps.size();
    auto at = [&](std::ptrdiff_t i) { return i < 0 ? 0.0 : double(x[static_cast<std::size_t>(i)]); };
    std::vector<double> y(x.size(), 0.0), m(x.size(), 0.0);
    for (std::size_t t = 0; t < x.size(); ++t)
        for (std::size_t k = 0; k < n; ++k) {
            y[t] += double(f.taps[k]) * at(std::ptrdiff_t(t) - std::ptrdiff_t(k));
            m[t] += std::abs(double(f.taps[k]) * at(std::ptrdiff_t(t) - std::ptrdiff_t(k)));
        }
    if (n == 0) { // no FIR part: the input passes through
        y.assign(x.begin(), x.end());
        m.assign(x.size(), 0.0);
    }
    const std::vector<std::array<float, 4>> noSections;
    for (const auto& s : n == 0 ? noSections : f.sections) {
        double u1 = 0, u2 = 0;
        for (std::size_t t = 0; t < x.size(); ++t) {
            const std::ptrdiff_t ti = std::ptrdiff_t(t) - std::ptrdiff_t(n);
            const double u = s[2] * at(ti) + s[3] * at(ti - 1) - s[0] * u1 - s[1] * u2;
            u2 = u1;
            u1 = u;
            y[t] += u;
            m[t] += std::abs(u);
        }
    }
    if (magnitude != nullptr)
        *magnitude = m;
    return y;
}

Filter randomFilter(std::uint32_t taps, std::uint32_t sections, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    Filter f;
    const float scale = 1.0f / std::sqrt(float(taps) + 1);
    for (std::uint32_t k = 0; k < taps; ++k)
        f.taps.push_back(u(rng) * scale);
    for (std::uint32_t s = 0; s < sections; ++s) {
        if (s % 7 == 3) { // zero sections stay in the list but are not packed
            f.sections.push_back({0, 0, 0, 0});
            continue;
        }
        const float r = 0.3f + 0.65f * (0.5f + 0.5f * u(rng));
        const float theta = 3.1f * (0.5f + 0.5f * u(rng));
        const float g = (1 - r) / float(sections);
        f.sections.push_back({-2 * r * std::cos(theta), r * r, g * u(rng), g * u(rng)});
    }
    return f;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    return x;
}

constexpr int kRoutineIds[] = {0, 1, 2, 3, 4, 5};

} // namespace

TEST(Fiir, ImpulseGivesTapsThenSectionTail)
{
    for (int id : kRoutineIds)
        for (std::uint32_t n : {1u, 4u, 5u, 13u, 32u}) {
            Filter f = randomFilter(n, 0, n);
            f.sections.push_back({-0.5f, 0, 1, 0}); // 1 / (1 - 0.5 z^-1)
            FiirHandle h(id, f);
            std::vector<float> x(n + 20, 0.0f);
            x[0] = 1.0f;
            const std::vector<float> y = h.run(x);
            for (std::uint32_t t = 0; t < n; ++t)
                ASSERT_EQ(y[t], f.taps[t]) << "id " << id << " N " << n << " t " << t;
            for (std::uint32_t t = n; t < x.size(); ++t)
                ASSERT_EQ(y[t], std::ldexp(1.0f, -int(t - n))) << "id " << id << " N " << n << " t " << t;

            FiirHandle firOnly(id, randomFilter(n, 0, n));
            const std::vector<float> z = firOnly.run(x);
            for (std::uint32_t t = 0; t < x.size(); ++t)
                ASSERT_EQ(z[t], t < n ? f.taps[t] : 0.0f) << "id " << id << " N " << n << " t " << t;
        }
}

TEST(Fiir, RoutinesAgreeWithDoubleReference)
{
    struct Case {
        std::uint32_t taps, sections;
    };
    const Case cases[] = {{1, 1}, {3, 2}, {16, 5}, {37, 30}, {100, 9}, {257, 30}, {64, 0}};
    const std::vector<float> x = noise(3000, 11);
    for (const Case& c : cases) {
        const Filter f = randomFilter(c.taps, c.sections, c.taps * 31 + c.sections);
        std::vector<double> magnitude;
        const std::vector<double> ref = reference(f, x, &magnitude);
        for (int id : kRoutineIds) {
            FiirHandle h(id, f);
            const std::vector<float> y = h.run(x);
            // Outputs are of order 1. The error is measured against the size of the terms
            // summed: the scalar routines add a few hundred taps in one running sum.
            double worst = 0;
            for (std::size_t t = 0; t < x.size(); ++t)
                worst = std::max(worst, std::abs(y[t] - ref[t]) / (1 + magnitude[t]));
            EXPECT_LT(worst, 1e-6) << "id " << id << " N " << c.taps << " S " << c.sections;
        }
        // The automatic choice is the vectorised transposed form, and its eight-lane and
        // four-lane forms (like those of the direct form) give identical bits.
        for (int id : {1, 2}) {
            FiirHandle wide(id, f);
            halvotoolbox::detail::setFiirWideVectorsForTesting(false);
            FiirHandle narrow(id, f);
            halvotoolbox::detail::setFiirWideVectorsForTesting(true);
            EXPECT_EQ(wide.run(x), narrow.run(x)) << "id " << id << " N " << c.taps;
        }
        FiirHandle automatic(0, f), transposed(2, f);
        EXPECT_EQ(automatic.run(x), transposed.run(x)) << "N " << c.taps;
    }
}

TEST(Fiir, SplitBlocksInPlaceAndStridedMatchOneBlock)
{
    const std::vector<float> x = noise(700, 2);
    const std::uint32_t cuts[] = {0, 0, 1, 4, 5, 64, 65, 300, 699, 700};
    // Short and long rings: the vectorised routines run long ones four frames at a time.
    for (const Filter& f : {randomFilter(21, 6, 5), randomFilter(70, 9, 6)})
        for (int id : kRoutineIds) {
            FiirHandle whole(id, f), split(id, f), inPlace(id, f), strided(id, f);
            const std::vector<float> y = whole.run(x);

            std::vector<float> ys(x.size(), -7.0f);
            for (std::size_t k = 0; k + 1 < std::size(cuts); ++k)
                fiir_process(split.get(), x.data() + cuts[k], ys.data() + cuts[k], cuts[k + 1] - cuts[k]);
            EXPECT_EQ(ys, y) << "id " << id;

            std::vector<float> yi = x;
            fiir_process(inPlace.get(), yi.data(), yi.data(), static_cast<std::uint32_t>(yi.size()));
            EXPECT_EQ(yi, y) << "id " << id;

            // Channel 1 of three interleaved channels; the other channels stay untouched.
            std::vector<float> in(3 * x.size(), 5.0f), out(3 * x.size(), 9.0f);
            for (std::size_t i = 0; i < x.size(); ++i)
                in[1 + 3 * i] = x[i];
            fiir_processStrided(strided.get(), in.data(), out.data(), static_cast<std::uint32_t>(x.size()), 1, 3);
            for (std::size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(out[1 + 3 * i], y[i]) << "id " << id << " frame " << i;
                ASSERT_EQ(out[3 * i], 9.0f);
                ASSERT_EQ(out[2 + 3 * i], 9.0f);
            }
        }
}

TEST(Fiir, ResetRestartsFromSilence)
{
    const Filter f = randomFilter(10, 4, 9);
    const std::vector<float> x = noise(200, 4);
    for (int id : kRoutineIds) {
        FiirHandle h(id, f);
        const std::vector<float> first = h.run(x);
        h.run(noise(77, 5));
        fiir_reset(h.get());
        EXPECT_EQ(h.run(x), first) << "id " << id;
    }
    fiir_reset(nullptr);
    fiir_reset(reinterpret_cast<Fiir*>(~std::uintptr_t {0}));
}

// New taps restart the delay line: a filter that ran with a longer FIR and then gets a
// shorter one behaves as a new filter with the short FIR.
TEST(Fiir, NewTapsRestartTheDelayLine)
{
    const Filter longFir = randomFilter(37, 0, 21);
    const Filter shortFir = randomFilter(3, 0, 22);
    const std::vector<float> x = noise(100, 6);
    for (int id : kRoutineIds) {
        FiirHandle used(id, longFir);
        used.run(noise(23, 7)); // moves the write position well past the short FIR's ring
        ASSERT_TRUE(fiir_setFir(used.get(), shortFir.taps.data(), 3));
        FiirHandle fresh(id, shortFir);
        EXPECT_EQ(used.run(x), fresh.run(x)) << "id " << id;
    }
}

TEST(Fiir, SectionsTakePartOnlyOnceCookedInVectorRoutine)
{
    const Filter f = randomFilter(6, 3, 1);
    const std::vector<float> x = noise(100, 6);
    FiirHandle h(2, f, /*cook=*/false);
    const std::vector<float> before = h.run(x);
    const std::vector<double> firOnly = reference(Filter {f.taps, {}}, x);
    for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(before[t], firOnly[t], 1e-6) << t;
    ASSERT_TRUE(fiir_cook(h.get()));
    fiir_reset(h.get());
    const std::vector<double> full = reference(f, x);
    const std::vector<float> after = h.run(x);
    for (std::size_t t = 0; t < x.size(); ++t)
        ASSERT_NEAR(after[t], full[t], 1e-6) << t;
}

TEST(Fiir, NoTapsPassesInputAndZeroFramesChangeNothing)
{
    const Filter f = {{}, {{-0.5f, 0, 1, 0}}};
    const std::vector<float> x = noise(50, 8);
    for (int id : kRoutineIds) {
        FiirHandle h(id, f);
        EXPECT_EQ(h.run(x), x) << "id " << id;

        FiirHandle g(id, randomFilter(7, 2, 3));
        std::vector<float> out(4, 3.0f);
        const std::vector<float> first = g.run(std::vector<float>(x.begin(), x.begin() + 10));
        fiir_process(g.get(), x.data(), out.data(), 0);
        EXPECT_EQ(out, std::vector<float>(4, 3.0f));
        fiir_reset(g.get());
        EXPECT_EQ(g.run(std::vector<float>(x.begin(), x.begin() + 10)), first);
    }
}

TEST(Fiir, PackingSkipsOnlySectionsThatCompareZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN coefficient is packed (it is not equal to 0) and poisons the output at once.
    FiirHandle poisoned(2, Filter {{1.0f}, {{0, 0, 0, nan}}});
    std::vector<float> y = poisoned.run({1, 0, 0});
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_TRUE(std::isnan(y[1]));
    // Zero sections (negative zeros included) are kept in the list, counted and returned.
    FiirHandle zeros(2, Filter {{1.0f}, {{-0.0f, -0.0f, -0.0f, -0.0f}, {-0.5f, 0, 1, 0}, {0, 0, 0, 0}}});
    EXPECT_EQ(fiir_getNumBq(zeros.get()), 3u);
    float* s = nullptr;
    ASSERT_TRUE(fiir_getBq(zeros.get(), 1, &s));
    EXPECT_EQ((std::array<float, 4> {s[0], s[1], s[2], s[3]}), (std::array<float, 4> {-0.5f, 0, 1, 0}));
    EXPECT_FALSE(fiir_getBq(zeros.get(), 3, &s));
    y = zeros.run({1, 0, 0, 0});
    EXPECT_EQ(y, (std::vector<float> {1, 1, 0.5f, 0.25f}));
}

TEST(Fiir, LifecycleReferencesAndGetters)
{
    Fiir* f = nullptr;
    EXPECT_FALSE(fiir_create(6, &f));
    EXPECT_FALSE(fiir_create(-1, &f));
    EXPECT_EQ(f, nullptr);
    ASSERT_TRUE(fiir_create(0, &f));
    EXPECT_TRUE(fiir_isValid(f));
    EXPECT_FALSE(fiir_isValid(nullptr));
    EXPECT_FALSE(fiir_isValid(reinterpret_cast<Fiir*>(~std::uintptr_t {0})));
    EXPECT_FALSE(fiir_setFir(f, nullptr, 3));
    EXPECT_TRUE(fiir_cook(f)) << "no sections: nothing to pack";

    const float taps[] = {0.5f, -0.25f, 2, 3, 4};
    ASSERT_TRUE(fiir_setFir(f, taps, 5));
    float* got = nullptr;
    ASSERT_EQ(fiir_getFir(f, &got), 5u);
    EXPECT_EQ(std::vector<float>(got, got + 5), std::vector<float>(taps, taps + 5));
    EXPECT_EQ(fiir_getFir(nullptr, &got), 0u);
    EXPECT_EQ(fiir_getNumBq(nullptr), 0u);
    EXPECT_FALSE(fiir_getBq(nullptr, 0, &got));

    EXPECT_EQ(fiir_addRef(f), f);
    EXPECT_EQ(fiir_addRef(nullptr), nullptr);
    EXPECT_FALSE(fiir_release(f)) << "one reference remains";
    EXPECT_TRUE(fiir_isValid(f));
    EXPECT_TRUE(fiir_release(f));
    f = nullptr; // the filter is gone: its pointer is never looked at again
    EXPECT_FALSE(fiir_release(nullptr));
    EXPECT_FALSE(fiir_release(reinterpret_cast<Fiir*>(~std::uintptr_t {0})));
}

namespace {
int allocationsLeft = 0;
void* countedAlloc(std::uint64_t bytes)
{
    if (allocationsLeft-- <= 0)
        return nullptr;
    return halvo::platform::alignedAlloc(bytes, 64); // the largest alignment the toolbox objects ask for
}
} // namespace

// Every allocation failure leaves the filter usable and releasable (the sanitizer build
// checks that nothing leaks).
TEST(Fiir, AllocationFailuresLeaveFilterIntact)
{
    const float taps[] = {1, 2, 3};
    const float section[] = {-0.5f, 0, 1, 0};
    Fiir* f = nullptr;
    ASSERT_TRUE(fiir_create(2, &f));
    ASSERT_TRUE(fiir_setFir(f, taps, 3));
    ASSERT_TRUE(fiir_addBq(f, section));

    for (int budget = 0; budget < 5; ++budget) { // four tap copies and a delay line
        allocationsLeft = budget;
        halvotoolbox::detail::setObjectAllocForTesting(countedAlloc);
        const float other[] = {9, 9, 9, 9, 9, 9, 9};
        EXPECT_FALSE(fiir_setFir(f, other, 7)) << budget;
        halvotoolbox::detail::setObjectAllocForTesting(nullptr);
        ASSERT_TRUE(fiir_isValid(f));
        float* got = nullptr;
        ASSERT_EQ(fiir_getFir(f, &got), 3u);
        EXPECT_EQ(got[2], 3.0f);
    }

    allocationsLeft = 0;
    halvotoolbox::detail::setObjectAllocForTesting(countedAlloc);
    EXPECT_FALSE(fiir_addBq(f, section));
    EXPECT_FALSE(fiir_cook(f));
    Fiir* none = nullptr;
    EXPECT_FALSE(fiir_create(0, &none));
    halvotoolbox::detail::setObjectAllocForTesting(nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(fiir_getNumBq(f), 1u);

    // Without packed blocks the vectorised routine runs the FIR part only.
    float y[5] = {1, 0, 0, 0, 0};
    fiir_process(f, y, y, 5);
    EXPECT_EQ(std::vector<float>(y, y + 5), (std::vector<float> {1, 2, 3, 0, 0}));
    EXPECT_TRUE(fiir_release(f));
}

TEST(Fiir, ReadsTextFiles)
{
    halvo::test::TempDir dir;
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t taps, sections;
        const char* printed;
    };
    const Case cases[] = {
        {"2 0.5 0.25 -0.9 0 1 0", true, 2, 1, "\tRead 2 FIR taps.\n\tRead 1 IIR taps (0 discarded).\n"},
        {"1\n7\n-0.9 0 1 0\n0.1 0.2 0.3 0.4\n", true, 1, 2, "\tRead 1 FIR taps.\n\tRead 2 IIR taps (0 discarded).\n"},
        {"0 -0.9 0 1 0 0.5 0.5", true, 0, 1, "\tRead 0 FIR taps.\n\tRead 1 IIR taps (1 discarded).\n"},
        {"5 1 2", false, 0, 0, ""}, // fewer taps than the count says
        {"4294967295 1", false, 0, 0, ""}, // absurd count: no huge allocation, just a failure
        {"", false, 0, 0, ""},
        {"x", false, 0, 0, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        const auto path = dir / ("f" + std::to_string(index++) + ".txt");
        halvo::test::writeFile(path, c.text);
        Fiir* f = nullptr;
        halvotest::DiagnosticCapture capture;
        const bool ok = fiir_readFile(0, &f, path.c_str());
        const std::string printed = capture.take();
        ASSERT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(printed, c.printed) << c.text;
        if (!ok) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        float* taps = nullptr;
        EXPECT_EQ(fiir_getFir(f, &taps), c.taps);
        EXPECT_EQ(fiir_getNumBq(f), c.sections);
        float* s = nullptr;
        ASSERT_TRUE(fiir_getBq(f, 0, &s));
        EXPECT_EQ(s[0], -0.9f);
        EXPECT_EQ(s[2], 1.0f);
        EXPECT_TRUE(fiir_release(f));
    }
    Fiir* f = nullptr;
    EXPECT_FALSE(fiir_readFile(0, &f, (dir / "missing.txt").c_str()));
}
