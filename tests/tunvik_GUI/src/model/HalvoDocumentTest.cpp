/*
 * Tests the project document: its defaults, what each setter stores, which operations mark it as
 * modified, and what it derives from its data, such as design rates and channel groups. Topologies
 * are fed in through a fake device that answers from a table. Features and settings are global, so
 * a test that overrides them puts them back before the next one runs. The later tests cover the
 * repair step after loading, clearing, shared ownership of measurement records, locking during a
 * chart reload, and filter rates forced by a feature.
 */
#include "model/HalvoDocument.h"
#include "FakeTopologyDevice.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "utils/FeatureHolder.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace halvotoolbox;

namespace {

using halvo::ChannelData;
using halvo::ChannelMeasurement;
using halvo::HalvoDocument;
using halvo::MultiChannelMeasurement;
using halvo::modeltest::FakeTopologyDevice;
using halvo::modeltest::makeBlock;
using Rates = std::vector<std::uint32_t>;

// The form of a device's answer: key=value pairs separated by semicolons.
const std::string fiirAnswer = "NbrOfFIRTaps=1000;NbrOfIIRSections=30";

/** Fills the "FIIR" topology from a fake device whose answer at `rate` carries extra pairs. */
void setFiirTopology(HalvoDocument& doc, std::uint32_t rate, const std::string& extra)
{
    FakeTopologyDevice device;
    device.answerAll("FIIR", 384000, fiirAnswer);
    // Replaces the text for one rate only; the other rates keep the plain answer, so a test can
    // check that the extra pairs apply to that rate alone.
    device.answers[{"FIIR", rate}].text = fiirAnswer + ";" + extra;
    // The same property is filled from highestRate in later tests. At 384000 the query covers the
    // highest rate that the table answers.
    FeatureHolder::applyOverrides(juce::ValueTree("x").setProperty("296ccb508a080577", 384000, nullptr));
    doc.queryTopologyInformation(device);
    // The overrides apply to the whole process and would otherwise reach the tests that follow.
    FeatureHolder::resetToDefaults();
}

// Pins the starting values on which other tests rely, such as the clear modified flag and the
// empty rate lists. Record channel and room type start at 1, not 0.
TEST(HalvoDocument, NewDocument)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    EXPECT_EQ(doc->getDocumentTitle(), "HalvoProject_1");
    EXPECT_EQ(doc->getNumChannels(), 0u);
    EXPECT_EQ(doc->getPlaybackSampleRate(), 0u);
    EXPECT_EQ(doc->getCaptureSampleRate(), 0u);
    EXPECT_EQ(doc->getRecordChannel(), 1u);
    EXPECT_EQ(doc->getRoomType(), 1);
    EXPECT_FALSE(doc->isModified());
    EXPECT_FALSE(doc->isCustomSystem());
    EXPECT_FALSE(doc->isGainDelayInFilter());
    EXPECT_TRUE(doc->getChannelGroups().empty());
    EXPECT_TRUE(doc->getFilterSampleRates().empty());
    EXPECT_TRUE(doc->getDesignSampleRates().empty());
    EXPECT_FALSE(doc->hasMeasurements());
    EXPECT_FALSE(doc->hasChannelInfo());
    EXPECT_FALSE(doc->hasTopology("FIIR"));
    EXPECT_EQ(doc->getLastDocumentOpened(), juce::File());
    EXPECT_EQ(doc->getChannelsContainerConfig(), halvo::ChannelsContainerConfig());
}

TEST(HalvoDocument, DesignSampleRates)
{
    struct Case {
        const char* name;
        Rates filterRates;
        std::uint32_t subSamplingRate; // 0: no "FIIR" topology
        const char* subSampling;
        Rates expected;
        int warnings;
    };
    // A valid SubSampling divides the rate first, then the result is halved until it is at most
    // 96000: 384000 / 3 = 128000, halved to 64000. The list comes out sorted without duplicates,
    // so 192000 and 96000 give a single 96000. Values that are zero, negative or not a number are
    // ignored with a warning.
    const Case cases[] = {
        {"halving and duplicates", {48000, 192000, 96000, 44100}, 0, "", {44100, 48000, 96000}, 0},
        {"384000 halves twice", {384000}, 0, "", {96000}, 0},
        {"176400 halves once", {176400, 44100}, 0, "", {44100, 88200}, 0},
        {"no filter rates", {}, 0, "", {}, 0},
        {"SubSampling 2 at 96000", {96000}, 96000, "SubSampling=2", {48000}, 0},
        {"key without regard to case", {96000}, 96000, "subsampling=2", {48000}, 0},
        {"SubSampling 4 at 192000", {192000, 48000}, 192000, "SubSampling=4", {48000}, 0},
        {"SubSampling 3 at 384000, then halved", {384000}, 384000, "SubSampling=3", {64000}, 0},
        {"SubSampling elsewhere only", {48000}, 96000, "SubSampling=2", {48000}, 0},
        {"SubSampling 0 counts as absent", {96000}, 96000, "SubSampling=0", {96000}, 1},
        {"negative SubSampling", {96000}, 96000, "SubSampling=-2", {96000}, 1},
        {"SubSampling not a number", {192000}, 192000, "SubSampling=two", {96000}, 1},
    };
    for (const auto& c : cases) {
        // Created before the document, so it also catches warnings logged while the topology is
        // filled in.
        halvo::modeltest::LogCapture log;
        HalvoDocument::Ptr doc = new HalvoDocument();
        // This has to precede setFilterSampleRates, because a topology query sets the document's
        // filter rates itself.
        if (c.subSamplingRate != 0)
            setFiirTopology(*doc, c.subSamplingRate, c.subSampling);
        doc->setFilterSampleRates(c.filterRates);
        EXPECT_EQ(doc->getDesignSampleRates(), c.expected) << c.name;
        // Asked a second time on purpose: the answer must be the same, and the warning count below
        // shows that the repeat logs nothing more.
        EXPECT_EQ(doc->getDesignSampleRates(), c.expected) << c.name;
        EXPECT_EQ(log.count(halvo::log::Warning, "Ignoring \"SubSampling\""), c.warnings) << c.name << ": warned once";
    }
}

// Fixes for each operation whether it marks the document as modified. Some always do, even when
// nothing changes, such as setTitle or removing an absent measurement. Others do so only on a real
// change, and a few store a value without touching the flag.
TEST(HalvoDocument, ModifiedFlagRules)
{
    using Op = std::function<void(HalvoDocument&)>;
    struct Case {
        const char* name;
        Op setup; // runs before the flag is cleared
        Op op;
        bool modified;
    };
    const auto none = [](HalvoDocument&) {};
    // Attenuation, subwoofer and no-EQ setters work only on an existing entry, so their cases
    // start from this one.
    const auto withInfo = [](HalvoDocument& d) { d.setChannelInfo(0, 3, "Left"); };
    // Gives the scalars known values, so that the "same" cases repeat exactly what is stored and
    // the "new" cases differ from it.
    const auto withScalars = [](HalvoDocument& d) {
        d.setNumChannels(2);
        d.setPlaybackSampleRate(48000);
        d.setCaptureSampleRate(48000);
        d.setRecordChannel(2);
        d.setRoomType(3);
        d.setCustomSystem(true);
        d.setPlaybackDeviceName("Out");
        d.setRecordDeviceName("In");
        d.setFilterSampleRates({44100, 48000});
    };
    // NaN is unequal to the stored 0, so setting it counts as a change. A test such as fabs(a - b)
    // > limit would be false for NaN and miss it.
    const float nan = std::nanf("");
    // Rejected values belong to the unmodified cases: zero channels and a capture rate of 192000
    // are ignored, while the playback rate accepts 192000. Creating a filter set on demand is
    // silent, yet removing filters marks the document as soon as the table has any entry, even one
    // for another channel.
    const Case cases[] = {
        {"setTitle with the same title", [](HalvoDocument& d) { d.setTitle("A_B__C"); },
            [](HalvoDocument& d) { d.setTitle("A<B>&C"); }, true},
        {"setNumChannels 0", withScalars, [](HalvoDocument& d) { d.setNumChannels(0); }, false},
        {"setNumChannels same", withScalars, [](HalvoDocument& d) { d.setNumChannels(2); }, false},
        {"setNumChannels new", withScalars, [](HalvoDocument& d) { d.setNumChannels(6); }, true},
        {"setPlaybackSampleRate same", withScalars, [](HalvoDocument& d) { d.setPlaybackSampleRate(48000); }, false},
        {"setPlaybackSampleRate 192000", withScalars, [](HalvoDocument& d) { d.setPlaybackSampleRate(192000); }, true},
        {"setCaptureSampleRate 192000 ignored", withScalars, [](HalvoDocument& d) { d.setCaptureSampleRate(192000); },
            false},
        {"setCaptureSampleRate 88200", withScalars, [](HalvoDocument& d) { d.setCaptureSampleRate(88200); }, true},
        {"setRecordChannel same", withScalars, [](HalvoDocument& d) { d.setRecordChannel(2); }, false},
        {"setRecordChannel new", withScalars, [](HalvoDocument& d) { d.setRecordChannel(1); }, true},
        {"setRoomType same", withScalars, [](HalvoDocument& d) { EXPECT_FALSE(d.setRoomType(3)); }, false},
        {"setRoomType new", withScalars, [](HalvoDocument& d) { d.setRoomType(0); }, true},
        {"setCustomSystem same", withScalars, [](HalvoDocument& d) { d.setCustomSystem(true); }, false},
        {"setCustomSystem new", withScalars, [](HalvoDocument& d) { d.setCustomSystem(false); }, true},
        {"setGainDelayInFilter", none, [](HalvoDocument& d) { d.setGainDelayInFilter(true); }, false},
        {"setPlaybackDeviceName same", withScalars, [](HalvoDocument& d) { d.setPlaybackDeviceName("Out"); }, false},
        {"setPlaybackDeviceName new", withScalars, [](HalvoDocument& d) { d.setPlaybackDeviceName("out"); }, true},
        {"setRecordDeviceName same", withScalars, [](HalvoDocument& d) { d.setRecordDeviceName("In"); }, false},
        {"setRecordDeviceName new", withScalars, [](HalvoDocument& d) { d.setRecordDeviceName("In 2"); }, true},
        {"setFilterSampleRates same", withScalars,
            [](HalvoDocument& d) {
                d.setFilterSampleRates({44100, 48000});
            },
            false},
        {"setFilterSampleRates reordered", withScalars,
            [](HalvoDocument& d) {
                // The lists are compared in order, so the same two rates swapped count as a
                // change.
                d.setFilterSampleRates({48000, 44100});
            },
            true},
        {"pruneFilterSampleRates", withScalars, [](HalvoDocument& d) { d.pruneFilterSampleRates({48000}); }, false},
        {"setMicCalibration", none, [](HalvoDocument& d) { d.setMicCalibration({}, juce::File()); }, true},
        {"clearMicCalibration empty", none, [](HalvoDocument& d) { d.clearMicCalibration(); }, false},
        {"clearMicCalibration filled",
            [](HalvoDocument& d) {
                // One point is enough to make clearing a change; clearing an empty calibration
                // leaves the flag alone.
                d.setMicCalibration({{20, 1}}, juce::File());
            },
            [](HalvoDocument& d) { d.clearMicCalibration(); }, true},
        {"setDeletedMicIds", none,
            [](HalvoDocument& d) {
                // The ids are stored, as SettersStoreWhatTheySay shows, but they do not count as a
                // change to the project.
                d.setDeletedMicIds({1, 2});
            },
            false},
        {"setChannelGroups", none,
            [](HalvoDocument& d) {
                d.setChannelGroups({{0, {1, 2}}});
            },
            false},
        {"setChannelsContainerConfig", none,
            [](HalvoDocument& d) {
                d.setChannelsContainerConfig(halvo::ChannelsContainerConfig {{}, {}, 2, {}});
            },
            false},
        {"updateFilterCreationTime", none, [](HalvoDocument& d) { d.updateFilterCreationTime(); }, true},
        {"setChannelInfo", withInfo, [](HalvoDocument& d) { d.setChannelInfo(0, 3, "Left"); }, true},
        {"setChannelAttenuation same", withInfo, [](HalvoDocument& d) { d.setChannelAttenuation(0, 0.0f); }, false},
        {"setChannelAttenuation new", withInfo, [](HalvoDocument& d) { d.setChannelAttenuation(0, 6.0f); }, true},
        {"setChannelAttenuation NaN", withInfo, [nan](HalvoDocument& d) { d.setChannelAttenuation(0, nan); }, true},
        {"setChannelAttenuation without entry", none, [](HalvoDocument& d) { d.setChannelAttenuation(0, 6.0f); },
            false},
        {"setSubwoofer same", withInfo, [](HalvoDocument& d) { d.setSubwoofer(0, false); }, false},
        {"setSubwoofer new", withInfo, [](HalvoDocument& d) { d.setSubwoofer(0, true); }, true},
        {"setSubwoofer without entry", none, [](HalvoDocument& d) { d.setSubwoofer(4, true); }, false},
        {"setNoEq same", withInfo, [](HalvoDocument& d) { d.setNoEq(0, false); }, false},
        {"setNoEq new", withInfo, [](HalvoDocument& d) { d.setNoEq(0, true); }, true},
        {"setNoEq without entry", none, [](HalvoDocument& d) { d.setNoEq(1, true); }, false},
        {"clearChannelInfo empty", none, [](HalvoDocument& d) { d.clearChannelInfo(); }, false},
        {"clearChannelInfo filled", withInfo, [](HalvoDocument& d) { d.clearChannelInfo(); }, true},
        {"setChannelTarget", none, [](HalvoDocument& d) { d.setChannelTarget(1, halvotoolbox::targetParamS {}); },
            true},
        {"setChannelData", none, [](HalvoDocument& d) { d.setChannelData(new ChannelData(), 0); }, true},
        {"removeChannelData absent", none, [](HalvoDocument& d) { d.removeChannelData(5); }, true},
        {"getChannelFilters creates silently", none, [](HalvoDocument& d) { d.getChannelFilters(2); }, false},
        {"removeChannelFilters empty table", none, [](HalvoDocument& d) { d.removeChannelFilters(0); }, false},
        {"removeChannelFilters other channel", [](HalvoDocument& d) { d.getChannelFilters(1); },
            [](HalvoDocument& d) { d.removeChannelFilters(0); }, true},
        {"clearChannelFilters empty", withScalars, [](HalvoDocument& d) { d.clearChannelFilters(); }, false},
        {"clearChannelFilters filled",
            [](HalvoDocument& d) {
                d.setNumChannels(2);
                // The empty filter set created here is enough for clearChannelFilters to find
                // something to clear.
                d.getChannelFilters(1);
            },
            [](HalvoDocument& d) { d.clearChannelFilters(); }, true},
        {"setMeasurement", none, [](HalvoDocument& d) { d.setMeasurement(new MultiChannelMeasurement(2, false), 0); },
            true},
        {"removeMeasurement absent", none, [](HalvoDocument& d) { EXPECT_FALSE(d.removeMeasurement(3)); }, true},
        {"clearQVData", [](HalvoDocument& d) { d.setChannelData(new ChannelData(), 0); },
            [](HalvoDocument& d) { d.clearQVData(); }, false},
        {"clearAll empty", withScalars, [](HalvoDocument& d) { d.clearAll(); }, false},
        {"clearAll with a target", [](HalvoDocument& d) { d.setChannelTarget(0, halvotoolbox::targetParamS {}); },
            [](HalvoDocument& d) { d.clearAll(); }, true},
        {"createDefaultTopology", none, [](HalvoDocument& d) { d.createDefaultTopology(); }, false},
        {"fixUpAfterLoad without data", none, [](HalvoDocument& d) { EXPECT_FALSE(d.fixUpAfterLoad()); }, false},
    };
    for (const auto& c : cases) {
        HalvoDocument::Ptr doc = new HalvoDocument();
        c.setup(*doc);
        // The setup usually marks the document itself, so the flag is cleared between setup and
        // operation.
        doc->setModified(false);
        c.op(*doc);
        EXPECT_EQ(doc->isModified(), c.modified) << c.name;

        // No setter clears the flag: the same operation on a modified document leaves it set.
        HalvoDocument::Ptr again = new HalvoDocument();
        // A fresh document is used because the operation has already altered the first one, and a
        // repeat could then take the "same value" path.
        c.setup(*again);
        again->setModified(true);
        c.op(*again);
        EXPECT_TRUE(again->isModified()) << c.name;
    }
}

TEST(HalvoDocument, SettersStoreWhatTheySay)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    // Each of <, > and & becomes one underscore, so ">&" gives two in a row.
    doc->setTitle("A<B>&C");
    EXPECT_EQ(doc->getDocumentTitle(), "A_B__C");
    // A capture rate of 192000 is ignored and the old value stays, here the initial 0.
    doc->setCaptureSampleRate(192000);
    EXPECT_EQ(doc->getCaptureSampleRate(), 0u);
    doc->setCaptureSampleRate(88200);
    EXPECT_EQ(doc->getCaptureSampleRate(), 88200u);
    doc->setPlaybackSampleRate(192000);
    EXPECT_EQ(doc->getPlaybackSampleRate(), 192000u);
    doc->setNumChannels(0);
    EXPECT_EQ(doc->getNumChannels(), 0u);

    EXPECT_TRUE(doc->setFilterSampleRates({96000, 44100, 48000}));
    doc->setModified(false);
    EXPECT_FALSE(doc->setFilterSampleRates({96000, 44100, 48000}));
    doc->setModified(true);
    // The return value is the modified flag and not whether this call changed anything. The same
    // list therefore gave false two lines earlier, when the flag was clear.
    EXPECT_TRUE(doc->setFilterSampleRates({96000, 44100, 48000})) << "answers the document's flag";
    // Pruning keeps the rates that appear in the given list, in the document's own order: 44100 is
    // dropped and 96000 stays ahead of 48000.
    doc->pruneFilterSampleRates({48000, 96000});
    EXPECT_EQ(doc->getFilterSampleRates(), (Rates {96000, 48000}));

    doc->setMicCalibration({{20, 1.5f}, {20000, -2}}, juce::File("/tmp/mic.txt"));
    EXPECT_EQ(doc->getMicCalPoints().size(), 2u);
    EXPECT_EQ(doc->getMicCalFile(), juce::File("/tmp/mic.txt"));
    // Clears the file together with the points, so no path is left without its data.
    doc->clearMicCalibration();
    EXPECT_TRUE(doc->getMicCalPoints().empty());
    EXPECT_EQ(doc->getMicCalFile(), juce::File());

    EXPECT_TRUE(doc->getFilterCreationDate().isEmpty());
    doc->updateFilterCreationTime();
    const auto date = doc->getFilterCreationDate(); // "%d-%m-%Y"
    const auto time = doc->getFilterCreationTime(); // "%H:%M:%S"
    EXPECT_TRUE(date.length() == 10 && date[2] == '-' && date[5] == '-') << date;
    EXPECT_TRUE(time.length() == 8 && time[2] == ':' && time[5] == ':') << time;

    doc->setDeletedMicIds({4, 7});
    EXPECT_EQ(doc->getDeletedMicIds(), (Rates {4, 7}));

    halvotoolbox::targetParamS t;
    t.tgtBreakPoints = {{100, 1}};
    t.auxBreakPoints = {{10, 0}, {100, 1}, {1000, 0}};
    t.lowLimitHz = 25;
    doc->setChannelTarget(2, t);
    // Altered after the call to see whether the document kept a copy or still refers to this
    // object.
    t.lowLimitHz = 30;
    const auto stored = doc->findChannelTarget(2);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->lowLimitHz, 25.0f) << "a copy was stored";
    EXPECT_EQ(stored->auxBreakPoints.size(), 3u) << "both lists copied";
    // Index 1 has no target yet, so the answer is an empty optional and not a default target.
    EXPECT_FALSE(doc->findChannelTarget(1).has_value());
    doc->setChannelTarget(1, t);
    EXPECT_EQ(doc->findChannelTarget(1)->lowLimitHz, 30.0f);
}

TEST(HalvoDocument, ChannelInformation)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    // Without an entry the getters answer defaults. Only the output has a value, -1, that tells a
    // missing entry from a real one.
    EXPECT_EQ(doc->getChannelOutput(0), -1);
    EXPECT_EQ(doc->getChannelName(0), "");
    EXPECT_EQ(doc->getChannelAttenuation(0), 0.0f);
    EXPECT_FALSE(doc->isSubwoofer(0));
    EXPECT_FALSE(doc->isNoEq(0));

    doc->setSubwoofer(0, true);
    doc->setNoEq(0, true);
    doc->setChannelAttenuation(0, 3.0f);
    EXPECT_FALSE(doc->hasChannelInfo()) << "no entry is created by these setters";

    // The two escaped bytes are the UTF-8 form of one letter. The second escape ends before the n
    // because n is not a hexadecimal digit.
    doc->setChannelInfo(0, 4, juce::String(juce::CharPointer_UTF8("Fr\xc3\xb6nt")));
    // An empty name keeps the stored one, while the output still changes from 4 to 5.
    doc->setChannelInfo(0, 5, "");
    EXPECT_EQ(doc->getChannelOutput(0), 5);
    EXPECT_EQ(doc->getChannelName(0), juce::String(juce::CharPointer_UTF8("Fr\xc3\xb6nt")));
    // The three setters that had no effect above now store their values, because the entry exists.
    doc->setChannelAttenuation(0, 6.5f);
    doc->setSubwoofer(0, true);
    doc->setNoEq(0, true);
    EXPECT_EQ(doc->getChannelAttenuation(0), 6.5f);
    EXPECT_TRUE(doc->isSubwoofer(0));
    EXPECT_TRUE(doc->isNoEq(0));
    EXPECT_TRUE(doc->hasChannelInfo());
}

TEST(HalvoDocument, TopologyIntValue)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    // The default is used only when the topology and rate exist and the key is missing. If the
    // topology or the rate is unknown, the answer is -1, whatever default is passed.
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "NbrOfFIRTaps", 7), -1) << "no topology";
    setFiirTopology(*doc, 48000, "Extra=12");
    EXPECT_TRUE(doc->hasTopology("FIIR"));
    EXPECT_FALSE(doc->hasTopology("fiir")) << "names compare exactly";
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "NbrOfFIRTaps", 7), 1000);
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "nbroffirtaps", 7), 1000) << "keys ignore case";
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "Extra", 7), 12);
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "Missing", 7), 7);
    // 12345 is not among the rates the device answers, so there is no table in which to look for
    // the key.
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 12345, "NbrOfFIRTaps", 7), -1) << "no such rate";
    EXPECT_EQ(doc->getTopologyIntValue("FIR", 48000, "NbrOfFIRTaps", 7), -1);
}

TEST(HalvoDocument, DefaultTopology)
{
    struct Case {
        int highestRate;
        std::vector<std::pair<std::uint32_t, int>> taps;
    };
    // The taps grow with the rate from 1000 at 48000 and are rounded up to a multiple of 4: 44100
    // gives 918.75 and so 920, 176400 gives 3675 and so 3676. The sections stay at 30.
    const Case cases[] = {
        {96000, {{44100, 920}, {48000, 1000}, {96000, 2000}}},
        {384000,
            {{44100, 920}, {48000, 1000}, {96000, 2000}, {176400, 3676}, {192000, 4000}, {352800, 7352},
                {384000, 8000}}},
    };
    for (const auto& c : cases) {
        FeatureHolder::applyOverrides(juce::ValueTree("x").setProperty("296ccb508a080577", c.highestRate, nullptr));
        HalvoDocument::Ptr doc = new HalvoDocument();
        doc->createDefaultTopology();
        for (const auto& [rate, taps] : c.taps) {
            EXPECT_EQ(doc->getTopologyIntValue("FIIR", rate, "NbrOfFIRTaps", -5), taps) << rate;
            EXPECT_EQ(doc->getTopologyIntValue("FIIR", rate, "NbrOfIIRSections", -5), 30) << rate;
        }
        // 88200 is not one of the default rates, even when the highest rate lies above it. The
        // answer is -1 and not the default of -5, so the rate itself is absent.
        EXPECT_EQ(doc->getTopologyIntValue("FIIR", 88200, "NbrOfFIRTaps", -5), -1);
        EXPECT_TRUE(doc->getFilterSampleRates().empty()) << "the filter rates are not touched";
    }
    FeatureHolder::resetToDefaults();

    HalvoDocument::Ptr doc = new HalvoDocument();
    // The extra key marks this table; if createDefaultTopology replaced it, the lookup below would
    // return 0.
    setFiirTopology(*doc, 48000, "Extra=1");
    doc->createDefaultTopology();
    EXPECT_EQ(doc->getTopologyIntValue("FIIR", 48000, "Extra", 0), 1) << "an existing FIIR entry stays";
}

TEST(HalvoDocument, HasFilters)
{
    // Makes a new one-tap filter on each call, as each one is handed over to a filter set. The &&
    // chain stops at the first call that fails.
    auto fiir = [] {
        Fiir* f = nullptr;
        const float tap = 1.0f;
        EXPECT_TRUE(fiir_create(0, &f) && fiir_setFir(f, &tap, 1) && fiir_cook(f));
        return f;
    };
    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setNumChannels(3);
    // Without filter rates the question is answered before any filter set is touched, unlike the
    // next call.
    EXPECT_FALSE(doc->hasFilters()) << "no filter rates";
    EXPECT_TRUE(doc->getAllChannelFilters().empty()) << "and nothing created";

    doc->setFilterSampleRates({96000, 48000});
    EXPECT_FALSE(doc->hasFilters());
    // hasFilters has looked at each of the three channels and created the missing sets on the way,
    // so a query changes what getAllChannelFilters returns.
    EXPECT_EQ(doc->getAllChannelFilters().size(), 3u) << "three empty filter sets are left behind";

    // The design rates are 48000 and 96000, so a filter at 96000 alone does not count.
    doc->getChannelFilters(2)->setMinPhaseFiir(96000, fiir());
    EXPECT_FALSE(doc->hasFilters()) << "only the lowest design rate counts";
    doc->getChannelFilters(2)->setMinPhaseFiir(48000, fiir());
    EXPECT_TRUE(doc->hasFilters());
    // Leaves only a mixed-phase filter, on another channel, to show that either kind on any
    // channel is enough.
    doc->getChannelFilters(2)->clearMinPhaseFiir(48000);
    doc->getChannelFilters(0)->setMixedPhaseFiir(48000, fiir());
    EXPECT_TRUE(doc->hasFilters());
}

TEST(HalvoDocument, ChannelGroups)
{
    struct Case {
        std::uint32_t channels;
        ChannelGroupMap groups;
    };
    // Channels count from 1. Pairs are given only for the listed layouts: 6 channels link 1-2 and
    // 5-6, and 8 channels add 7-8. For 4, 5, 7 or 12 channels there is no default and the map is
    // empty.
    const Case cases[] = {
        {0, {}},
        {1, {{0, {1}}}},
        {2, {{0, {1, 2}}}},
        {3, {{0, {1, 2}}}},
        {4, {}},
        {5, {}},
        {6, {{0, {1, 2}}, {1, {5, 6}}}},
        {7, {}},
        {8, {{0, {1, 2}}, {1, {5, 6}}, {2, {7, 8}}}},
        {12, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(halvo::makeDefaultChannelGroups(c.channels), c.groups) << c.channels;

    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setNumChannels(6);
    EXPECT_EQ(doc->getChannelGroups(), (ChannelGroupMap {{0, {1, 2}}, {1, {5, 6}}}));
    // The defaults are filled in only while there are no groups. The existing two pairs stay,
    // although the default for 8 channels would have a third.
    doc->setNumChannels(8);
    EXPECT_EQ(doc->getChannelGroups(), (ChannelGroupMap {{0, {1, 2}}, {1, {5, 6}}})) << "kept";
    doc->setChannelGroups({{0, {3, 4}}});
    EXPECT_EQ(doc->getChannelGroups(), (ChannelGroupMap {{0, {3, 4}}}));
}

TEST(HalvoDocument, FixUpAfterLoad)
{
    // Spectrum lengths nextFftSize(rate) / 2 + 1 at 1 Hz resolution: 44100 and 48000 are already
    // of the form 2^a 3^b 5^c 7^d, and 96000 = 2^8 * 3 * 5^3.
    constexpr std::int32_t len44100 = 22051, len48000 = 24001, len96000 = 48001;
    struct Case {
        const char* name;
        std::int32_t spectrumLength; // 0: no channel data
        double resolutionHz;
        std::uint32_t srPlayAfter;
        bool result;
        bool modified;
    };
    // The length is compared with what the playback rate would give. At 2 Hz, 48000 needs 24000
    // points and thus 12001 values, so that case fits. A length that matches another standard rate
    // switches the playback rate. With 1000 values no rate matches: the result is still true, but
    // the rate and the flag stay as they are.
    const Case cases[] = {
        {"rate fits", len48000, 1.0, 48000, false, false},
        {"spectrum of 44100", len44100, 1.0, 44100, true, true},
        {"spectrum of 96000", len96000, 1.0, 96000, true, true},
        {"spectrum of no standard rate", 1000, 1.0, 48000, true, false},
        {"coarser resolution", 12001, 2.0, 48000, false, false},
        {"no channel data", 0, 1.0, 48000, false, false},
        {"resolution 0 falls back to 1 Hz", len44100, 0.0, 44100, true, true},
    };
    for (const auto& c : cases) {
        // This setting lives outside the document, so it is written for each case and removed
        // after the loop.
        halvo::modeltest::setSetting("ApproxPowerSpectrumResolHz", c.resolutionHz);
        HalvoDocument::Ptr doc = new HalvoDocument();
        doc->setPlaybackSampleRate(48000);
        if (c.spectrumLength > 0)
            doc->setChannelData(
                new ChannelData(makeBlock({1}), 1,
                    makeBlock(std::vector<float>(static_cast<std::size_t>(c.spectrumLength))), c.spectrumLength),
                0);
        // The setters above have marked the document; only a change made by the repair step may
        // show below.
        doc->setModified(false);
        EXPECT_EQ(doc->fixUpAfterLoad(), c.result) << c.name;
        EXPECT_EQ(doc->getPlaybackSampleRate(), c.srPlayAfter) << c.name;
        EXPECT_EQ(doc->isModified(), c.modified) << c.name;
    }
    halvo::modeltest::removeSetting("ApproxPowerSpectrumResolHz");
}

TEST(HalvoDocument, FixUpAfterLoadOrdersSingleChannelGroups)
{
    struct Case {
        ChannelGroupMap before, after;
    };
    // When no group has more than one channel, groups out of order are sorted by channel and
    // renumbered from 0, and empty ones are dropped: {0: 2, 1: empty, 2: 0} becomes {0: 0, 1: 2}.
    // If the order is already right, ids such as 4 and 7 are kept. A group with two channels
    // leaves the map alone.
    const Case cases[] = {
        {{{0, {3}}, {1, {1}}, {2, {2}}}, {{0, {1}}, {1, {2}}, {2, {3}}}},
        {{{0, {1, 2}}, {1, {5}}}, {{0, {1, 2}}, {1, {5}}}},
        {{{0, {0}}, {4, {1}}, {7, {2}}}, {{0, {0}}, {4, {1}}, {7, {2}}}},
        {{{0, {2}}, {1, {}}, {2, {0}}}, {{0, {0}}, {1, {2}}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        HalvoDocument::Ptr doc = new HalvoDocument();
        auto config = doc->getChannelsContainerConfig();
        config.groups = c.before;
        doc->setChannelsContainerConfig(config);
        // Reordering the groups is neither reported in the result nor treated as a change to save.
        EXPECT_FALSE(doc->fixUpAfterLoad());
        EXPECT_EQ(doc->getChannelsContainerConfig().groups, c.after);
        EXPECT_FALSE(doc->isModified());
    }
}

TEST(HalvoDocument, ClearAllKeepsSystemDescriptionAndSharedRecords)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setNumChannels(2);
    doc->setTitle("Room");
    doc->setFilterSampleRates({48000});
    doc->createDefaultTopology();
    doc->setMicCalibration({{20, 0}}, juce::File());
    doc->setChannelInfo(0, 1, "L");
    doc->setChannelTarget(0, halvotoolbox::targetParamS {});
    // Holds a second reference, so the record must still be there after the document has dropped
    // its own.
    ChannelData::Ptr keptData = new ChannelData(makeBlock({1, 2}), 2, makeBlock({3}), 1);
    doc->setChannelData(keptData.get(), 0);
    doc->getChannelFilters(1);
    doc->setMeasurement(new MultiChannelMeasurement(2, false), 0);
    auto config = doc->getChannelsContainerConfig();
    // A value unlike the default, so the comparison after clearAll shows that the configuration
    // was really reset.
    config.activeGroupId = 3;
    doc->setChannelsContainerConfig(config);
    doc->setModified(false);

    doc->clearAll();
    EXPECT_TRUE(doc->isModified());
    EXPECT_FALSE(doc->hasMeasurements());
    EXPECT_EQ(doc->getChannelData(0), nullptr);
    EXPECT_TRUE(doc->getAllChannelFilters().empty());
    EXPECT_FALSE(doc->findChannelTarget(0).has_value());
    EXPECT_FALSE(doc->hasChannelInfo());
    EXPECT_EQ(doc->getChannelsContainerConfig(), halvo::ChannelsContainerConfig());
    // From here on the checks cover what clearing keeps: the channel count, title, filter rates,
    // topology and microphone calibration.
    EXPECT_EQ(doc->getNumChannels(), 2u);
    EXPECT_EQ(doc->getDocumentTitle(), "Room");
    EXPECT_EQ(doc->getFilterSampleRates(), Rates {48000});
    EXPECT_TRUE(doc->hasTopology("FIIR"));
    EXPECT_EQ(doc->getMicCalPoints().size(), 1u);
    EXPECT_EQ(keptData->getAvgImpResp().size, 2) << "a record referenced elsewhere survives";
}

TEST(HalvoDocument, MeasurementsAndQuickValidationData)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    doc->setNumChannels(2);
    MultiChannelMeasurement::Ptr m = new MultiChannelMeasurement(2, false);
    m->setChannel(0, new ChannelMeasurement(makeBlock({1}), 1, 0, 1, makeBlock({1}), 1, 48000));
    m->setChannel(1, new ChannelMeasurement(makeBlock({1}), 1, 0, 1, makeBlock({1}), 1, 48000));
    // Gives each channel validation data next to its ordinary responses; only the former may
    // vanish below.
    for (std::uint32_t c = 0; c < 2; ++c)
        m->getChannel(c)->setQVData(makeBlock({1, 2}), 2, makeBlock({3}), 1);
    doc->setMeasurement(m, 7);
    // Stored after id 7 but listed before it, since the ids come back in ascending order.
    doc->setMeasurement(new MultiChannelMeasurement(1, true), 2);
    ChannelData::Ptr data = new ChannelData();
    data->setQVData(makeBlock({1}), 1, makeBlock({2}), 1);
    doc->setChannelData(data.get(), 1);

    EXPECT_EQ(doc->getMeasurementIds(), (Rates {2, 7}));
    EXPECT_EQ(doc->getMeasurement(7), m);
    EXPECT_EQ(doc->getMeasurement(3), nullptr);

    doc->setModified(false);
    // Reaches the measurements and the averaged channel data alike, and leaves the modified flag
    // clear. The records are shared, so the effect shows through m and data.
    doc->clearQVData();
    EXPECT_FALSE(doc->isModified());
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(m->getChannel(c)->getQVImpResp().empty());
        EXPECT_TRUE(m->getChannel(c)->getQVSpectrum().empty());
        EXPECT_EQ(m->getChannel(c)->getImpResp().size, 1) << "the responses themselves stay";
    }
    EXPECT_TRUE(data->getAvgQVImpResp().empty());
    EXPECT_TRUE(data->getAvgQVSpectrum().empty());
}

// Stands in for the chart code: it counts its calls and notes the document's state at that moment,
// both which measurements remain and whether the lock is held.
class RecordingReloader : public halvo::IChartDataReloader {
public:
    explicit RecordingReloader(HalvoDocument& d) : doc(d) { }
    void reload() override
    {
        ++reloads;
        idsSeen = doc.getMeasurementIds(); // re-entrant: the document is already locked
        // The probe needs its own thread, because the lock is re-entrant and tryEnter on the
        // calling thread would succeed even while it is held. tryEnter does not wait, so joining
        // under the lock cannot deadlock. If the lock was free, the probe gives it back.
        std::thread other([this] {
            lockedElsewhere = !doc.getLock().tryEnter();
            if (!lockedElsewhere)
                doc.getLock().exit();
        });
        other.join();
    }
    HalvoDocument& doc;
    int reloads = 0;
    Rates idsSeen;
    bool lockedElsewhere = false;
};

TEST(HalvoDocument, RemoveMeasurementReloadsChartDataUnderTheLock)
{
    HalvoDocument::Ptr doc = new HalvoDocument();
    RecordingReloader reloader(*doc);
    // The reloader is set for all documents at once and points to a local object, so it has to be
    // reset before this test ends.
    HalvoDocument::setChartDataReloader(&reloader);
    doc->setMeasurement(new MultiChannelMeasurement(1, false), 0);
    doc->setMeasurement(new MultiChannelMeasurement(1, false), 1);

    // An unknown id removes nothing and triggers no reload, though the modified flag is still set,
    // as ModifiedFlagRules checks.
    EXPECT_FALSE(doc->removeMeasurement(5));
    EXPECT_EQ(reloader.reloads, 0);
    EXPECT_TRUE(doc->removeMeasurement(0));
    EXPECT_EQ(reloader.reloads, 1);
    // Only id 1 is left in what the reloader saw, so the reload runs after the removal and not
    // before it.
    EXPECT_EQ(reloader.idsSeen, Rates {1});
    EXPECT_TRUE(reloader.lockedElsewhere) << "the rebuild runs while the document is locked";
    HalvoDocument::setChartDataReloader(nullptr);
    // With no reloader set, removal still works and simply skips the reload.
    EXPECT_TRUE(doc->removeMeasurement(1));
    EXPECT_EQ(reloader.reloads, 1);
}

} // namespace

TEST(HalvoDocument, SimplifiedFilterDesignKeepsTheStandardFilterRates)
{
    // Each way filter rates reach the document, under three settings of the two features.
    struct Setting {
        bool simplified;
        int highestRate;
        Rates expected; // what the document holds after each way
    };
    // With the feature on, the document holds the standard rates 44100, 48000 and 96000 up to the
    // highest rate allowed, whatever was asked for. A limit of 48000 therefore drops 96000. With
    // it off, the requested 48000 stays alone.
    const Setting settings[] = {
        {false, 96000, {48000}},
        {true, 96000, {44100, 48000, 96000}},
        {true, 48000, {44100, 48000}},
    };
    const halvo::test::TempDir dir;
    for (const auto& setting : settings) {
        SCOPED_TRACE(testing::Message() << "simplified " << setting.simplified << ", highest " << setting.highestRate);
        // Called twice per setting, because the defaults are restored in between to save a project
        // without the feature.
        const auto applyFeatures = [&] {
            FeatureHolder::applyOverrides(juce::ValueTree("x")
                                              .setProperty("625f436ca94e4770", setting.simplified, nullptr)
                                              .setProperty("296ccb508a080577", setting.highestRate, nullptr));
        };

        // The set-up's choice.
        applyFeatures();
        HalvoDocument::Ptr chosen = new HalvoDocument();
        chosen->setFilterSampleRates({48000});
        EXPECT_EQ(chosen->getFilterSampleRates(), setting.expected) << "chosen in the set-up";
        EXPECT_TRUE(chosen->isModified());

        // The device's topology, which offers 48 kHz only.
        HalvoDocument::Ptr queried = new HalvoDocument();
        FakeTopologyDevice device;
        // The only entry in the table: for other rates the device answers that the sample rate is
        // not supported.
        device.answers[{"FIIR", 48000}] = {FakeTopologyDevice::resultOk, fiirAnswer};
        queried->queryTopologyInformation(device);
        EXPECT_EQ(queried->getFilterSampleRates(), setting.expected) << "from the topology";

        // A project saved without the feature, loaded with it.
        FeatureHolder::resetToDefaults();
        // Saved while the defaults apply, so the file holds just 48000 and any further rates must
        // come from loading it.
        HalvoDocument::Ptr saved = new HalvoDocument();
        saved->setFilterSampleRates({48000});
        const juce::File file(juce::String((dir.path() / "rates.hprj").string()));
        ASSERT_TRUE(saved->saveWithProgress(file, nullptr).wasOk());
        applyFeatures();
        HalvoDocument::Ptr loaded = new HalvoDocument();
        ASSERT_TRUE(loaded->loadWithProgress(file, nullptr).wasOk());
        EXPECT_EQ(loaded->getFilterSampleRates(), setting.expected) << "from a project";
        // With the feature on, loading replaces the stored list and the document differs from its
        // file. With it off, the list is unchanged and the flag stays clear.
        EXPECT_EQ(loaded->isModified(), setting.simplified) << "a replaced list is a change to save";
        // Clears the overrides before the next setting, and after the last one for the tests that
        // follow.
        FeatureHolder::resetToDefaults();
    }
}
