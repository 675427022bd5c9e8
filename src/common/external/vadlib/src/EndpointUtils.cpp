/*
 * Reads and writes text properties of PulseAudio sinks and sources, and turns loudspeaker names
 * into channel positions. A property access builds a PropertyRead, which carries the request, its
 * callbacks and the result through runPulseQuery; the public functions then sort out no answer, no
 * endpoint and no value. Writing a description chains three queries: find the side, rename, read
 * back. The speaker lookup is separate and works from a table built once. The version and
 * default-device functions answer from constants without asking the system.
 */
#include "vadlib/EndpointUtils.h"

#include "utils/Utf8Text.h"
#include "vadlib/PulseQuery.h"
#include "vadlib/WaveFormat.h"

#include <juce_core/juce_core.h>
#include <pulse/ext-device-manager.h>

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

// Orders the speaker table by lower-cased characters, so "LFE" and "lfe" are the same key. Both
// sides must be folded in the same way, or the map's ordering would break and lookups could miss
// entries.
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
        // With an equal common part the shorter name sorts first: "Left" comes before "LeftBack"
        // and stays a different key.
        return a.size() < b.size();
    }
};

// The lookup works with the group, the mask of all positions a name stands for; bit is the name's
// own position within it.
struct SpeakerEntry {
    std::uint32_t bit;
    std::uint32_t group;
};

using SpeakerTable = std::map<std::wstring, SpeakerEntry, CaseInsensitiveLess>;

// Names that differ only in letter case share one entry, and the later assignment wins.
SpeakerTable buildSpeakerTable()
{
    SpeakerTable table;
    // Series order, which is not ascending bit order: "3" and "filter_2" both mean 0x10, while "5"
    // and "filter_4" mean 0x4. Reordering this array would change the meaning of the numbered
    // names.
    constexpr std::array<std::uint32_t, 8> seriesBits {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};
    for (std::size_t i = 0; i < seriesBits.size(); ++i) {
        // The group equals the single bit, so a numbered name selects one position, unlike "Left",
        // which brings in its whole pair.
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

// A result of 0 means no layout is known; it shares no bit with a group, so the caller's mask then
// stays 0.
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

std::string toUtf8(const std::wstring& text)
{
    // The conversion goes through a null-terminated pointer, so text after an embedded null
    // character is dropped.
    return juce::String(text.c_str()).toStdString();
}

std::wstring fromUtf8(const std::string& text)
{
    // The wide pointer belongs to the converted string, so its text is copied into the result
    // within this same expression.
    return halvo::lenientUtf8ToString(text).toWideCharPointer();
}

/** One property read: the endpoint by name on one side, or the sink first and then the source. */
struct PropertyRead {
    PropertyRead(std::string endpoint, std::string property, bool sink, bool source)
        : name(std::move(endpoint)), key(std::move(property)), trySink(sink), trySource(source)
    {
    }

    // These strings and the object itself are handed to asynchronous callbacks, so a PropertyRead
    // must stay at its address until run() returns.
    std::string name;
    std::string key;
    bool trySink;
    bool trySource;
    PulseQuery* query = nullptr;
    // Kept apart from hasValue so that an endpoint lacking the property can be told from a missing
    // endpoint.
    bool found = false;
    bool hasValue = false;
    std::string value;
    bool capture = false; // the side it was found on

    template <typename Info> void take(const Info* info, bool onCaptureSide)
    {
        found = true;
        capture = onCaptureSide;
        // The text is copied because PulseAudio's info is valid only during the callback. A
        // property that is present but empty still sets hasValue.
        if (const char* text = info->proplist ? pa_proplist_gets(info->proplist, key.c_str()) : nullptr) {
            hasValue = true;
            value = text;
        }
    }

    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* data)
    {
        auto* self = static_cast<PropertyRead*>(data);
        // A match arrives as one call with eol 0, followed by an end call. The query is not marked
        // done here, because that later call still uses this object.
        if (eol == 0 && info) {
            self->take(info, false);
            return;
        }
        // End of the list, or no sink of that name (an error end): the source side next.
        if (!self->found && self->trySource)
            self->askSource(context);
        else
            self->query->done = true;
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* self = static_cast<PropertyRead*>(data);
        // An error end, such as an unknown name, counts as done and not as failed: the server did
        // answer, and found stays false to say there is no such endpoint.
        if (eol == 0 && info)
            self->take(info, true);
        else
            self->query->done = true;
    }

    void askSource(pa_context* context)
    {
        if (!sent(pa_context_get_source_info_by_name(context, name.c_str(), &onSource, this)))
            query->failed = true;
    }

    void start(pa_context* context, PulseQuery& q)
    {
        query = &q;
        // A sink of the given name wins over a source, since onSink moves on to the source side
        // only when nothing was found.
        if (trySink) {
            if (!sent(pa_context_get_sink_info_by_name(context, name.c_str(), &onSink, this)))
                q.failed = true;
        } else {
            askSource(context);
        }
    }

    /** Runs the read; false when no server answered. */
    bool run()
    {
        return runPulseQuery([this](pa_context* context, PulseQuery& q) { start(context, q); });
    }
};

} // namespace

std::wstring getEndpointStringProperty(const std::wstring& key, const std::wstring& endpointId)
{
    PropertyRead read {toUtf8(endpointId), toUtf8(key), true, true};
    // The order matters: an empty name or key ends here without contacting the server, and
    // hasValue means something only after run().
    if (read.name.empty() || read.key.empty() || !read.run() || !read.hasValue)
        return {};
    return fromUtf8(read.value);
}

bool setEndpointStringProperty(const std::wstring& key, const std::wstring& endpointId, const std::wstring& value)
{
    // The empty check is made on the converted text, because that is what would be sent and later
    // compared.
    const std::string text = toUtf8(value);
    if (toUtf8(key) != PA_PROP_DEVICE_DESCRIPTION || text.empty())
        return false;
    // This first read serves to learn the side. The current description does not matter, so found
    // is tested and not hasValue.
    PropertyRead where {toUtf8(endpointId), PA_PROP_DEVICE_DESCRIPTION, true, true};
    if (where.name.empty() || !where.run() || !where.found)
        return false;
    // Holds the strings and the outcome for the callback. It is a local of this function, so it
    // outlives the query that points to it.
    struct Rename {
        std::string device;
        std::string description;
        PulseQuery* query;
        bool accepted;
    } rename {(where.capture ? "source:" : "sink:") + where.name, text, nullptr, false};
    const bool answered = runPulseQuery([&rename](pa_context* context, PulseQuery& query) {
        rename.query = &query;
        // The callback is a C function pointer, so the lambda captures nothing and gets its state
        // through the data argument.
        const bool asked = sent(pa_ext_device_manager_set_device_description(
            context, rename.device.c_str(), rename.description.c_str(),
            [](pa_context*, int success, void* data) {
                auto* self = static_cast<Rename*>(data);
                // A refusal also completes the query; it is told from success by accepted, not by
                // the result of runPulseQuery.
                self->accepted = success != 0;
                self->query->done = true;
            },
            &rename));
        if (!asked)
            query.failed = true;
    });
    if (!answered || !rename.accepted)
        return false;
    // The module answers success also when it kept the name to itself: read it back.
    PropertyRead check {where.name, PA_PROP_DEVICE_DESCRIPTION, !where.capture, where.capture};
    // The read-back asks only the side that was renamed, and compares UTF-8 with UTF-8, so no
    // further conversion can make equal names differ.
    return check.run() && check.hasValue && check.value == text;
}

int getDeviceProperty(const EndpointDevice& device, const std::wstring& key, std::wstring& value)
{
    // Exactly one side is asked, so a sink's name looked up with capture true gives
    // kPropertyNoEndpoint.
    PropertyRead read {device.name, toUtf8(key), !device.capture, device.capture};
    // The checks go from the widest failure to the narrowest, and value is left untouched on each
    // of them.
    if (!read.run())
        return kPropertyNoServer;
    if (!read.found)
        return kPropertyNoEndpoint;
    if (!read.hasValue)
        return kPropertyNoValue;
    value = fromUtf8(read.value);
    return kPropertyOk;
}

std::size_t waveFormatSize(const WaveFormatEx& format)
{
    // For PCM the extra size is ignored, as the format defines no extra bytes. Another tag with
    // extraSize 22 gives the structure's size plus 22.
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
    // The test for b != 0 ends the loop if the shift ever runs past bit 31, where b <= group alone
    // would stay true.
    for (std::uint32_t b = 1; b != 0 && b <= group; b <<= 1) {
        // A position is the number of layout bits below b. "BackLeft" in 4 channels has group 0x30
        // and layout 0x33: 0x10 has two bits below it and gives 0x4, 0x20 has three and gives 0x8,
        // so the result is 0xC. In 6 channels the same name gives 0x30, in stereo 0.
        if ((group & b) && (layout & b))
            result |= 1u << std::popcount(layout & (b - 1));
    }
    return result;
}

bool isWindowsVersionAtLeast(int kind)
{
    // The minor number counts only when the major numbers are equal, so 10.0 passes kind 2
    // although its minor number is 0.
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
