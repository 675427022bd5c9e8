#pragma once
// Projects for the filter-optimisation tests and benchmark: measured impulse responses per
// position and channel, flat targets, the default device topology and the design rates asked
// for. Header-only so that the benchmark can use it too.

#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "model/HalvoDocument.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace halvo::dsptest {

/** One measurement position: an impulse response per channel. */
using Position = std::vector<std::vector<float>>;

/** A toolbox block holding a copy of values (the receiver takes it over). */
inline float* copyToBlock(const std::vector<float>& values)
{
    auto* block = static_cast<float*>(halvotoolbox::htb_alloc(values.size() * sizeof(float)));
    std::memcpy(block, values.data(), values.size() * sizeof(float));
    return block;
}

/** A small room: direct sound with a resonance, a few reflections and a decaying tail; fixed seed. */
inline std::vector<float> syntheticRoomResponse(unsigned seed, int length, std::uint32_t rate)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
    const int d0 = 200 + static_cast<int>(seed % 7) * 5;
    for (int k = 0; k < 400; ++k)
        x[static_cast<std::size_t>(d0 + k)] += std::exp(-k / 30.0f) * std::cos(0.05f * k) * (k == 0 ? 1.0f : 0.3f);
    for (int r = 0; r < 8; ++r)
        x[static_cast<std::size_t>(d0 + 100 + static_cast<int>(std::abs(g(rng)) * 1500))] += 0.3f * g(rng);
    for (int k = d0 + 300; k < length; ++k)
        x[static_cast<std::size_t>(k)]
            += 0.02f * g(rng) * std::exp(-6.9f * static_cast<float>(k - d0) / (0.3f * static_cast<float>(rate)));
    return x;
}

/** The power spectrum in dB of a response on bins from 0 Hz to half the rate (toolbox); empty on failure. */
inline std::vector<float> spectrumDb(const std::vector<float>& response, std::int32_t bins)
{
    float* out = nullptr;
    if (halvotoolbox::imp2Spectrum(response.data(), static_cast<std::int32_t>(response.size()), &out, bins, true, false)
        != halvotoolbox::OK) {
        halvotoolbox::htb_free(out);
        return {};
    }
    std::vector<float> values(out, out + bins);
    halvotoolbox::htb_free(out);
    return values;
}

/**
 * A project with one measurement per position (ids 0, 1, ...), flat targets from 20 Hz to
 * 20 kHz, the default topology and the design rates; each channel's data is its response at
 * position 0. Spectra are 1 Hz apart. No filters yet.
 */
inline HalvoDocument::Ptr makeOptimisationProject(
    const std::vector<Position>& positions, std::uint32_t rate, const std::vector<std::uint32_t>& designRates)
{
    const auto channels = static_cast<std::uint32_t>(positions.front().size());
    const auto bins = static_cast<std::int32_t>(rate / 2 + 1);
    HalvoDocument::Ptr document(new HalvoDocument());
    document->setNumChannels(channels);
    document->setPlaybackSampleRate(rate);
    document->createDefaultTopology();
    document->setFilterSampleRates(designRates);
    halvotoolbox::targetParamS flat;
    flat.lowLimitHz = 20.0f;
    flat.highLimitHz = 20000.0f;
    flat.tilt_per_oct = 0.0f;
    flat.tgtBreakPoints = {{25.0f, 0.0f}, {18000.0f, 0.0f}};
    for (std::uint32_t m = 0; m < positions.size(); ++m) {
        MultiChannelMeasurement::Ptr measurement(new MultiChannelMeasurement(channels, false));
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto& ir = positions[m][c];
            measurement->setChannel(c,
                new ChannelMeasurement(copyToBlock(ir), static_cast<std::int32_t>(ir.size()), 0, 1.0f,
                    copyToBlock(spectrumDb(ir, bins)), bins, rate));
        }
        document->setMeasurement(measurement, m);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        document->setChannelInfo(c, c, "Ch" + juce::String(c + 1));
        document->setChannelTarget(c, flat);
        const auto& ir = positions.front()[c];
        document->setChannelData(new ChannelData(copyToBlock(ir), static_cast<std::int32_t>(ir.size()),
                                     copyToBlock(spectrumDb(ir, bins)), bins),
            c);
    }
    return document;
}

/** channels channels, positions positions of syntheticRoomResponse (500 ms) at 48 kHz. */
inline HalvoDocument::Ptr syntheticProject(
    std::uint32_t channels, std::uint32_t positions, const std::vector<std::uint32_t>& designRates)
{
    constexpr std::uint32_t rate = 48000;
    std::vector<Position> all(positions);
    for (unsigned m = 0; m < positions; ++m)
        for (unsigned c = 0; c < channels; ++c)
            all[m].push_back(syntheticRoomResponse(10 * c + m + 1, 24000, rate));
    return makeOptimisationProject(all, rate, designRates);
}

/** Two channels, three positions, design rates 48 and 96 kHz. */
inline HalvoDocument::Ptr syntheticTwoChannelProject()
{
    return syntheticProject(2, 3, {48000, 96000});
}

} // namespace halvo::dsptest
