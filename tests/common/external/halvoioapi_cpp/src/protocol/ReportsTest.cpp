// Readings of the processor's reports and the rules of the commands.

#include "halvoioapi/HalvoIOReports.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using halvoio::LookupStatus;

// The expected values are compared exactly, without tolerance, so a change in the order of the
// floating-point operations can break this test even if the formula stays the same.
TEST(CommandRules, VolumeAttenuationChunkSizeAndName)
{
    const float full = halvoio::volumeToDevice(1.0f);
    // Compares the bit pattern, since these four bytes are what is transmitted. Full volume maps
    // to 0.7 on the device, and the scale is linear: 0.5 becomes 0.35.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &full, 4);
    EXPECT_EQ(bits, 0x3F333333u); // 33 33 33 3F on the wire
    EXPECT_EQ(halvoio::volumeToDevice(0.5f), 0.35f);
    EXPECT_EQ(halvoio::volumeFromDevice(0.35f), 0.5f);

    struct Att {
        float db, fraction;
    };
    // The fraction is dB divided by the unit's maximum, clamped to 0..1: 5 / 20 = 0.25, -3 gives 0
    // and 30 gives 1.
    for (const Att a : {Att {5, 0.25f}, Att {-3, 0}, Att {30, 1}, Att {20, 1}, Att {0, 0}})
        EXPECT_EQ(halvoio::attenuationToDevice(a.db, 20.0f), a.fraction) << a.db;
    EXPECT_EQ(halvoio::attenuationFromDevice(0.5f, 20.0f), 10.0f);
    // A unit with a maximum of 0 dB yields 0 instead of a division by zero.
    EXPECT_EQ(halvoio::attenuationToDevice(5.0f, 0.0f), 0.0f);

    // A twentieth of the total size, rounded down and kept within 1..1024: 10000 gives 500, 40000
    // would give 2000 and is capped, 20479 gives 1023, and 7 would give 0 and is raised to 1.
    EXPECT_EQ(halvoio::initialChunkSize(10000), 500u);
    EXPECT_EQ(halvoio::initialChunkSize(40000), 1024u);
    EXPECT_EQ(halvoio::initialChunkSize(20479), 1023u);
    EXPECT_EQ(halvoio::initialChunkSize(7), 1u);
    // Subtracts the excess and rounds down to a multiple of 8: 1024 - 588 = 436 becomes 432, and
    // 1023 - 1 = 1022 becomes 1016.
    EXPECT_EQ(halvoio::shrinkChunkSize(1024, 588), 432); // 1,048-byte envelope under the limit 460
    EXPECT_EQ(halvoio::shrinkChunkSize(1023, 1), 1016);
    // Zero or less means that no usable chunk size is left, so callers have to test for it before
    // they send.
    EXPECT_LE(halvoio::shrinkChunkSize(8, 10), 0);

    const juce::String forty("0123456789abcdefghijABCDEFGHIJ!@#$%^&*");
    EXPECT_EQ(halvoio::filterSetNameForDevice(forty + "xy"), forty.substring(0, 32));
    EXPECT_EQ(halvoio::filterSetNameForDevice("short"), "short");

    halvoio::ProtocolInfo info;
    info.set_versioninfo(8);
    // With no limit in the report, 460 applies. A limit of 0 that is set explicitly is kept as 0,
    // which the dispatcher takes as unlimited, so unset and 0 must not be merged.
    EXPECT_EQ(halvoio::messageLimitFrom(info), 460);
    info.set_messagelimit(0);
    EXPECT_EQ(halvoio::messageLimitFrom(info), 0);
    info.set_messagelimit(4294967295u);
    EXPECT_LE(halvoio::messageLimitFrom(info), 0); // lifts the limit
    info.set_messagelimit(1024);
    EXPECT_EQ(halvoio::messageLimitFrom(info), 1024);
}

// Deliberately has no configuration, as some tests check that state first and then add one. It
// lists ten filter slots, the first two occupied and only the first named.
halvoio::Unit makeUnit()
{
    halvoio::Unit unit;
    unit.set_manufacturer("Maker");
    unit.set_name("Model");
    unit.set_capabilities(15);
    unit.set_maxchannelattenuation_db(20);
    auto* device = unit.add_devices();
    device->set_name("Main");
    auto* sub = device->add_outputchannels();
    sub->set_name("Sub");
    sub->set_type(halvoio::Unit_Device_ChannelInfo::Type_kSubWoofer);
    sub->set_channelindex(5);
    auto* left = device->add_outputchannels();
    left->set_name("L");
    // Above 255, to show that the channel tag keeps the low byte only: 300 is 0x12C and prints as
    // 2c.
    left->set_channelindex(300);
    left->set_noeq(true);
    for (int i = 0; i < 10; ++i) {
        auto* slot = device->add_filterslots();
        slot->set_isoccupied(i < 2);
        if (i == 0)
            slot->set_name("Cinema");
    }
    return unit;
}

// The rates are added out of ascending order, and the sweep is listed at two rates, so sorting and
// lookup by rate both have something to prove.
halvoio::StimulusInfo makeStimuli()
{
    halvoio::StimulusInfo stimuli;
    stimuli.set_stimuluslatencymilliseconds(12);
    const auto add = [&](halvoio::Stimulus kind, std::uint32_t rate, const char* info) {
        auto* e = stimuli.add_stimulusinformation();
        e->set_stimulus(kind);
        e->set_samplerate(rate);
        e->set_information(info);
    };
    add(halvoio::Stimulus_kSineLogSweep, 48000, "sweep48");
    add(halvoio::Stimulus_kSineLogSweep, 44100, "sweep44");
    add(halvoio::Stimulus_kNoise, 96000, "noise96");
    return stimuli;
}

TEST(Reports, DeviceDescriptionCapabilitiesRatesChannelsAndSlots)
{
    halvoio::Unit unit = makeUnit();
    const halvoio::StimulusInfo stimuli = makeStimuli();
    EXPECT_EQ(halvoio::deviceDescription(unit, "found"), "Maker|Model|Main");
    EXPECT_TRUE(halvoio::hasVolumeControl(unit));
    EXPECT_TRUE(halvoio::isCaptureDevice(unit));
    // 5 lacks the bits of value 2 and 8 that 15 has, and both queries turn false.
    unit.set_capabilities(5);
    EXPECT_FALSE(halvoio::hasVolumeControl(unit));
    EXPECT_FALSE(halvoio::isCaptureDevice(unit));

    EXPECT_EQ(halvoio::deviceSampleRates(stimuli), (std::vector<std::uint32_t> {44100, 48000, 96000}));
    EXPECT_EQ(halvoio::defaultSampleRate(unit, stimuli), 48000u); // no configuration: nearest 48 kHz
    // A default rate in the configuration takes precedence over the search for the rate nearest 48
    // kHz.
    unit.mutable_devices(0)->add_configurations()->set_defaultsamplerate(96000);
    EXPECT_EQ(halvoio::defaultSampleRate(unit, stimuli), 96000u);

    struct Nearest {
        std::vector<std::uint32_t> rates;
        std::uint32_t expected;
    };
    // 44100 is 3900 away from 48000 and 52000 is 4000 away, so 44100 wins. 46000 and 50000 are
    // equally far, and the lower one is expected.
    for (const Nearest& n : {Nearest {{44100, 52000}, 44100}, Nearest {{46000, 50000}, 46000}}) {
        halvoio::StimulusInfo s;
        for (auto rate : n.rates)
            s.add_stimulusinformation()->set_samplerate(rate);
        EXPECT_EQ(halvoio::defaultSampleRate(makeUnit(), s), n.expected);
    }

    // The argument is the position in the device's channel list and not the channel index, which
    // appears in the tag in hexadecimal.
    EXPECT_EQ(halvoio::channelText(unit, 0).information, "Sub#SUB#IDX05");
    EXPECT_EQ(halvoio::channelText(unit, 1).information, "L#IDX2c#NOEQ");
    EXPECT_EQ(halvoio::channelText(unit, 2).status, LookupStatus::indexOutOfRange);
    halvoio::Unit_Device_ChannelInfo odd;
    // The protobuf parser keeps an enum value it does not list among the unknown fields, so the
    // type reads as unset and the tag gets no type part.
    odd.ParseFromString(std::string("\x0a\x01X\x10\x07\x20\x1a", 7)); // type 7: not a listed value
    EXPECT_EQ(halvoio::channelTag(odd), "X#IDX1a");

    const auto slots = halvoio::filterSlots(unit);
    ASSERT_EQ(slots.size(), 10u);
    EXPECT_EQ(slots[0].name, "Cinema");
    // An occupied slot without a name is shown as "Filter".
    EXPECT_EQ(slots[1].name, "Filter");
    EXPECT_FALSE(slots[2].occupied);
    EXPECT_TRUE(halvoio::isLoadableSlot(unit, 7));
    // Slot 8 exists in the list of ten but cannot be loaded; the last loadable index is 7.
    EXPECT_FALSE(halvoio::isLoadableSlot(unit, 8));
    EXPECT_FALSE(halvoio::isLoadableSlot(unit, 10));
}

// checkReportsUsable returns an empty string for usable reports and otherwise the reason. The
// other lookups must cope with an empty unit as well, returning a null device, no slots or no
// rate.
TEST(Reports, UnitsWithoutDeviceOrConfigurationAndEmptyStimuliAreUnusable)
{
    halvoio::Unit unit = makeUnit();
    halvoio::StimulusInfo stimuli = makeStimuli();
    EXPECT_EQ(halvoio::checkReportsUsable(unit, stimuli), "the device lists no configuration");
    unit.mutable_devices(0)->add_configurations()->add_samplerates(48000);
    EXPECT_EQ(halvoio::checkReportsUsable(unit, stimuli), "");
    EXPECT_EQ(halvoio::checkReportsUsable(unit, halvoio::StimulusInfo()), "the stimulus information lists no entry");
    halvoio::Unit empty;
    EXPECT_EQ(halvoio::checkReportsUsable(empty, stimuli), "the unit lists no device");
    EXPECT_EQ(halvoio::firstDevice(empty), nullptr);
    // The fallback text replaces only the device name; manufacturer and model stay empty between
    // the separators.
    EXPECT_EQ(halvoio::deviceDescription(empty, "found"), "||found");
    EXPECT_TRUE(halvoio::filterSlots(empty).empty());
    EXPECT_EQ(halvoio::defaultSampleRate(empty, halvoio::StimulusInfo()), std::nullopt);
}

TEST(Reports, TopologyAndStimulusLookUps)
{
    halvoio::TopologyInfo topologies;
    const auto add = [&](const char* name, std::uint32_t rate, const char* info) {
        auto* e = topologies.add_topologies();
        e->set_name(name);
        e->set_samplerate(rate);
        e->set_information(info);
    };
    add("FIR", 48000, "NbrOfFIRTaps=1024");
    add("FIIR", 48000, "first;MinPhase=1");
    // Same name and rate as the entry before, so that the lookup has to prefer the first match.
    add("FIIR", 48000, "second;MinPhase=0");

    struct Case {
        const char* name;
        std::uint32_t rate;
        LookupStatus status;
        const char* info;
    };
    // The name is matched first, with case, and the rate only afterwards. "fir" therefore reports
    // an unsupported topology although its rate is listed, and "FIR" at 44100 reports the rate.
    const Case cases[] = {
        {"FIR", 48000, LookupStatus::ok, "NbrOfFIRTaps=1024"},
        {"FIR", 44100, LookupStatus::samplerateNotSupported, ""},
        {"fir", 48000, LookupStatus::topologyNotSupported, ""},
        {"FIIR", 48000, LookupStatus::ok, "first;MinPhase=1"},
        {"FIIR", 44100, LookupStatus::samplerateNotSupported, ""},
    };
    for (const Case& c : cases) {
        const auto r = halvoio::topologyInformation(topologies, c.name, c.rate);
        EXPECT_EQ(r.status, c.status) << c.name << c.rate;
        EXPECT_EQ(r.information, c.info) << c.name << c.rate;
    }
    halvoio::TopologyInfo onlyFir;
    *onlyFir.add_topologies() = topologies.topologies(0);
    // With no FIIR entry listed, the information is made up from the rate, and here the spelling
    // "fiir" is accepted too. The taps scale from 1000 at 48 kHz and are cut to a whole number:
    // 1000 * 44100 / 48000 = 918.75 gives 918.
    EXPECT_EQ(halvoio::topologyInformation(onlyFir, "fiir", 44100).information, "NbrOfFIRTaps=918;NbrOfIIRSections=30");
    EXPECT_EQ(
        halvoio::topologyInformation(onlyFir, "FIIR", 48000).information, "NbrOfFIRTaps=1000;NbrOfIIRSections=30");

    EXPECT_EQ(halvoio::minPhaseFlag(topologies), 1);
    EXPECT_EQ(halvoio::minPhaseFlag(onlyFir), 0);

    const halvoio::StimulusInfo stimuli = makeStimuli();
    EXPECT_EQ(halvoio::stimulusInformation(stimuli, 0, 44100).information, "sweep44");
    EXPECT_EQ(halvoio::stimulusInformation(stimuli, 1, 44100).status, LookupStatus::samplerateNotSupported);
    // Stimulus 2 has no entry at any rate, which gives failed, whereas stimulus 1 exists at 96000
    // only and reports the rate.
    EXPECT_EQ(halvoio::stimulusInformation(stimuli, 2, 48000).status, LookupStatus::failed);
}

} // namespace
