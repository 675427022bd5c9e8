// A device plug-in library for the audio tests, built with clang while the program is built
// with gcc: the device interfaces must work across that boundary (virtual tables, run-time
// type tests, ownership by the library's own entry functions).
//
// Its device keeps what is loaded into its slots, as a processor does, so that a test of the
// whole program sees a filter set it exported lying in the slot it was dropped on.

#if !defined(__clang__)
#error "the test plug-in is built with clang on purpose"
#endif

#include "FakeDevices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace {

using tunvik_io::EResult;

/** One channel of a kept filter set, as the filter file's Channel element states it. */
class KeptFilter : public tunvik_io::Filter {
public:
    std::string name;
    std::uint32_t channelIndex = 0;
    float gainDb = 0.0f;
    float delayMs = 0.0f;

    const char* getName() override { return name.c_str(); }
    const char* getDescription() override { return ""; }
    std::uint32_t getChannelIndex() override { return channelIndex; }
    EResult reservedOp4() override { return tunvik_io::Result_kNotImplemented; }
    EResult reservedOp5() override { return tunvik_io::Result_kNotImplemented; }
    float getGain() override { return gainDb; }
    EResult reservedOp7() override { return tunvik_io::Result_kNotImplemented; }
    EResult reservedOp8() override { return tunvik_io::Result_kNotImplemented; }
    float getDelay() override { return delayMs; }
    void reservedOp10() override { }
};

/** A filter set read from a filter file's text: its Tunvik element and Channel elements. */
class KeptFilterSet : public tunvik_io::FilterSet {
public:
    std::string name;
    std::string technology;
    std::vector<std::unique_ptr<KeptFilter>> filters;

    const char* getName() override { return name.c_str(); }
    const char* getTechnology() override { return technology.c_str(); }
    bool getFilter(std::uint32_t index, tunvik_io::Filter** out) override
    {
        if (index >= filters.size())
            return false;
        if (out != nullptr)
            *out = filters[index].get();
        return true;
    }
};

/** The five predefined XML entities replaced; any other '&' stays as it is. */
std::string decodeEntities(std::string_view raw)
{
    static constexpr std::pair<std::string_view, char> entities[] {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string decoded;
    while (!raw.empty()) {
        const auto found = std::find_if(std::begin(entities), std::end(entities),
            [raw](const auto& entity) { return raw.starts_with(entity.first); });
        if (found != std::end(entities)) {
            decoded += found->second;
            raw.remove_prefix(found->first.size());
        } else {
            decoded += raw.front();
            raw.remove_prefix(1);
        }
    }
    return decoded;
}

/** A tag: its element name and, for a start tag, its attributes (values decoded). */
struct Tag {
    std::string_view name;
    bool isEnd = false; // </name>
    bool isEmpty = false; // <name/>: the element ends here
    std::vector<std::pair<std::string_view, std::string>> attributes;

    std::optional<std::string> attribute(std::string_view key) const
    {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return v;
        return std::nullopt;
    }
};

/**
 * Reads the tags of a filter file one after the other: just enough of XML for the attributes
 * of its elements (declarations, comments and character data are skipped). Not a validator.
 */
class TagReader {
public:
    explicit TagReader(std::string_view text_) : text(text_) { }

    /** The next start or end tag; none at the end of the text or at a tag broken off. */
    std::optional<Tag> next()
    {
        for (;;) {
            const auto open = text.find('<');
            if (open == std::string_view::npos)
                return std::nullopt;
            text.remove_prefix(open);
            if (skip("<!--", "-->") || skip("<![CDATA[", "]]>") || skip("<?", "?>") || skip("<!", ">"))
                continue;
            return readTag();
        }
    }

private:
    std::string_view text;

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool endsName(char c) { return isSpace(c) || c == '>' || c == '/' || c == '='; }

    /** Passes over a construct from opening to closing; false when text does not start with it. */
    bool skip(std::string_view opening, std::string_view closing)
    {
        if (!text.starts_with(opening))
            return false;
        const auto end = text.find(closing, opening.size());
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + closing.size());
        return true;
    }

    void skipSpace()
    {
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
    }

    std::string_view readName()
    {
        std::size_t n = 0;
        while (n < text.size() && !endsName(text[n]))
            ++n;
        const auto name = text.substr(0, n);
        text.remove_prefix(n);
        return name;
    }

    std::optional<Tag> readTag()
    {
        text.remove_prefix(1); // '<'
        Tag tag;
        tag.isEnd = text.starts_with('/');
        if (tag.isEnd)
            text.remove_prefix(1);
        tag.name = readName();
        for (;;) {
            skipSpace();
            if (text.empty())
                return std::nullopt;
            if (text.starts_with('>') || text.starts_with("/>")) {
                tag.isEmpty = text.front() == '/';
                text.remove_prefix(tag.isEmpty ? 2 : 1);
                return tag;
            }
            const auto key = readName();
            skipSpace();
            if (key.empty() || !text.starts_with('='))
                return std::nullopt;
            text.remove_prefix(1);
            skipSpace();
            if (text.empty() || (text.front() != '"' && text.front() != '\''))
                return std::nullopt;
            const auto end = text.find(text.front(), 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            tag.attributes.emplace_back(key, decodeEntities(text.substr(1, end - 1)));
            text.remove_prefix(end + 1);
        }
    }
};

template <typename Number> std::optional<Number> parseNumber(const std::optional<std::string>& value)
{
    Number number {};
    if (!value)
        return std::nullopt;
    const char* end = value->data() + value->size();
    const auto [at, error] = std::from_chars(value->data(), end, number);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return number;
}

/**
 * The filter set of a filter file's text: Result_kFailed without a Tunvik element,
 * Result_kParsingFailed for a Channel whose Number is not a channel number from 1 or whose gain
 * or delay is not a number.
 */
EResult readFilterSet(std::string_view text, std::unique_ptr<KeptFilterSet>& out)
{
    TagReader reader(text);
    std::optional<Tag> tag;
    while ((tag = reader.next()) && (tag->isEnd || tag->name != "Tunvik")) { }
    if (!tag)
        return tunvik_io::Result_kFailed;
    const bool hasChannels = !tag->isEmpty;
    auto set = std::make_unique<KeptFilterSet>();
    set->name = tag->attribute("ProjectName").value_or("");
    set->technology = tag->attribute("Technology").value_or("");
    while (hasChannels && (tag = reader.next()) && !(tag->isEnd && tag->name == "Tunvik")) {
        if (tag->isEnd || tag->name != "Channel")
            continue;
        const auto number = parseNumber<std::uint32_t>(tag->attribute("Number"));
        const auto gainDb = parseNumber<float>(tag->attribute("GaindB").value_or("0"));
        const auto delayMs = parseNumber<float>(tag->attribute("Delayms").value_or("0"));
        if (!number || *number == 0 || !gainDb || !delayMs)
            return tunvik_io::Result_kParsingFailed;
        auto& filter = *set->filters.emplace_back(std::make_unique<KeptFilter>());
        filter.name = tag->attribute("Name").value_or("");
        filter.channelIndex = *number - 1; // the file counts channels from 1
        filter.gainDb = *gainDb;
        filter.delayMs = *delayMs;
    }
    out = std::move(set);
    return tunvik_io::Result_kOk;
}

/**
 * A fake device whose slots keep the filter sets loaded into them, like a processor: a slot
 * holds a list of sets, a load appends one and refuses with Result_kChannelOverlap when the
 * slot already holds a set for one of its channels (the export job then discards the slot's
 * sets and loads again). A discard removes the one set. The device owns its sets.
 */
class KeepingDevice : public halvo::fakes::FakeDevice {
public:
    using FakeDevice::FakeDevice;

    bool getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out) override
    {
        if (out == nullptr || slot >= slots.size() || index >= slots[slot].size())
            return false;
        *out = slots[slot][index].get();
        return true;
    }
    EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t length) override
    {
        return keep(slot, text, log.plainLoads, [&] { return FakeDevice::loadFilter(slot, text, length); });
    }
    EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, tunvik_io::IProgressCallback* progress) override
    {
        return keep(slot, text, log.progressLoads,
            [&] { return FakeDevice::loadFilterWithProgress(slot, text, length, progress); });
    }
    bool discardFilter(tunvik_io::FilterSet* set) override { return discardFilterWithProgress(set, nullptr); }
    /** Reports "discarding '<name>' from slot <slot>" and progress 0.5 and 1 for a set it holds. */
    bool discardFilterWithProgress(tunvik_io::FilterSet* set, tunvik_io::IProgressCallback* progress) override
    {
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            auto& sets = slots[slot];
            const auto at
                = std::find_if(sets.begin(), sets.end(), [set](const auto& held) { return held.get() == set; });
            if (at == sets.end())
                continue;
            if (progress != nullptr) {
                const std::string status = "discarding '" + (*at)->name + "' from slot " + std::to_string(slot);
                progress->setStatusText(status.c_str(), static_cast<std::uint32_t>(status.size()));
                progress->setProgress(0.5f);
            }
            sets.erase(at);
            if (progress != nullptr)
                progress->setProgress(1.0f);
            return true;
        }
        return false;
    }

private:
    std::array<std::vector<std::unique_ptr<KeptFilterSet>>, 2> slots;

    /**
     * Reads the set before the fake's own load runs (which counts the call, checks slot and
     * text and reports progress), so a refused text reports nothing; a load the fake accepts
     * appends the set.
     */
    template <typename Load> EResult keep(std::uint32_t slot, const char* text, int& calls, Load load)
    {
        if (slot >= getNumFilterSlots() || slot >= slots.size() || text == nullptr)
            return load();
        std::unique_ptr<KeptFilterSet> set;
        EResult result = readFilterSet(text, set);
        if (result == tunvik_io::Result_kOk && overlaps(slots[slot], *set))
            result = tunvik_io::Result_kChannelOverlap;
        if (result != tunvik_io::Result_kOk) {
            ++calls;
            return result;
        }
        result = load();
        if (result == tunvik_io::Result_kOk)
            slots[slot].push_back(std::move(set));
        return result;
    }

    static bool overlaps(const std::vector<std::unique_ptr<KeptFilterSet>>& held, const KeptFilterSet& set)
    {
        for (const auto& other : held)
            for (const auto& a : other->filters)
                for (const auto& b : set.filters)
                    if (a->channelIndex == b->channelIndex)
                        return true;
        return false;
    }
};

/** The fake plug-in, listing devices that keep their filter sets. */
class KeepingPlugin : public halvo::fakes::FakePlugin {
public:
    using FakePlugin::FakePlugin;

    bool scanForDevices() override
    {
        ++scans;
        devices.clear();
        for (const auto& spec : specs)
            devices.push_back(std::make_unique<KeepingDevice>(spec));
        return true;
    }
};

halvo::fakes::FakePlugin* makePlugin()
{
    halvo::fakes::FakeDeviceSpec spec;
    spec.description = "VESKO|Clang device|Lab";
    spec.capabilities = tunvik_io::Capability_kStimulusBuffer | tunvik_io::Capability_kFilterSlots;
    auto* plugin = new KeepingPlugin("Clang test plug-in", {spec});
    plugin->buildDate = "clang " __clang_version__;
    return plugin;
}

} // namespace

/** The plug-in object for a device interface version: 5 and 4 are offered, others not. */
extern "C" __attribute__((visibility("default"))) tunvik_io::Plugin* GetVersionedPluginObject(std::uint32_t version)
{
    return version == 5 || version == 4 ? makePlugin() : nullptr;
}

/** Takes back an object of GetVersionedPluginObject. */
extern "C" __attribute__((visibility("default"))) void ReleaseVersionedPluginObject(tunvik_io::Plugin* plugin)
{
    delete plugin;
}
