// The channel strip: button column layout, groups linked and split by synthesised drags and
// clicks, the channels' data states and curve states, zoom and view synchronisation,
// the project's strip settings, the busy state and the painted strip.

#include "GuiTestSupport.h"
#include "ProxyProject.h"
#include "TestSupport.h"

#include "chart/ChartControls.h"
#include "chart/ToolTip.h"
#include "dsp/DataProxy.h"
#include "dsp/IWorkflowSteps.h"
#include "model/HalvoFileManager.h"
#include "view/pages/ChannelsContainer.h"

#include <gtest/gtest.h>

using halvo::dsptest::ProxyProjectSize;
using halvo::guitest::pixel;
using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

class NoSteps : public halvo::IWorkflowSteps {
public:
    void resetSteps() override { }
    void enableStepsUpToMeasurements() override { }
    void enableStepsUpToFilterDesign() override { }
};

ProxyProjectSize smallProject(std::uint32_t channels, std::uint32_t measurements = 3)
{
    ProxyProjectSize size;
    size.channels = channels;
    size.measurements = measurements;
    size.averagedSpectrumLength = size.spectrumLength = size.qvSpectrumLength = size.filterSpectrumLength = 1025;
    size.averagedImpRespLength = size.responseLength = 512;
    size.qvImpRespLength = 256;
    return size;
}

class ChannelStripTest : public ::testing::Test {
protected:
    void SetUp() override { previousSteps = halvo::setWorkflowSteps(std::make_shared<NoSteps>()); }
    void TearDown() override
    {
        strip.reset();
        DataProxy::getInstance(true);
        halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
        halvo::setWorkflowSteps(previousSteps);
    }

    /** A project of that size loaded into the data proxy. */
    void loadProject(const ProxyProjectSize& size, const ChannelGroupMap* savedGroups = nullptr)
    {
        document = new halvo::HalvoDocument();
        halvo::dsptest::populateProxyProject(*document, size);
        halvo::HalvoFileManager::getInstance()->setDocument(document);
        DataProxy::getInstance()->reload();
        // The test project links its first two channels; each test starts from its own groups.
        ChannelGroupMap alone;
        for (std::uint32_t c = 0; c < size.channels; ++c)
            alone[c] = {c};
        DataProxy::getInstance()->setGroups(savedGroups != nullptr ? *savedGroups : alone);
    }

    /** The strip as the page makes it: created, sized, configured, filled. */
    ChannelsContainer& makeStrip(int width = 1200, int height = 600)
    {
        strip = std::make_unique<ChannelsContainer>();
        strip->setSize(width, height);
        strip->applyChartConfigs(
            document->getChannelsContainerConfig().filterConfig, document->getChannelsContainerConfig().impulseConfig);
        strip->refreshFromDataProxy();
        return *strip;
    }

    std::vector<std::uint32_t> indicesOf(std::uint32_t groupId) const
    {
        std::vector<std::uint32_t> indices;
        for (const auto& channel : strip->getGroup(groupId))
            indices.push_back(channel->getIndex());
        return indices;
    }

    /** The document's saved groups equal the proxy's, and the saved active group is the strip's. */
    void expectSavedGroupsMatch(const char* step) const
    {
        const auto saved = document->getChannelsContainerConfig();
        EXPECT_EQ(saved.groups, DataProxy::getInstance()->getGroups()) << step;
        EXPECT_EQ(saved.activeGroupId, strip->getActiveGroupId()) << step;
    }

    /** Drags the leader button of one group onto the button of another, as the pointer does. */
    void dragButton(TestWindow& window, ChannelButton& from, juce::Component& onto)
    {
        const auto start = juce::Point<int>(from.getWidth() / 2, 12);
        window.press(from, start);
        window.dragTo(from, start + juce::Point<int>(0, 6));
        const auto target = onto.getLocalBounds().getCentre().withY(12);
        const auto inFrom = from.getLocalPoint(&onto, target);
        window.dragTo(from, inFrom);
        window.release(from, inFrom);
        // The drag pictures go on a timer; the next drag may only start once they are gone.
        EXPECT_TRUE(pumpUntil([&] { return !strip->isDragAndDropActive() && !from.isDragAndDropActive(); }));
    }

    halvo::HalvoDocument::Ptr document;
    std::unique_ptr<ChannelsContainer> strip;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;
};

TEST_F(ChannelStripTest, ButtonColumnFollowsTheWidth)
{
    loadProject(smallProject(2, 1));
    const struct {
        int width, column, area;
    } cases[] = {{200, 150, 50}, {1000, 150, 850}, {1200, 180, 1020}, {2000, 200, 1800}};
    for (const auto& c : cases) {
        auto& s = makeStrip(c.width, 500);
        EXPECT_EQ(s.getButtonColumnWidth(), c.column) << c.width;
        EXPECT_EQ(s.getChannelArea(), juce::Rectangle<int>(0, 0, c.area, 500)) << c.width;
        ASSERT_EQ(s.getGroupButtons().size(), 2u);
        // The active group's tab reaches past the column by the inset; the others stop short of it.
        EXPECT_EQ(s.getGroupButtons()[0]->getBounds(), juce::Rectangle<int>(c.area - 2, 28, c.column + 4, 26));
        EXPECT_EQ(s.getGroupButtons()[1]->getBounds(), juce::Rectangle<int>(c.area - 2, 54, c.column, 26));
        EXPECT_EQ(s.getActiveChannel()->getBounds(), s.getChannelArea());
    }
}

// The tooltip of a curve names its channel as the strip shows it.
TEST_F(ChannelStripTest, TooltipsNameTheChannelOfTheirCurve)
{
    loadProject(smallProject(2, 1));
    auto& s = makeStrip();
    for (std::uint32_t c = 0; c < 2; ++c) {
        auto* chart = s.getChannel(c)->getFrequencyChart();
        ASSERT_NE(chart, nullptr);
        const auto target = chart->getTargetSeries();
        ASSERT_NE(target, nullptr);
        chart->showTooltip(target->getId(), chart->getLocalBounds().getCentre(), 0);
        const auto name = DataProxy::getInstance()->getChannelName(c);
        ASSERT_TRUE(name.isNotEmpty());
        EXPECT_TRUE(chart->getControls()->getToolTip()->getText().startsWith("Target (" + name + ")\n"))
            << chart->getControls()->getToolTip()->getText();
        chart->hideTooltip();
    }
}

TEST_F(ChannelStripTest, WithoutChannelsNothingIsBuiltLaidOutOrPainted)
{
    loadProject(smallProject(0, 1));
    strip = std::make_unique<ChannelsContainer>();
    int created = 0;
    strip->channelsCreated.connect([&](std::uint32_t) { ++created; });
    strip->setSize(800, 400);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(strip->getGroupButtons().empty());
    EXPECT_EQ(strip->getActiveChannel(), nullptr);
    EXPECT_EQ(strip->getActiveGroupId(), 0xFFFFFFFFu);
    const auto image = strip->createComponentSnapshot(strip->getLocalBounds());
    for (const auto& p : {juce::Point<int>(10, 10), juce::Point<int>(400, 200), juce::Point<int>(700, 10)})
        EXPECT_EQ(image.getPixelAt(p.x, p.y).getAlpha(), 0) << p.toString();

    // A lookup of an unknown group adds no entry, however often the views are synchronised.
    const auto entries = strip->getNumGroups();
    for (int i = 0; i < 1000; ++i)
        strip->onChartToggled(static_cast<std::uint32_t>(i % 7), i % 2 == 0);
    EXPECT_TRUE(strip->getGroup(ChannelsContainer::noGroup).empty());
    EXPECT_EQ(strip->getNumGroups(), entries);
}

TEST_F(ChannelStripTest, DraggedGroupsMergeAndDetachedLeadersSplit)
{
    loadProject(smallProject(5, 1));
    auto& s = makeStrip(1200, 600);
    TestWindow window(s);
    auto button = [&](std::uint32_t index) { return s.getChannel(index)->getButton(); };
    expectSavedGroupsMatch("built");

    // Channel 2, then channel 3 dropped on channel 1's button: one group of three led by 1.
    dragButton(window, *button(2), *button(1));
    EXPECT_EQ(indicesOf(1), (std::vector<std::uint32_t> {1, 2}));
    EXPECT_EQ(s.getActiveGroupId(), 1u) << "the target group becomes active";
    expectSavedGroupsMatch("2 onto 1");
    dragButton(window, *button(3), *button(1));
    EXPECT_EQ(indicesOf(1), (std::vector<std::uint32_t> {1, 2, 3}));
    EXPECT_TRUE(s.getChannel(3)->isHeld());
    EXPECT_EQ(s.getChannel(3)->getTargetParameters(), s.getChannel(1)->getTargetParameters());
    EXPECT_EQ(button(1)->getRows().size(), 2u);
    expectSavedGroupsMatch("3 onto 1");

    // Dropping a group on its own row or dragging the active group changes nothing.
    const auto before = DataProxy::getInstance()->getGroups();
    dragButton(window, *button(1), *button(2));
    dragButton(window, *button(1), *button(0));
    EXPECT_EQ(DataProxy::getInstance()->getGroups(), before);
    EXPECT_EQ(indicesOf(1), (std::vector<std::uint32_t> {1, 2, 3}));

    // The three-channel group onto the one-channel group 0: four channels led by 0.
    window.click(*button(4)); // another group active, so group 1's button can be dragged
    EXPECT_TRUE(pumpUntil([&] { return !s.isDragAndDropActive(); })) << "a press starts a drag that ends at once";
    ASSERT_EQ(s.getActiveChannel(), s.getChannel(4));
    dragButton(window, *button(1), *button(0));
    EXPECT_EQ(indicesOf(0), (std::vector<std::uint32_t> {0, 3, 2, 1}));
    EXPECT_EQ(s.getActiveChannel(), s.getChannel(0));
    EXPECT_TRUE(s.getGroup(1).empty());
    for (const std::uint32_t member : {1u, 2u, 3u}) {
        EXPECT_TRUE(s.getChannel(member)->isHeld()) << member;
        EXPECT_EQ(s.getChannel(member)->getTargetParameters(), s.getChannel(0)->getTargetParameters()) << member;
    }
    EXPECT_EQ(DataProxy::getInstance()->getGroup(0), (std::vector<std::uint32_t> {0, 1, 2, 3}));
    EXPECT_EQ(s.getGroupButtons().size(), 2u);
    expectSavedGroupsMatch("group 1 onto group 0");
}

TEST_F(ChannelStripTest, DetachingTheLeaderLeavesItAloneAndTheRestLedByTheLast)
{
    loadProject(smallProject(3, 1), nullptr);
    DataProxy::getInstance()->setGroups({{0, {0, 1, 2}}, {1, {}}, {2, {}}});
    auto& s = makeStrip(1200, 600);
    TestWindow window(s);
    ASSERT_EQ(indicesOf(0), (std::vector<std::uint32_t> {0, 1, 2}));
    auto& leaderButton = *s.getChannel(0)->getButton();
    auto& detach = leaderButton.getRemoveButton();
    ASSERT_TRUE(detach.isVisible());
    ASSERT_EQ(detach.getBounds(), juce::Rectangle<int>(leaderButton.getWidth() - 35, 0, 27, 27));
    window.click(detach);
    EXPECT_EQ(indicesOf(0), (std::vector<std::uint32_t> {0}));
    EXPECT_EQ(indicesOf(2), (std::vector<std::uint32_t> {2, 1}));
    EXPECT_FALSE(s.getChannel(2)->isHeld());
    EXPECT_TRUE(s.getChannel(1)->isHeld());
    EXPECT_EQ(s.getChannel(1)->getTargetParameters(), s.getChannel(2)->getTargetParameters());
    EXPECT_EQ(s.getActiveChannel(), s.getChannel(0));
    EXPECT_EQ(DataProxy::getInstance()->getGroup(2), (std::vector<std::uint32_t> {1, 2}));
    expectSavedGroupsMatch("leader detached");
}

TEST_F(ChannelStripTest, SavedGroupsNamingUnknownOrRepeatedChannelsLoadClean)
{
    const ChannelGroupMap saved {{0, {0, 99}}, {1, {0, 1}}, {2, {2, 2}}, {3, {99}}};
    EXPECT_EQ(ChannelsContainer::sanitisedGroups(saved, 3), (ChannelGroupMap {{0, {0}}, {1, {1}}, {2, {2}}}));
    EXPECT_EQ(ChannelsContainer::sanitisedGroups({{0, {1}}}, 3), (ChannelGroupMap {{0, {1}}, {2, {2}}}))
        << "channel 0 has no free group of its own id";

    loadProject(smallProject(3, 1), &saved);
    auto& s = makeStrip();
    EXPECT_EQ(s.getNumChannels(), 3u);
    EXPECT_EQ(indicesOf(0), (std::vector<std::uint32_t> {0}));
    EXPECT_EQ(indicesOf(1), (std::vector<std::uint32_t> {1}));
    EXPECT_EQ(indicesOf(2), (std::vector<std::uint32_t> {2}));
    expectSavedGroupsMatch("loaded");
    EXPECT_EQ(DataProxy::getInstance()->getGroups(), (ChannelGroupMap {{0, {0}}, {1, {1}}, {2, {2}}}));
}

/** The ten fixed series' states: filter editor AvgB, AvgA, Filt, Tgt, AllB, AllA; impulse chart IAvgB, IAvgA, IAllB,
 * IAllA. */
std::vector<int> seriesStates(Channel& channel)
{
    auto& f = *channel.getFrequencyChart();
    auto& t = *channel.getImpulseChart();
    return {f.getAvgSpectrumBefore()->getState(), f.getAvgSpectrumAfter()->getState(), f.getFilterSeries()->getState(),
        f.getTargetSeries()->getState(), f.getAllBefore()->getState(), f.getAllAfter()->getState(),
        t.getAvgImpulseBefore()->getState(), t.getAvgImpulseAfter()->getState(), t.getAllBefore()->getState(),
        t.getAllAfter()->getState()};
}

TEST_F(ChannelStripTest, DataStatesSetTheSeriesStatesOfTheTable)
{
    auto size = smallProject(3, 3);
    size.qvSpectrumLength = size.qvImpRespLength = 0; // measured, not yet validated
    loadProject(size);
    auto& s = makeStrip();
    auto& measured = *s.getChannel(0);
    // A channel whose providers hold nothing (the proxy makes chart channels only of channels with data).
    auto emptyChannel = std::make_shared<Channel>("Empty", 7, false);
    auto& empty = *emptyChannel;
    empty.setSize(600, 400);
    empty.updateChartData();

    EXPECT_EQ(measured.getState(), Channel::measuredOnly);
    EXPECT_EQ(seriesStates(measured), (std::vector<int> {1, 3, 3, 1, 0, 3, 1, 3, 0, 3}));

    // A curve the user switched off stays off when the state is applied again.
    measured.getFrequencyChart()->getAvgSpectrumBefore()->setState(chart::HIDDEN, false);
    measured.getFrequencyChart()->getTargetSeries()->setState(chart::HIDDEN, false);
    measured.updateChartData();
    EXPECT_EQ(seriesStates(measured), (std::vector<int> {0, 3, 3, 0, 0, 3, 1, 3, 0, 3}));

    EXPECT_EQ(empty.getState(), Channel::noData);
    EXPECT_EQ(seriesStates(empty), std::vector<int>(10, 3));
    chart::ChartControlsConfig config;
    config.AVG_BEFORE = config.ALL_BEFORE = config.AVG_AFTER = config.ALL_AFTER = config.FILTER = config.TARGET = 1;
    auto forEmpty = config;
    empty.adjustControlsConfig(forEmpty);
    EXPECT_EQ((std::vector<int> {forEmpty.AVG_BEFORE, forEmpty.AVG_AFTER, forEmpty.ALL_BEFORE, forEmpty.ALL_AFTER,
                  forEmpty.FILTER, forEmpty.TARGET}),
        (std::vector<int> {3, 1, 3, 1, 1, 1}));
    auto forMeasured = config;
    forMeasured.AVG_BEFORE = 0;
    measured.adjustControlsConfig(forMeasured);
    EXPECT_EQ((std::vector<int> {forMeasured.AVG_BEFORE, forMeasured.AVG_AFTER, forMeasured.ALL_BEFORE,
                  forMeasured.ALL_AFTER, forMeasured.FILTER, forMeasured.TARGET}),
        (std::vector<int> {1, 3, 1, 3, 3, 1}));

    // Quick validation arrives for channel 0, averaged and per measurement: 512. The after curves come back from
    // "unavailable" and show, the averages before and the All curves are available but off. "Filter" has data but
    // is locked hidden by its chart, so it keeps the 3 it was locked with and is never drawn.
    using halvo::dsptest::makeRamp;
    document->getChannelData(0)->setQVData(makeRamp(256, 2.0f), 256, makeRamp(1025, 3.0f), 1025);
    for (const auto id : document->getMeasurementIds())
        document->getMeasurement(id)->getChannel(0)->setQVData(makeRamp(256, 8.0f), 256, makeRamp(1025, 9.0f), 1025);
    DataProxy::getInstance()->reload();
    auto& validated = *s.getChannel(0);
    ASSERT_TRUE(validated.hasData(DataProviderHolder::filterSpectrum));
    EXPECT_EQ(validated.getState(), Channel::measuredAndValidated);
    EXPECT_EQ(seriesStates(validated), (std::vector<int> {0, 1, 3, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(validated.getFrequencyChart()->getFilterSeries()->getPresentation());
}

TEST_F(ChannelStripTest, ValidatedChannelsShowTheAfterCurvesAndDefaultConfigsAreNotApplied)
{
    auto size = smallProject(2, 3);
    size.measurementQVLength = 512;
    loadProject(size);
    auto& s = makeStrip();
    auto& channel = *s.getChannel(1);
    EXPECT_EQ(channel.getState(), Channel::measuredAndValidated);
    // Every curve has data: the averages before and the All curves are off, the after curves and the target are
    // shown; the locked "Filter" stays 3.
    EXPECT_EQ(seriesStates(channel), (std::vector<int> {0, 1, 3, 1, 0, 0, 0, 1, 0, 0}));

    int notified = 0;
    boost::signals2::scoped_connection counting
        = channel.getFrequencyChart()->configChanged.connect([&](chart::ChartControlsConfig) { ++notified; });
    const auto held = channel.getFrequencyChart()->getConfig();
    s.applyChartConfigs({}, {});
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(channel.getFrequencyChart()->getConfig(), held);
}

TEST_F(ChannelStripTest, ZoomStepRepeatsOnceInEveryOtherFrequencyChartThatIsNotHeld)
{
    loadProject(smallProject(4, 1));
    DataProxy::getInstance()->setGroups({{0, {0, 1}}, {1, {}}, {2, {2}}, {3, {3}}});
    auto& s = makeStrip();
    std::map<const CartesianChart*, int> notifications;
    std::vector<boost::signals2::scoped_connection> counting;
    std::vector<CartesianChart*> charts;
    for (std::uint32_t c = 0; c < 4; ++c)
        for (CartesianChart* chartView : {static_cast<CartesianChart*>(s.getChannel(c)->getFrequencyChart()),
                 static_cast<CartesianChart*>(s.getChannel(c)->getImpulseChart())}) {
            charts.push_back(chartView);
            counting.emplace_back(chartView->zoomSignal.connect(
                [&notifications, chartView](chart::SSystemRange, chart::Action, bool) { ++notifications[chartView]; }));
        }
    std::map<const CartesianChart*, std::size_t> historyBefore;
    for (auto* chartView : charts)
        historyBefore[chartView] = chartView->getZoomHistory().size();

    auto* origin = s.getChannel(2)->getFrequencyChart();
    const chart::SSystemRange range {100.0f, -20.0f, 2000.0f, 10.0f};
    origin->zoomTo(range, false);

    for (std::uint32_t c = 0; c < 4; ++c) {
        auto* frequency = s.getChannel(c)->getFrequencyChart();
        auto* impulse = s.getChannel(c)->getImpulseChart();
        const bool repeats = c == 0 || c == 3; // channel 1 is held, channel 2 made the step
        EXPECT_EQ(notifications[frequency], c == 2 ? 1 : 0) << c;
        EXPECT_EQ(frequency->getZoomHistory().size(), historyBefore[frequency] + (repeats || c == 2 ? 1 : 0)) << c;
        if (repeats) {
            EXPECT_EQ(frequency->getConfig().zoomHistory.back(), range) << c;
        }
        EXPECT_EQ(notifications[impulse], 0) << c;
        EXPECT_EQ(impulse->getZoomHistory().size(), historyBefore[impulse]) << c;
    }
}

TEST_F(ChannelStripTest, ChartSettingsAreWrittenToTheProject)
{
    loadProject(smallProject(2, 1));
    auto& s = makeStrip();
    auto* frequency = s.getActiveChannel()->getFrequencyChart();
    const chart::SSystemRange range {100.0f, -20.0f, 2000.0f, 10.0f};
    frequency->zoomTo(range, false);
    frequency->setSeriesState(chart::AVG_BEFORE_SERIES, chart::HIDDEN);
    const auto saved = document->getChannelsContainerConfig();
    EXPECT_EQ(saved.filterConfig, frequency->getConfig());
    ASSERT_FALSE(saved.filterConfig.zoomHistory.empty());
    EXPECT_EQ(saved.filterConfig.zoomHistory.back(), range);

    // The saved settings applied to a fresh strip give the same chart configuration.
    strip.reset();
    DataProxy::getInstance()->reload();
    DataProxy::getInstance()->setGroups({{0, {0}}, {1, {1}}});
    auto& again = makeStrip();
    EXPECT_EQ(again.getActiveChannel()->getFrequencyChart()->getConfig().zoomHistory, saved.filterConfig.zoomHistory);
    EXPECT_EQ(again.getChannel(1)->getFrequencyChart()->getConfig().zoomHistory, saved.filterConfig.zoomHistory);
}

TEST_F(ChannelStripTest, ImpulseViewOnAChannelWithoutSizeIsLaidOutWhenActivated)
{
    loadProject(smallProject(1, 1));
    auto channel = std::make_shared<Channel>("Channel 1", 0, false);
    channel->setBounds(0, 0, 0, 0);
    channel->resized();
    chart::ChartControlsConfig config;
    config.IMPULSE_VIEW = true;
    channel->applyControlsConfig(config, true);
    EXPECT_TRUE(channel->hasPendingLayout());
    channel->setBounds(0, 0, 900, 500);
    channel->applyPendingLayout();
    EXPECT_FALSE(channel->hasPendingLayout());
    EXPECT_EQ(channel->getFrequencyChart()->getBounds(), juce::Rectangle<int>(5, 5, 890, 490));
    EXPECT_EQ(channel->getImpulseChart()->getBounds(), juce::Rectangle<int>(0, 0, 890, 490));
    EXPECT_TRUE(channel->getImpulseChart()->isChildMode());
}

TEST_F(ChannelStripTest, BusyStripTakesNoClickAndPaintsAtSeventyPercent)
{
    loadProject(smallProject(2, 1));
    auto& s = makeStrip(1000, 500);
    TestWindow window(s);
    const auto probe = juce::Point<int>(s.getChannelArea().getRight() - 3, 400); // channel area's gradient
    const auto clear = window.paint();
    s.setBusy(true);
    EXPECT_FALSE(s.hitTest(probe.x, probe.y));
    const auto busyImage = window.paint();
    window.click(*s.getChannel(1)->getButton());
    halvo::guitest::drainMessages();
    EXPECT_EQ(s.getActiveChannel(), s.getChannel(0)) << "a busy strip takes no click";
    const auto full = pixel(clear, probe.x, probe.y);
    const auto faded = pixel(busyImage, probe.x, probe.y);
    const auto window0 = juce::Colours::black; // the test window's background under the strip
    for (const auto& [a, b, c] : {std::tuple {full.getRed(), faded.getRed(), window0.getRed()},
             std::tuple {full.getGreen(), faded.getGreen(), window0.getGreen()},
             std::tuple {full.getBlue(), faded.getBlue(), window0.getBlue()}})
        EXPECT_NEAR(b, 0.7 * a + 0.3 * c, 2.0);

    s.setBusy(false);
    window.click(*s.getChannel(1)->getButton());
    EXPECT_TRUE(pumpUntil([&] { return s.getActiveChannel() == s.getChannel(1); }));
}

TEST_F(ChannelStripTest, SavedProjectHoldsTheStripSettingsAndLoadsThemBack)
{
    loadProject(smallProject(2, 1));
    auto& s = makeStrip();
    auto* frequency = s.getActiveChannel()->getFrequencyChart();
    frequency->zoomTo(chart::SSystemRange {100.0f, -20.0f, 2000.0f, 10.0f}, false);
    frequency->setSeriesState(chart::AVG_BEFORE_SERIES, chart::HIDDEN);
    frequency->toggleView(nullptr); // the impulse view
    const auto written = document->getChannelsContainerConfig();
    ASSERT_TRUE(written.filterConfig.IMPULSE_VIEW);

    halvo::test::TempDir dir;
    const juce::File file((dir / "strip.hprj").string());
    ASSERT_TRUE(document->saveDocument(file).wasOk());
    const auto read = halvo::test::runPython("view_strip_settings.py", {file.getFullPathName().toStdString()});
    const auto lines = juce::StringArray::fromLines(juce::String(read.out).trim());
    ASSERT_EQ(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto& c = i == 0 ? written.filterConfig : written.impulseConfig;
        const juce::String expected = juce::String(i == 0 ? "filterConfig" : "impulseConfig")
            + " AVG_BEFORE=" + juce::String(c.AVG_BEFORE) + " AVG_AFTER=" + juce::String(c.AVG_AFTER)
            + " ALL_BEFORE=" + juce::String(c.ALL_BEFORE) + " ALL_AFTER=" + juce::String(c.ALL_AFTER)
            + " FILTER=" + juce::String(c.FILTER) + " TARGET=" + juce::String(c.TARGET);
        EXPECT_TRUE(lines[i].startsWith(expected)) << lines[i] << "\n" << expected;
        EXPECT_TRUE(lines[i].contains(" IMPULSE_VIEW=")) << lines[i];
    }

    halvo::HalvoDocument::Ptr loaded(new halvo::HalvoDocument());
    ASSERT_TRUE(loaded->loadDocument(file).wasOk());
    EXPECT_EQ(loaded->getChannelsContainerConfig().filterConfig, written.filterConfig);
    EXPECT_EQ(loaded->getChannelsContainerConfig().impulseConfig, written.impulseConfig);

    // The loaded settings applied to a new strip give the same chart configurations.
    strip.reset();
    document = loaded;
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    DataProxy::getInstance()->setGroups({{0, {0}}, {1, {1}}});
    auto& again = makeStrip();
    EXPECT_EQ(again.getActiveChannel()->getFrequencyChart()->getConfig(), written.filterConfig);
    EXPECT_TRUE(again.getActiveChannel()->getImpulseChart()->isChildMode());
}

TEST_F(ChannelStripTest, ReloadWithOtherChannelsRebuildsTheStrip)
{
    loadProject(smallProject(2, 1));
    auto& s = makeStrip();
    int rebuilds = 0;
    s.rebuilt.connect([&] { ++rebuilds; });
    DataProxy::getInstance()->reload(); // the same channels: nothing to rebuild
    EXPECT_EQ(rebuilds, 0);
    EXPECT_EQ(s.getNumChannels(), 2u);

    document = new halvo::HalvoDocument();
    halvo::dsptest::populateProxyProject(*document, smallProject(3, 1));
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    DataProxy::getInstance()->reload();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(s.getNumChannels(), 3u);
    EXPECT_EQ(s.getGroupButtons().size(), 2u) << "the project links its first two channels";
    EXPECT_EQ(s.getActiveChannel(), s.getChannel(0));
}

TEST_F(ChannelStripTest, HeldChannelsTargetRunsFromItsBreakpointsToItsOwnResponseAtTheLimits)
{
    // The held channel measures 6 dB above its leader. Its target in the leader's chart has the leader's
    // breakpoints (100 Hz 0 dB, 1 kHz -1 dB) and ends at the limits (20 Hz, 20 kHz) on its own measured curve.
    auto size = smallProject(2, 1);
    size.channelStep = 6.0f;
    loadProject(size);
    DataProxy::getInstance()->setGroups({{0, {0, 1}}, {1, {}}});
    auto& s = makeStrip(1000, 550);
    TestWindow window(s);
    halvo::guitest::drainMessages();
    window.paint();
    auto& chartView = *s.getActiveChannel()->getFrequencyChart();
    auto passive = chartView.getChannelTarget(1);
    auto own = chartView.getTargetSeries();
    ASSERT_NE(passive, nullptr);
    // The fixture's averaged spectrum before: base + 1 + 0.001 per bin of 24000 / 1024 Hz.
    const auto response = [](float base, float hz) { return base + 1.0f + 0.001f * hz / (24000.0f / 1024.0f); };
    EXPECT_NEAR(passive->getLowEndPoint().x, 20.0f, 1e-3f);
    EXPECT_NEAR(passive->getLowEndPoint().y, response(6.0f, 20.0f), 1e-3f);
    EXPECT_NEAR(passive->getHighEndPoint().x, 20000.0f, 1e-3f);
    EXPECT_NEAR(passive->getHighEndPoint().y, response(6.0f, 20000.0f), 1e-3f);

    const auto* points = passive->getContainer();
    const auto* ownPoints = own->getContainer();
    ASSERT_NE(points, nullptr);
    ASSERT_NE(ownPoints, nullptr);
    ASSERT_EQ(points->getNumPoints(), 4);
    ASSERT_EQ(ownPoints->getNumPoints(), 4);
    // Same breakpoints as the leader's; the ends 6 dB higher (in pixels: the breakpoints' pixels per dB).
    const float pixelsPerDb = ownPoints->getY(2) - ownPoints->getY(1); // 0 dB down to -1 dB
    ASSERT_GT(pixelsPerDb, 1.0f);
    for (int i : {1, 2}) {
        EXPECT_FLOAT_EQ(points->getX(i), ownPoints->getX(i)) << i;
        EXPECT_FLOAT_EQ(points->getY(i), ownPoints->getY(i)) << i;
    }
    for (int i : {0, 3}) {
        EXPECT_NEAR(points->getX(i), ownPoints->getX(i), 0.01f) << i;
        const float ownDb = i == 0 ? response(0.0f, 20.0f) : response(0.0f, 20000.0f);
        const float heldDb = i == 0 ? response(6.0f, 20.0f) : response(6.0f, 20000.0f);
        EXPECT_NEAR(points->getY(i), ownPoints->getY(i) - (heldDb - ownDb) * pixelsPerDb, 0.05f) << i;
    }
    // Between an end and the nearest breakpoint the drawn curve goes straight from one level to the other
    // (monotone interpolation): it never leaves the band of the two points, so there is no bulge or U.
    for (const auto& [from, to] : std::vector<std::pair<int, int>> {{0, 1}, {2, 3}}) {
        const float low = std::min(points->getY(from), points->getY(to));
        const float high = std::max(points->getY(from), points->getY(to));
        for (float x = points->getX(from); x <= points->getX(to); x += 1.0f) {
            const auto y = static_cast<float>(passive->valueAt(x));
            EXPECT_GE(y, low - 0.01f) << x;
            EXPECT_LE(y, high + 0.01f) << x;
        }
    }
}

/** A component's bounds in the strip's coordinates. */
juce::Rectangle<int> boundsIn(const juce::Component& strip, const juce::Component& c)
{
    return strip.getLocalArea(c.getParentComponent(), c.getBounds());
}

TEST_F(ChannelStripTest, PaintedStripAtTheFilterDesignPageSizes)
{
    // The filter design page's content area in the main window (window minus the step panel,
    // header, footer and the closed help tab).
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"1280x720", 1280 - 224, 720 - 170}, {"1024x600", 1024 - 224, 600 - 170}};
    for (const auto& size : sizes) {
        // Channels measured at like levels (a held channel's target ends on its own measured curve).
        auto project = smallProject(2, 3);
        project.channelStep = 2.0f;
        loadProject(project, nullptr);
        DataProxy::getInstance()->setGroups({{0, {0, 1}}, {1, {}}});
        auto& s = makeStrip(size.width, size.height);
        TestWindow window(s);
        halvo::guitest::drainMessages();
        const auto image = window.paint();
        const auto folder = juce::File(halvo::test::pictureFolder().string());
        folder.createDirectory();
        const auto file = folder.getChildFile(juce::String("channel-strip-") + size.name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out)) << size.name;

        const auto all = s.getLocalBounds();
        const auto area = s.getChannelArea();
        const auto column = all.withTrimmedLeft(area.getWidth());
        auto& leader = *s.getActiveChannel();
        ASSERT_EQ(leader.getNumHeldChannels(), 1u);
        const auto button = boundsIn(s, *leader.getButton());
        const auto row = boundsIn(s, *leader.getHeldChannel(0)->getButton());
        EXPECT_TRUE(column.expanded(2, 0).contains(button)) << size.name << button.toString();
        EXPECT_TRUE(button.contains(row)) << size.name;
        EXPECT_EQ(row.getY(), button.getY() + 26) << size.name;
        const auto frequency = boundsIn(s, *leader.getFrequencyChart());
        EXPECT_TRUE(area.contains(frequency)) << size.name << frequency.toString();
        EXPECT_FALSE(frequency.intersects(button)) << size.name;
        for (auto* panel : leader.getFrequencyChart()->getChildren())
            if (panel->isVisible() && !panel->getBounds().isEmpty()) {
                const auto b = boundsIn(s, *panel);
                EXPECT_TRUE(area.contains(b)) << size.name << " " << panel->getName() << b.toString();
            }
        // Something is drawn: the channel area's gradient and the column's header.
        EXPECT_NE(pixel(image, 2, size.height - 3), pixel(image, area.getRight() + 40, 12)) << size.name;

        // The time chart, once shown, lies inside the channel area as well.
        leader.getFrequencyChart()->toggleView(nullptr);
        halvo::guitest::drainMessages();
        ASSERT_TRUE(leader.getImpulseChart()->isChildMode());
        const auto impulse = boundsIn(s, *leader.getImpulseChart());
        EXPECT_TRUE(area.contains(impulse)) << size.name << impulse.toString();
        EXPECT_TRUE(s.getChannel(1)->getImpulseChart()->isChildMode()) << "the held channel follows the view switch";
        strip.reset();
    }
}

} // namespace
