#include "vadlib/EndpointUtils.h"

#include "vadlib/WaveFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cwctype>
#include <map>
#include <utility>

namespace halvo::vad {
namespace {

// The version this platform answers with: a current system, so the legacy paths never run.
constexpr std::uint32_t kMajorVersion = 10;
constexpr std::uint32_t kMinorVersion = 0;

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = std::towlower(static_cast<std::wint_t>(a[i]));
            const auto cb = std::towlower(static_cast<std::wint_t>(b[i]));
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    }
};

struct SpeakerEntry {
    std::uint32_t bit;
    std::uint32_t group;
};

using SpeakerTable = std::map<std::wstring, SpeakerEntry, CaseInsensitiveLess>;

SpeakerTable buildSpeakerTable()
{
    SpeakerTable table;
    constexpr std::array<std::uint32_t, 8> seriesBits {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};
    for (std::size_t i = 0; i < seriesBits.size(); ++i) {
        table[std::to_wstring(i + 1)] = {seriesBits[i], seriesBits[i]};
        table[L"filter_" + std::to_wstring(i)] = {seriesBits[i], seriesBits[i]};
    }
    const std::pair<const wchar_t*, SpeakerEntry> named[] = {
        {L"Left", {0x1, 0x3}},
        {L"Right", {0x2, 0x3}},
        {L"FrontLeft", {0x1, 0x3}},
        {L"FrontRight", {0x2, 0x3}},
        {L"LeftFront", {0x1, 0x3}},
        {L"RightFront", {0x2, 0x3}},
        {L"FrontCenter", {0x4, 0x4}},
        {L"Front Center", {0x4, 0x4}},
        {L"Center", {0x4, 0x4}},
        {L"LFE", {0x8, 0x8}},
        {L"LowFrequency", {0x8, 0x8}},
        {L"BackLeft", {0x10, 0x30}},
        {L"BackRight", {0x20, 0x30}},
        {L"LeftBack", {0x10, 0x30}},
        {L"RightBack", {0x20, 0x30}},
        {L"FrontLeftOfCenter", {0x40, 0xC0}},
        {L"FrontRightOfCenter", {0x80, 0xC0}},
        {L"SideLeft", {0x200, 0x600}},
        {L"SideRight", {0x400, 0x600}},
        {L"Front Left", {0x1, 0x3}},
        {L"Front Right", {0x2, 0x3}},
        {L"Back Left", {0x10, 0x30}},
        {L"Back Right", {0x20, 0x30}},
        {L"Surround Left", {0x200, 0x600}},
        {L"Surround Right", {0x400, 0x600}},
    };
    for (const auto& [name, entry] : named)
        table[name] = entry;
    return table;
}

std::uint32_t layoutOf(std::uint32_t channels)
{
    switch (channels) {
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0xFF;
    default:
        return 0;
    }
}

} // namespace

std::size_t waveFormatSize(const WaveFormatEx& format)
{
    if (format.formatTag == kWaveFormatPcm)
        return sizeof(WaveFormatEx);
    return sizeof(WaveFormatEx) + format.extraSize;
}

std::uint32_t speakerNameToChannelMask(const std::wstring& name, std::uint32_t channels)
{
    // Built once, on first use; a function-local static is initialised thread-safely.
    static const SpeakerTable table = buildSpeakerTable();
    const auto found = table.find(name);
    if (found == table.end())
        return 0;
    const std::uint32_t group = found->second.group;
    const std::uint32_t layout = layoutOf(channels);
    std::uint32_t result = 0;
    for (std::uint32_t b = 1; b != 0 && b <= group; b <<= 1) {
        if ((group & b) && (layout & b))
            result |= 1u << std::popcount(layout & (b - 1));
    }
    return result;
}

bool isWindowsVersionAtLeast(int kind)
{
    switch (kind) {
    case 0:
        return kMajorVersion > 5 || (kMajorVersion == 5 && kMinorVersion > 0);
    case 1:
        return kMajorVersion > 5;
    case 2:
        return kMajorVersion > 6 || (kMajorVersion == 6 && kMinorVersion > 0);
    default:
        return false;
    }
}

bool isDefaultPlaybackDevice(const std::wstring& /*name*/)
{
    // Only systems before 6.0 keep a legacy default device; a current one answers false.
    return false;
}

bool setDefaultPlaybackDevice(const std::wstring& /*name*/)
{
    return false;
}

} // namespace halvo::vad
