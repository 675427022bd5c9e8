#include "view/pages/ChannelLayoutRules.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace channellayout {

namespace {

using halvo::audio::OutputChannelInfo;

/** Device group id -> its channels, and the subwoofer count. */
std::map<std::int32_t, ChannelSet> deviceGroups(
    const std::vector<OutputChannelInfo>& outputs, std::uint32_t& subwoofers)
{
    std::map<std::int32_t, ChannelSet> groups;
    subwoofers = 0;
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        if (outputs[j].groupId >= 0)
            groups[outputs[j].groupId].insert(static_cast<std::uint32_t>(j));
        if (outputs[j].subwoofer)
            ++subwoofers;
    }
    return groups;
}

std::vector<ChannelSet> inKeyOrder(const std::map<std::int32_t, ChannelSet>& groups)
{
    std::vector<ChannelSet> sets;
    for (const auto& [id, set] : groups)
        sets.push_back(set);
    return sets;
}

/**
 * The channels of each lower-case name, ascending, with a cursor past those already used.
 * Pairing walks the channels in order and uses each one at its turn at the latest, so every
 * channel before the current one is used: the first unused channel of a name is the first
 * later one, and the cursors only move forward. A lookup is amortised constant time, where a
 * scan of the later channels for each channel took quadratic time (a million channels froze
 * the message thread for minutes).
 */
class ChannelsByName {
public:
    explicit ChannelsByName(const std::vector<juce::String>& lowerNames)
    {
        byName.reserve(lowerNames.size());
        for (std::size_t i = 0; i < lowerNames.size(); ++i)
            byName[lowerNames[i]].channels.push_back(i);
    }

    /** The first unused channel named name; -1 when none. */
    int firstUnused(const juce::String& name, const std::vector<bool>& used)
    {
        const auto it = byName.find(name);
        if (it == byName.end())
            return -1;
        Channels& list = it->second;
        while (list.next < list.channels.size() && used[list.channels[list.next]])
            ++list.next;
        return list.next < list.channels.size() ? static_cast<int>(list.channels[list.next]) : -1;
    }

private:
    struct Channels {
        std::vector<std::size_t> channels;
        std::size_t next = 0;
    };
    struct Hash {
        std::size_t operator()(const juce::String& text) const { return static_cast<std::size_t>(text.hashCode64()); }
    };
    std::unordered_map<juce::String, Channels, Hash> byName;
};

juce::String countName(std::size_t channels, std::uint32_t subwoofers)
{
    return juce::String(static_cast<std::uint32_t>(channels) - subwoofers) + "." + juce::String(subwoofers);
}

/** How names are paired: the words searched in order, each with its partner word. */
struct Pairing {
    std::vector<std::pair<juce::String, juce::String>> words;
    bool replaceEvery = false; // every occurrence of the word, else the first
    bool singles = false; // a channel without a partner forms a group of its own
};

/**
 * Pairs channels by name into groups under the keys 0, 1, 2, ... (a key already in groups
 * keeps its group): each channel not yet used takes the first later unused channel whose
 * lower-case name is its own with the first found word replaced by its partner.
 */
void pairByName(
    const std::vector<OutputChannelInfo>& outputs, const Pairing& pairing, std::map<std::int32_t, ChannelSet>& groups)
{
    std::vector<juce::String> names;
    names.reserve(outputs.size());
    for (const auto& output : outputs)
        names.push_back(output.name.toLowerCase());
    ChannelsByName channels(names);
    std::vector<bool> used(outputs.size(), false);
    std::int32_t key = 0;
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        if (used[j])
            continue;
        used[j] = true;
        ChannelSet group {static_cast<std::uint32_t>(j)};
        const juce::String& name = names[j];
        for (const auto& [word, partnerWord] : pairing.words) {
            const int at = name.indexOf(word);
            if (at < 0)
                continue;
            const juce::String partner = pairing.replaceEvery ? name.replace(word, partnerWord)
                                                              : name.replaceSection(at, word.length(), partnerWord);
            if (const int i = channels.firstUnused(partner, used); i >= 0) {
                group.insert(static_cast<std::uint32_t>(i));
                used[static_cast<std::size_t>(i)] = true;
            }
            break;
        }
        if (group.size() > 1 || pairing.singles)
            groups.emplace(key++, group);
    }
}

} // namespace

ChannelGroupMap makeChannelGroupLists(const std::vector<ChannelSet>& sets, std::uint32_t count)
{
    ChannelGroupMap lists;
    for (std::size_t key = 0; key < sets.size(); ++key) {
        auto& list = lists[static_cast<std::uint32_t>(key)];
        for (const std::uint32_t channel : sets[key])
            if (channel < count)
                list.push_back(channel + 1);
    }
    return lists;
}

ChannelLayout layoutFromOutputs(const std::vector<OutputChannelInfo>& outputs, const juce::String& systemName)
{
    ChannelLayout layout;
    auto groups = deviceGroups(outputs, layout.subwoofers);
    if (groups.size() < 2)
        pairByName(outputs, Pairing {{{"left", "right"}, {"l", "r"}}, false, true}, groups);
    if (!groups.empty())
        layout.groups = makeChannelGroupLists(inKeyOrder(groups), static_cast<std::uint32_t>(outputs.size()));
    layout.configurationName = systemName.isNotEmpty() ? systemName : countName(outputs.size(), layout.subwoofers);
    return layout;
}

ChannelLayout simplifiedLayoutFromOutputs(const std::vector<OutputChannelInfo>& outputs)
{
    ChannelLayout layout;
    auto groups = deviceGroups(outputs, layout.subwoofers);
    if (groups.empty())
        pairByName(outputs, Pairing {{{"left", "right"}}, true, false}, groups);
    if (!groups.empty())
        layout.groups = makeChannelGroupLists(inKeyOrder(groups), static_cast<std::uint32_t>(outputs.size()));
    layout.configurationName = countName(outputs.size(), layout.subwoofers);
    return layout;
}

} // namespace channellayout
