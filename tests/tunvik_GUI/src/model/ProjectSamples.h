/*
 * Fills a HalvoDocument through its setters, with a ProjectSize setting how much data goes in.
 * populateProject writes the document-wide settings first, then the measurements, the
 * channel-strip state and finally the data, filters, target and information of each channel. The
 * helpers draw from one generator passed by reference, so the order of calls decides the values.
 * makeResponse and makeFiir return raw pointers that are handed on to the document's objects and
 * not released here.
 */
#pragma once
// A fully populated project for the archive tests and the archive benchmark: channels,
// measurements with long responses, channel data, filters at three rates with FIIR filters,
// targets, channel information, topology, channel-strip state and groups. Deterministic
// (fixed seed). Header-only so that the benchmark can use it too.

#include "dsptoolbox/primitives/htb_alloc.h"
#include "dsptoolbox/runtime/fiir.h"
#include "model/HalvoDocument.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace halvo::archivetest {

struct ProjectSize {
    std::uint32_t channels = 8;
    std::uint32_t measurements = 9;
    std::int32_t responseLength = 24000; // samples of every impulse response
    std::int32_t spectrumLength = 4097; // per channel measurement
    std::int32_t averagedSpectrumLength = 24001; // per channel: 0 … 24 kHz in 1 Hz steps
    // One response of each FIIR pair gets one value more than this: 1025 and 1024 by default.
    std::int32_t fiirResponseLength = 1024;
    // The time-correction FIR gets half of this length, the minimum-phase and mixed-phase FIRs the
    // full length.
    std::int32_t firLength = 4096; // correction FIRs at every filter rate
    std::uint32_t fiirTaps = 512;
    std::uint32_t fiirSections = 30;
};

/** The full project of the tests and the benchmark; smaller where sanitizers slow the tests down. */
inline ProjectSize defaultProjectSize()
{
    ProjectSize size;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Three measurements still include index 1, so the channel without a result stays covered.
    size.measurements = 3;
    size.responseLength = 2400;
    size.firLength = 512;
#endif
    return size;
}

/** A project with every kind of content but only a few values in each vector (a few KiB of text). */
inline ProjectSize tinyProjectSize()
{
    ProjectSize size;
    // With two channels, the branches in populateProject tied to channels 2, 4, 5, 6 and 7 are not
    // reached.
    size.channels = 2;
    size.measurements = 2;
    size.responseLength = 64;
    size.spectrumLength = 33;
    size.firLength = 32;
    size.fiirTaps = 8;
    // The minimum-phase FIIR gets a third of the sections in integer division, here 2 / 3 = 0, so
    // it consists of its 4 taps alone.
    size.fiirSections = 2;
    size.averagedSpectrumLength = 65;
    size.fiirResponseLength = 16;
    return size;
}

/** Decaying noise: an impulse response's shape, every float distinct. */
inline float* makeResponse(std::mt19937& random, std::int32_t length)
{
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The length is widened before the multiplication, so the byte count is computed in 64 bits.
    // The length must not be negative, as it would turn into a huge size.
    auto* block = static_cast<float*>(halvotoolbox::htb_alloc(static_cast<std::uint64_t>(length) * sizeof(float)));
    // The noise falls by a factor e every 0.1 * length + 1 samples. For 24000 samples that is
    // 2401, which leaves about e^-10 at the end. The added 1 keeps the divisor from reaching zero
    // for short blocks.
    for (std::int32_t i = 0; i < length; ++i)
        block[i] = noise(random) * std::exp(-static_cast<float>(i) / (0.1f * static_cast<float>(length) + 1.0f));
    return block;
}

inline void fillVector(std::mt19937& random, halvotoolbox::Vector<float>& vector, std::int32_t length)
{
    vector.setData(makeResponse(random, length), length);
}

inline halvotoolbox::Fiir* makeFiir(std::mt19937& random, std::uint32_t taps, std::uint32_t sections)
{
    std::uniform_real_distribution<float> coefficient(-0.4f, 0.4f);
    std::vector<float> tapValues(taps);
    for (auto& t : tapValues)
        t = coefficient(random);
    halvotoolbox::Fiir* filter = nullptr;
    halvotoolbox::fiir_create(0, &filter);
    halvotoolbox::fiir_setFir(filter, tapValues.data(), taps);
    for (std::uint32_t s = 0; s < sections; ++s) {
        // A braced list is evaluated from left to right, so the three draws happen in a fixed
        // order. The second value stays within 0.1 of zero, the first and last within 0.4.
        const float section[4] = {coefficient(random), 0.25f * coefficient(random), 1.0f, coefficient(random)};
        halvotoolbox::fiir_addBq(filter, section);
    }
    // Cooking comes last, once the taps and all sections are in place.
    halvotoolbox::fiir_cook(filter);
    return filter;
}

/**
 * Builds the project into document (a new one). Playback at 48 kHz with averaged spectra of
 * 24001 values, so that the post-load repair finds nothing to change (1 Hz resolution).
 */
inline void populateProject(HalvoDocument& document, const ProjectSize& size = defaultProjectSize())
{
    // Adding, removing or moving a draw changes the values that follow it. The standard leaves the
    // algorithms of the distributions to the library, so compare against a project built in the
    // same run, not against stored numbers.
    std::mt19937 random(20240611);
    const std::vector<std::uint32_t> filterRates {44100, 48000, 96000};

    document.setTitle("Living room & den");
    document.setNumChannels(size.channels);
    // Tied to averagedSpectrumLength: half of 48000 is 24000, and with the value at 0 Hz that
    // makes 24001. Change both together.
    document.setPlaybackSampleRate(48000);
    document.setCaptureSampleRate(48000);
    document.setRecordChannel(2);
    document.setRoomType(3);
    document.setCustomSystem(true);
    document.setGainDelayInFilter(true);
    // Holds all five characters that XML has predefined entities for, so escaping and unescaping
    // must both work for the name to survive.
    document.setPlaybackDeviceName("Processor <front> \"A\" & 'B'");
    // Multi-byte characters need fromUTF8, because the plain char constructor of juce::String is
    // meant for ASCII.
    document.setRecordDeviceName(juce::String::fromUTF8("USB mic \xc3\xa9\xe2\x82\xac"));
    document.setFilterSampleRates(filterRates);
    // The last id is the largest unsigned 32-bit value and would become -1 if it passed through a
    // signed 32-bit integer.
    document.setDeletedMicIds({7, 3, 4294967295u});
    std::vector<halvotoolbox::targetBreakPointS> micPoints;
    // Frequencies grow by a factor of 1.2 from 10 to about 12250, while the second value cycles
    // from -0.3 to 0.3 every seven points.
    for (int i = 0; i < 40; ++i)
        micPoints.push_back({10.0f * std::pow(1.2f, static_cast<float>(i)), 0.1f * static_cast<float>(i % 7) - 0.3f});
    document.setMicCalibration(micPoints, juce::File("/home/user/Mic Calibration/mic 1234.txt"));
    document.createDefaultTopology();
    document.updateFilterCreationTime();

    for (std::uint32_t id = 0; id < size.measurements; ++id) {
        MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(size.channels, id % 2 == 1));
        auto& stimulus = measurement->getStimulusParameters();
        stimulus.start = 10.0 + id;
        stimulus.end = 22000.0 - id;
        // A third has no finite binary or decimal form, so this comes back unchanged only if the
        // text carries enough digits for a double.
        stimulus.fadeOutWinStartHzFromEnd = 1000.0 / 3.0;
        stimulus.length = 262144;
        stimulus.silence = 48000;
        stimulus.iterations = 2;
        stimulus.totalNbrOfSweeps = 16;
        stimulus.rampStartFreq = 20.0;
        stimulus.rampEndFreq = 200.0;
        stimulus.rampFinalAmplitude = 0.7071067811865476;
        measurement->waveform.assign(nullptr, 1024);
        for (std::uint32_t channel = 0; channel < size.channels; ++channel) {
            // Here id is the loop index, so this is the measurement stored under 11. It takes at
            // least seven channels to get here.
            if (id == 1 && channel == 6) {
                measurement->setChannel(channel, nullptr); // a channel without a result
                continue;
            }
            // The third argument is cast to signed before 5 is subtracted, which gives -5 and -2
            // for channels 0 and 1 and 16 for channel 7.
            auto* result = new ChannelMeasurement(makeResponse(random, size.responseLength), size.responseLength,
                static_cast<std::int32_t>(channel * 3) - 5, 0.5f + 0.01f * static_cast<float>(channel),
                makeResponse(random, size.spectrumLength), size.spectrumLength, 48000);
            if (channel % 3 == 0)
                result->setQVData(makeResponse(random, 64), 64, makeResponse(random, 33), 33);
            measurement->setChannel(channel, result);
        }
        // The stored ids are 1, 11, 21 and so on, so code that confuses an id with an index does
        // not find its measurement.
        document.setMeasurement(measurement, id * 10 + 1);
    }

    ChannelsContainerConfig strip;
    strip.filterConfig.AVG_BEFORE = 1;
    strip.filterConfig.TARGET = 0;
    strip.filterConfig.ZOOMED = true;
    strip.filterConfig.zoomHistory = {{20.0f, -30.0f, 20000.0f, 10.0f}, {100.0f, -12.5f, 1000.0f, 6.25f}};
    strip.impulseConfig.IMPULSE_VIEW = true;
    strip.activeGroupId = 2;
    // The groups are fixed for the default eight channels and do not follow size.channels. Each of
    // the channels 0 to 7 is in exactly one group.
    strip.groups = {{0, {0, 1}}, {1, {4, 5}}, {2, {2, 3, 6, 7}}};
    document.setChannelsContainerConfig(strip);

    for (std::uint32_t channel = 0; channel < size.channels; ++channel) {
        const std::int32_t spectrum = size.averagedSpectrumLength;
        auto* data = new ChannelData(
            makeResponse(random, size.responseLength), size.responseLength, makeResponse(random, spectrum), spectrum);
        data->setCorrection(1.25f + static_cast<float>(channel), -0.5f * static_cast<float>(channel));
        data->setOverride(0.1f, -3.0f);
        if (channel == 2)
            data->setQVData(makeResponse(random, 1000), 1000, makeResponse(random, 2049), 2049);
        document.setChannelData(data, channel);

        // The filters are changed in place and not set back into the document.
        auto filters = document.getChannelFilters(channel);
        for (const auto rate : filterRates) {
            // This vector is refilled for the second FIR and destroyed at the end of each pass, so
            // the setters must not keep its address.
            halvotoolbox::Vector<float> taps;
            fillVector(random, taps, size.firLength / 2);
            filters->setTimeCorrFir(rate, &taps);
            fillVector(random, taps, size.firLength);
            filters->setMinPhaseFir(rate, &taps);
            filters->setMixedPhaseFir(rate, makeResponse(random, size.firLength), size.firLength);
            filters->setMixedPhaseFiirResponses(rate, makeResponse(random, size.fiirResponseLength + 1),
                size.fiirResponseLength + 1, makeResponse(random, size.fiirResponseLength), size.fiirResponseLength);
            filters->setMixedPhaseFiir(rate, makeFiir(random, size.fiirTaps, size.fiirSections));
            // Channel 1 has no minimum-phase FIIR at any rate, which covers an absent filter
            // beside a present one.
            if (channel != 1)
                filters->setMinPhaseFiir(rate, makeFiir(random, size.fiirTaps / 2, size.fiirSections / 3));
        }
        filters->setValid(channel != 4);
        // Must stay a reference; the assignments below would otherwise fill a copy.
        auto& server = filters->getServerInputData();
        server.desiredSampleRates = {44100, 48000, 96000};
        server.excessPhaseZeros = {{0.125, 0.95}, {-0.5, 1.0 / 3.0}};
        server.reverseSign = channel % 2 == 1;
        server.sampleRate = 48000;
        server.filterLengthMs = 85.0f;
        server.winLengthMs = 5.5f;
        server.magnDistThreshold = 0.3f;
        server.isValid = true;

        halvotoolbox::targetParamS target;
        target.tgtBreakPoints = {{100.0f, 2.0f}, {1000.0f, 0.0f}, {8000.0f, -1.5f}};
        target.auxBreakPoints = target.tgtBreakPoints; // not archived
        target.tilt_per_oct = -0.75f;
        target.specStartMode = 1;
        target.specEndMode = 2;
        target.HPSlopeOn = true;
        // Differs per channel, from 40 to 47 with eight channels, so targets that get swapped can
        // be told apart.
        target.f_HP = 40.0f + static_cast<float>(channel);
        target.f_LP = 18000.0f;
        target.HPorder = 4;
        target.LPorder = 2;
        target.type_LP = 1;
        target.type_HP = 2;
        target.lowLimitHz = 20.0f;
        target.highLimitHz = 20000.0f;
        document.setChannelTarget(channel, target);

        // The second argument is one above the channel index, so the two cannot be mistaken for
        // each other.
        document.setChannelInfo(channel, channel + 1, "Speaker " + juce::String(channel));
        document.setChannelAttenuation(channel, 0.5f * static_cast<float>(channel));
        document.setSubwoofer(channel, channel == 7);
        document.setNoEq(channel, channel == 5);
    }
}

} // namespace halvo::archivetest
