/*
 * Checks the curves drawn in charts and the holder that keeps them by measurement id and channel
 * name. A curve reads its y values in place from a vector and derives x from the index, the sample
 * rate and the kind of axis. Curves with equal axes may share them, so some tests create and drop
 * curves in a chosen order or on several threads. The holder tests build a small measurement, look
 * its curves up and rely on the shared document for channel names, which is why they reset it at
 * the end.
 */
#include "ModelTestSupport.h"
#include "model/ChannelDataContainer.h"
#include "model/HalvoFileManager.h"
#include "model/MeasurementsHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace halvotoolbox;

namespace {

using halvo::ChannelMeasurement;
using halvo::MultiChannelMeasurement;
using halvo::modeltest::makeBlock;

halvotoolbox::Vector<float> vectorOf(const std::vector<float>& values)
{
    halvotoolbox::Vector<float> v;
    v.assign(values.data(), static_cast<std::int32_t>(values.size()));
    return v;
}

TEST(ChannelDataContainer, Axes)
{
    const auto spectrum = vectorOf({3, -2, 5, 1});
    const ChannelDataContainer f(&spectrum, 48000, false);
    ASSERT_EQ(f.getNumPoints(), 4);
    // The step of a spectrum is rate / 2 / count, here 48000 / 2 / 4 = 6000 Hz. The last point is
    // therefore 18000 and not the half rate of 24000.
    const float expectedX[] = {0, 6000, 12000, 18000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.getX(i), expectedX[i]);
        EXPECT_EQ(f.getPoint(i), std::make_pair(expectedX[i], spectrum[i]));
    }
    EXPECT_EQ(f.getMinX(), 0.0f);
    EXPECT_EQ(f.getMaxX(), 18000.0f);
    EXPECT_EQ(f.getMinY(), -2.0f);
    EXPECT_EQ(f.getMaxY(), 5.0f);
    EXPECT_EQ(f.getY(2), 5.0f) << "read in place";

    const auto response = vectorOf({1, 0, 0});
    const ChannelDataContainer t(&response, 48000, true);
    // On a time axis the step is one sample period, so x is the index times 1 / rate.
    EXPECT_EQ(t.getX(1), 1.0f / 48000.0f);
    EXPECT_EQ(t.getX(2), 2.0f * (1.0f / 48000.0f));
    EXPECT_TRUE(t.isTimeAxis());
}

TEST(ChannelDataContainer, LookupsByX)
{
    // x values 0, 10, 20: a spectrum of 3 values at rate 60.
    const auto values = vectorOf({7, 8, 9});
    const ChannelDataContainer c(&values, 60, false);
    struct Case {
        float x;
        std::int32_t index;
        float y;
    };
    // The index is that of the last point strictly below x, or 0 if there is none, while y comes
    // from the first point at or above x. For x = 15 that gives index 1 but y = 9 from index 2,
    // and for x = 10 it gives index 0 and y = 8. Past the last point y is -1.
    const Case cases[] = {{15, 1, 9}, {0, 0, 7}, {25, 2, -1}, {-5, 0, 7}, {10, 0, 8}, {10.5f, 1, 9}};
    for (const auto& k : cases) {
        EXPECT_EQ(c.getIndexForX(k.x), k.index) << k.x;
        EXPECT_EQ(c.getYAtX(k.x), k.y) << k.x;
    }
}

TEST(ChannelDataContainer, NullAndEmptyCurves)
{
    const halvotoolbox::Vector<float> empty;
    // A null vector, an empty vector and a default-constructed curve must behave alike: bounds of
    // 0, and -1 as the y of a lookup that finds nothing.
    for (const auto* c : {new ChannelDataContainer(nullptr, 48000, false),
             new ChannelDataContainer(&empty, 48000, true), new ChannelDataContainer()}) {
        EXPECT_EQ(c->getNumPoints(), 0);
        EXPECT_EQ(c->getMinX(), 0.0f);
        EXPECT_EQ(c->getMaxX(), 0.0f);
        EXPECT_EQ(c->getMinY(), 0.0f);
        EXPECT_EQ(c->getMaxY(), 0.0f);
        EXPECT_EQ(c->getIndexForX(100.0f), 0);
        EXPECT_EQ(c->getYAtX(100.0f), -1.0f);
        delete c;
    }
}

TEST(ChannelDataContainer, CurvesOnDifferentAxesNeverShareXValues)
{
    // Curves of equal count but another rate or kind, or another count, each get their own x;
    // an axis outlives the first curve that used it and is rebuilt once every user is gone.
    const auto four = vectorOf({1, 2, 3, 4});
    const auto eight = vectorOf({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const halvotoolbox::Vector<float>* values;
        std::uint32_t rate;
        bool timeAxis;
        float x1;
        float maxX;
    };
    const Case cases[] = {
        {&four, 48000, false, 6000.0f, 18000.0f},
        {&four, 48000, true, 1.0f / 48000.0f, 3.0f * (1.0f / 48000.0f)},
        {&four, 96000, false, 12000.0f, 36000.0f},
        {&eight, 48000, false, 3000.0f, 21000.0f},
    };
    // The curves vector dies at the end of a round, so the second round starts with no user left
    // from the first.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<ChannelDataContainer>> curves;
        for (const auto& k : cases) {
            // The first curve is destroyed only after a second one with the same axis exists. The
            // values checked later therefore come from an axis that has outlived its first user.
            auto first = std::make_unique<ChannelDataContainer>(k.values, k.rate, k.timeAxis);
            curves.push_back(std::make_unique<ChannelDataContainer>(k.values, k.rate, k.timeAxis));
            first.reset();
        }
        for (std::size_t i = 0; i < curves.size(); ++i) {
            EXPECT_EQ(curves[i]->getX(1), cases[i].x1) << i;
            EXPECT_EQ(curves[i]->getMaxX(), cases[i].maxX) << i;
            EXPECT_EQ(curves[i]->getX(curves[i]->getNumPoints() - 1), cases[i].maxX) << i;
        }
    }
}

TEST(ChannelDataContainer, CurvesBuiltOnSeveralThreadsAtOnceGetTheirAxes)
{
    // Jobs and the message thread may build curves at the same time; they meet in the axes
    // they share (ThreadSanitizer watches the handover).
    const auto spectrum = vectorOf(std::vector<float>(1000, 1.0f));
    const auto response = vectorOf(std::vector<float>(300, 1.0f));
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    // The threads only count mismatches and the single assertion follows the joins. The index t is
    // captured by value because the loop goes on changing it; the captured references stay valid
    // since the threads are joined before the function returns.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // With the parity of n + t, neighbouring threads ask for different rates at the
                // same n, and each thread switches rate on every pass. Both curves die at the end
                // of a pass, so axes are released and requested over and over.
                const std::uint32_t rate = (n + t) % 2 == 0 ? 48000u : 44100u;
                const ChannelDataContainer f(&spectrum, rate, false);
                const ChannelDataContainer r(&response, rate, true);
                // The comparison is exact, so the expected values repeat the curve's order of
                // operations. At 48000 the spectrum ends at 999 * 24 = 23976; at 44100 the step is
                // not exact in float, and another order could round differently.
                if (f.getMaxX() != 999.0f * (static_cast<float>(rate) / 1000.0f * 0.5f)
                    || r.getX(299) != 299.0f * (1.0f / static_cast<float>(rate)))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ChannelDataContainer, BoundsFollowOnePassInIndexOrder)
{
    // Longer than the vector lanes, with the deciding values past the first lanes: a NaN first
    // value is kept, later NaNs are skipped, and a bound of zero keeps the sign of the first zero.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Makes count copies of fill and then overwrites the listed positions, so a case names only
    // the values that decide it.
    const auto spread = [](std::size_t count, float fill, std::vector<std::pair<std::size_t, float>> at) {
        std::vector<float> v(count, fill);
        for (const auto& [i, value] : at)
            v[i] = value;
        return v;
    };
    struct Case {
        std::vector<float> values;
        float minY;
        float maxY;
    };
    // Lengths 45, 37 and 50 are not multiples of four and leave a remainder after whole lanes;
    // index 49 of 50 puts the maximum there. In the third case 0.0 at index 3 comes before -0.0 at
    // 20, so the maximum is +0.0, and the fourth case has the order reversed and expects -0.0. The
    // last case is shorter than a lane.
    const Case cases[] = {
        {spread(40, 1.0f, {{0, nan}, {20, 5.0f}}), nan, nan},
        {spread(40, 1.0f, {{17, nan}, {33, -3.0f}, {38, 7.0f}, {39, nan}}), -3.0f, 7.0f},
        {spread(45, -5.0f, {{3, 0.0f}, {20, -0.0f}, {44, -0.0f}}), -5.0f, 0.0f},
        {spread(45, -5.0f, {{19, -0.0f}, {36, 0.0f}}), -5.0f, -0.0f},
        {spread(37, 2.0f, {{0, -0.0f}, {18, 0.0f}}), -0.0f, 2.0f},
        {spread(50, 2.0f, {{31, -inf}, {49, inf}}), -inf, inf},
        {{4.0f, -1.0f, 9.0f}, -1.0f, 9.0f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto values = vectorOf(cases[i].values);
        const ChannelDataContainer c(&values, 48000, false);
        for (const auto& [got, want] :
            {std::pair {c.getMinY(), cases[i].minY}, std::pair {c.getMaxY(), cases[i].maxY}}) {
            // NaN never equals itself and needs its own branch. The sign is compared separately
            // because 0.0 == -0.0 is true.
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << i;
            } else {
                EXPECT_EQ(got, want) << i;
                EXPECT_EQ(std::signbit(got), std::signbit(want)) << i;
            }
        }
    }
}

// Both filled channels have a response and a spectrum of different lengths, 3 and 2 against 1 and
// 4, so a mixed-up curve shows in its point count. Only channel 1 gets QV data.
MultiChannelMeasurement::Ptr twoChannelMeasurement()
{
    MultiChannelMeasurement::Ptr m = new MultiChannelMeasurement(3, false);
    m->setChannel(0, new ChannelMeasurement(makeBlock({1, 2, 3}), 3, 0, 1.0f, makeBlock({4, 5}), 2, 48000));
    m->setChannel(1, new ChannelMeasurement(makeBlock({6}), 1, 0, 1.0f, makeBlock({7, 8, 9, 10}), 4, 44100));
    m->getChannel(1)->setQVData(makeBlock({1, 1}), 2, makeBlock({2}), 1);
    return m; // channel 2 has no result
}

TEST(MeasurementsHolder, CurvesByNameAndId)
{
    // Channel names come from this shared document; the measurement itself carries none.
    auto doc = halvo::HalvoFileManager::getInstance()->getDocument();
    doc->setChannelInfo(0, 0, "Left");
    doc->setChannelInfo(1, 1, "Right");
    doc->setChannelInfo(2, 2, "Sub");

    const auto m = twoChannelMeasurement();
    MeasurementsHolder holder;
    EXPECT_TRUE(getMapKeys(holder.getMeasurementCurves()).empty());
    holder.setMeasurement(4, m.get());
    holder.setMeasurement(1, m.get());
    // Id 4 was added first, yet the keys are expected in ascending order.
    EXPECT_EQ(getMapKeys(holder.getMeasurementCurves()), (std::vector<std::uint32_t> {1, 4}));

    const auto* spectrum = holder.getSpectrumCurve("Right", 4);
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(spectrum->getNumPoints(), 4);
    EXPECT_FALSE(spectrum->isTimeAxis());
    EXPECT_EQ(spectrum->getSampleRate(), 44100u);
    EXPECT_EQ(holder.getQVImpulseResponseCurve("Right", 4)->getNumPoints(), 2);
    EXPECT_TRUE(holder.getQVImpulseResponseCurve("Right", 4)->isTimeAxis());
    EXPECT_EQ(holder.getImpulseResponseCurve("Left", 4)->getNumPoints(), 3);
    // Missing data gives an empty curve, while null is kept for an unknown name or id.
    EXPECT_EQ(holder.getQVSpectrumCurve("Left", 4)->getNumPoints(), 0);
    EXPECT_EQ(holder.getSpectrumCurve("Sub", 4)->getNumPoints(), 0) << "a channel without result has empty curves";
    EXPECT_EQ(holder.getSpectrumCurve("right", 4), nullptr) << "names compare exactly";
    EXPECT_EQ(holder.getSpectrumCurve("Left", 9), nullptr) << "no such id";

    const auto& set = *holder.getMeasurementCurves().at(4);
    // The map hands out const sets and getNumChannels is not const, hence the cast; the call is
    // only used to read.
    EXPECT_EQ(const_cast<MeasurementCurves&>(set).getNumChannels(), 3u);
    EXPECT_EQ(set.getChannelName(2), "Sub");
    EXPECT_EQ(set.indexOfChannel("Right"), 1);
    EXPECT_EQ(set.indexOfChannel("Centre"), -1);

    // From here on, set and spectrum point to deleted objects and must not be used.
    holder.setMeasurement(4, m.get()); // replaces the set; the old curves are deleted (ASan checks)
    EXPECT_TRUE(holder.hasMeasurement(4));
    holder.removeMeasurement(4);
    EXPECT_FALSE(holder.hasMeasurement(4));
    holder.clearMeasurements();
    EXPECT_TRUE(holder.getMeasurementCurves().empty());
    // The next test looks a channel up by an empty name, so Left, Right and Sub must not remain in
    // the document.
    halvo::HalvoFileManager::getInstance(true);
}

TEST(MeasurementsHolder, CurvesKeepTheirSamplesAlive)
{
    MeasurementsHolder holder;
    {
        auto m = twoChannelMeasurement();
        // The holder gets a raw pointer but must keep the samples alive itself, because m, the
        // last outside reference, goes at the brace.
        holder.setMeasurement(0, m.get());
    } // the measurement is gone from everywhere else
    // The argument is not a channel count: a new set has no channels.
    MeasurementCurves empty(9);
    EXPECT_EQ(empty.getNumChannels(), 0u);
    // All channels are unnamed here, so the empty name fits several. The third sample, 3, belongs
    // to channel 0, which shows that the first match is returned.
    const auto* curve = holder.getImpulseResponseCurve("", 0);
    ASSERT_NE(curve, nullptr) << "unnamed channels of a fresh document";
    EXPECT_EQ(curve->getY(2), 3.0f);
    halvo::HalvoFileManager::getInstance(true);
}

} // namespace
