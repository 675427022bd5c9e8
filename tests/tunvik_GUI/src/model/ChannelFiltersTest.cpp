/*
 * Checks the per-rate filter store of a channel, the comparison of two target curves and the reset
 * of the chart configuration. The filter tests fill the store through its setters, read it back by
 * sample rate and compare the allocator's byte count before and after. The comparison tests start
 * from one shared baseline target and change a copy, which pins down both the tolerances and the
 * fields that are left out. Where one body runs through a table, the case name is printed with a
 * failure.
 */
#include "model/ChannelFilters.h"
#include "ModelTestSupport.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "model/ChannelsContainerConfig.h"
#include "model/TargetComparison.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace halvotoolbox;

namespace {

using halvo::ChannelFilters;
using halvo::modeltest::makeBlock;

// Builds a cooked filter from FIR taps and sections of four coefficients each, in the order
// create, set taps, add sections, cook. The caller gets the raw pointer and passes it on to a
// ChannelFilters setter, which releases it later. The checks are EXPECT because gtest's ASSERT
// macros return without a value and so do not compile in a function that returns one.
Fiir* makeFiir(std::vector<float> taps, std::vector<std::array<float, 4>> sections)
{
    Fiir* f = nullptr;
    EXPECT_TRUE(fiir_create(0, &f));
    EXPECT_TRUE(fiir_setFir(f, taps.data(), static_cast<std::uint32_t>(taps.size())));
    for (const auto& s : sections)
        EXPECT_TRUE(fiir_addBq(f, s.data()));
    EXPECT_TRUE(fiir_cook(f));
    return f;
}

TEST(ChannelFilters, FreshObjectHasNothing)
{
    const ChannelFilters f;
    EXPECT_FALSE(f.isValid());
    EXPECT_TRUE(f.getSampleRates().empty());
    EXPECT_EQ(f.getTimeCorrFir(48000), nullptr);
    EXPECT_EQ(f.getMixedPhaseFir(48000), nullptr);
    EXPECT_EQ(f.getMinPhaseFir(48000), nullptr);
    EXPECT_EQ(f.getMixedPhaseFiir(48000), nullptr);
    EXPECT_EQ(f.getMinPhaseFiir(48000), nullptr);
    EXPECT_EQ(f.getMixedPhaseFiirSpectrum(48000), nullptr);
    EXPECT_EQ(f.getMixedPhaseFiirImpResponse(48000), nullptr);
    EXPECT_EQ(f.getMixedPhaseFiirSpectrumPeak(48000), 0.0f);
}

TEST(ChannelFilters, SettersCreateEntriesOnFirstUse)
{
    // Byte count taken before the inner scope. Leaving that scope destroys both the filters and
    // the local taps, so the count at the end must match again.
    const auto before = htb_currentBytes();
    {
        ChannelFilters::Ptr f = new ChannelFilters();
        f->setMixedPhaseFir(48000, makeBlock({1, 2, 3}), 3);
        EXPECT_EQ(f->getSampleRates(), std::vector<std::uint32_t> {48000});
        ASSERT_NE(f->getMinPhaseFir(48000), nullptr) << "an entry exists, its vector is empty";
        EXPECT_TRUE(f->getMinPhaseFir(48000)->empty());
        EXPECT_EQ(f->getMixedPhaseFir(48000)->size, 3);
        EXPECT_EQ(f->getMixedPhaseFir(44100), nullptr) << "lookups are exact";

        halvotoolbox::Vector<float> taps;
        taps.assign(std::vector<float> {4, 5}.data(), 2);
        f->setTimeCorrFir(96000, &taps);
        f->setMinPhaseFir(96000, &taps);
        EXPECT_EQ(f->getSampleRates(), (std::vector<std::uint32_t> {48000, 96000}));
        EXPECT_EQ(f->getTimeCorrFir(96000)->size, 2);
        EXPECT_NE(f->getTimeCorrFir(96000)->data, taps.data) << "copied, not shared";
        // A null vector empties the stored FIR but keeps the entry, so the getter returns an empty
        // vector here, not null.
        f->setTimeCorrFir(96000, nullptr);
        ASSERT_NE(f->getTimeCorrFir(96000), nullptr);
        EXPECT_TRUE(f->getTimeCorrFir(96000)->empty());

        f->setMixedPhaseFiir(48000, makeFiir({1, 0.5f}, {{-0.5f, 0.1f, 1, 0}}));
        f->setMixedPhaseFiir(48000, makeFiir({2}, {})); // the first filter is released
        f->setMinPhaseFiir(44100, makeFiir({3}, {}));
        float* t = nullptr;
        // One tap of value 2 shows that the second filter is in place; the first one had two taps.
        EXPECT_EQ(fiir_getFir(f->getMixedPhaseFiir(48000), &t), 1u);
        EXPECT_EQ(t[0], 2.0f);
        EXPECT_NE(f->getMinPhaseFiir(44100), nullptr);
        f->clearMinPhaseFiir(44100);
        EXPECT_EQ(f->getMinPhaseFiir(44100), nullptr);
        // 192000 was never set. The three rates counted next are 48000, 96000 and 44100; a clear
        // that created its entry would make it four.
        f->clearMixedPhaseFiir(192000);
        EXPECT_EQ(f->getSampleRates().size(), 3u) << "clearing creates no entry";

        f->setValid(true);
        EXPECT_TRUE(f->isValid());
        f->getServerInputData().desiredSampleRates = {48000};
        EXPECT_EQ(f->getServerInputData().desiredSampleRates.size(), 1u);
    }
    EXPECT_EQ(htb_currentBytes(), before) << "entries free every vector block";
}

TEST(ChannelFilters, SpectrumPeak)
{
    struct Case {
        const char* name;
        std::vector<float> spectrum;
        float peak;
    };
    // No comparison with NaN is true, so a search that started from the first element would keep
    // the NaN; {NaN, 1.5} has to give 1.5.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"positive peak", {-3, 2.5f, 1, 2.5f}, 2.5f},
        {"all non-positive", {-3, 0, -1}, 0.0f},
        {"empty spectrum", {}, 0.0f},
        {"NaN first is passed over by greater values", {nan, 1.5f}, 1.5f},
    };
    for (const auto& c : cases) {
        ChannelFilters f;
        // An empty spectrum is passed as null with length 0, and its peak has to read 0.
        float* block = c.spectrum.empty() ? nullptr : makeBlock(c.spectrum);
        f.setMixedPhaseFiirResponses(48000, block, static_cast<std::int32_t>(c.spectrum.size()), makeBlock({1}), 1);
        EXPECT_EQ(f.getMixedPhaseFiirSpectrumPeak(48000), c.peak) << c.name;
        EXPECT_EQ(f.getMixedPhaseFiirImpResponse(48000)->size, 1) << c.name;
    }
}

// Baseline for the comparison cases. The tilt, mode and type fields are left at their defaults,
// and the cases that set them to -0.4, 1 and 1 count on those defaults being different.
halvotoolbox::targetParamS target()
{
    halvotoolbox::targetParamS t;
    t.lowLimitHz = 20;
    t.highLimitHz = 500;
    t.f_HP = 30;
    t.HPorder = 2;
    t.tgtBreakPoints = {{100, 1.0f}, {200, -2.0f}};
    return t;
}

TEST(TargetComparison, Tolerances)
{
    struct Case {
        const char* name;
        void (*change)(halvotoolbox::targetParamS&);
        bool same;
    };
    // Most pairs of cases sit on either side of a tolerance. A limit moved from 20 to 20.5 still
    // matches and 20.6 does not, so a distance of exactly 0.5 is inside. A gain may be off by
    // 0.0005 but not by 0.002. The high-pass case also switches HPSlopeOn, so that field has no
    // influence either.
    const Case cases[] = {
        {"identical", [](auto&) {}, true},
        {"only f_HP and HPorder differ", [](auto& t) { t.f_HP = 80, t.HPorder = 4, t.HPSlopeOn = true; }, true},
        {"aux list not compared",
            [](auto& t) {
                t.auxBreakPoints = {{1, 1}};
            },
            true},
        {"low limit 0.5 away", [](auto& t) { t.lowLimitHz += 0.5f; }, true},
        {"low limit 0.6 away", [](auto& t) { t.lowLimitHz += 0.6f; }, false},
        {"high limit 0.6 away", [](auto& t) { t.highLimitHz -= 0.6f; }, false},
        {"gain 1.0005", [](auto& t) { t.tgtBreakPoints[0].gain = 1.0005f; }, true},
        {"gain 1.002", [](auto& t) { t.tgtBreakPoints[0].gain = 1.002f; }, false},
        {"freq 0.02 away", [](auto& t) { t.tgtBreakPoints[1].freq += 0.02f; }, false},
        {"tilt differs", [](auto& t) { t.tilt_per_oct = -0.4f; }, false},
        {"NaN tilt", [](auto& t) { t.tilt_per_oct = std::nanf(""); }, false},
        {"mode differs", [](auto& t) { t.specEndMode = 1; }, false},
        {"type differs", [](auto& t) { t.type_HP = 1; }, false},
        {"one breakpoint more",
            [](auto& t) {
                t.tgtBreakPoints.push_back({300, 0});
            },
            false},
    };
    for (const auto& c : cases) {
        // Both sides start out equal, so the case's change is the only thing that can decide the
        // result.
        const auto a = target();
        auto b = target();
        c.change(b);
        EXPECT_EQ(isSameTarget(a, b), c.same) << c.name;
    }
    // The same object is passed on both sides, so a shortcut that compares addresses would fail
    // here.
    auto nanTilt = target();
    nanTilt.tilt_per_oct = std::nanf("");
    EXPECT_FALSE(isSameTarget(nanTilt, nanTilt)) << "NaN never equals";

    // A chart's redraw moves a breakpoint at 20 kHz by about 0.012 Hz (the screen points are
    // floats); a drag by one pixel moves it by a percent.
    auto high = target();
    // Raises the upper limit from 500 Hz so that the breakpoint near 20 kHz lies within the
    // limits.
    high.highLimitHz = 22000.0f;
    high.tgtBreakPoints.push_back({19999.9961f, -3.0f});
    auto redrawn = high;
    // Floats of this size are 1/512 Hz apart, so the two literals are six steps or 0.01171875 Hz
    // apart, which must still match. The next value is almost 1 Hz away and must not.
    redrawn.tgtBreakPoints.back().freq = 19999.9844f;
    EXPECT_TRUE(isSameTarget(high, redrawn));
    redrawn.tgtBreakPoints.back().freq = 19999.0f;
    EXPECT_FALSE(isSameTarget(high, redrawn));
}

TEST(ChannelsContainerConfig, DefaultsAndReset)
{
    halvo::ChannelsContainerConfig c;
    for (const auto* chartConfig : {&c.filterConfig, &c.impulseConfig}) {
        for (int mode : {chartConfig->AVG_BEFORE, chartConfig->AVG_AFTER, chartConfig->ALL_BEFORE,
                 chartConfig->ALL_AFTER, chartConfig->FILTER, chartConfig->TARGET})
            EXPECT_EQ(mode, 3);
        EXPECT_FALSE(chartConfig->IMPULSE_VIEW);
        EXPECT_FALSE(chartConfig->ZOOMED);
        EXPECT_TRUE(chartConfig->zoomHistory.empty());
    }
    EXPECT_EQ(c.activeGroupId, 0u);
    EXPECT_TRUE(c.groups.empty());

    // Touches both chart configurations, the active group and the groups, so a reset that skipped
    // one of these parts would fail the comparison with a new object.
    c.filterConfig.TARGET = 1;
    c.impulseConfig.ZOOMED = true;
    c.impulseConfig.zoomHistory.push_back({0, -1, 10, 1});
    c.activeGroupId = 4;
    c.groups = {{0, {1}}};
    c.reset();
    EXPECT_EQ(c, halvo::ChannelsContainerConfig());
}

} // namespace
