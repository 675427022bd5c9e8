// DeviceImpl: filter slots, filtering, volume and channel attenuation.

#include "halvoio_api/DeviceImpl.h"

#include "halvoioapi/HalvoIOReports.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>

namespace halvo::halvoio {

namespace {

// Turns each control call into a message to the processor and a bounded wait for its answer. A
// setter that returns a result reports success only on an acknowledgement, while a getter asks the
// processor afresh and falls back to 0 or false when the query fails. Filter sets are different:
// they are looked up in the local filterSets map, and the processor hears of one here only when it
// is removed with localOnly off.
constexpr std::uint32_t activeSlotLimitMs = 1000;
constexpr std::uint32_t removeFilterLimitMs = 2000;
constexpr std::uint32_t levelLimitMs = 500;

} // namespace

std::uint32_t DeviceImpl::getNumFilterSlots()
{
    return static_cast<std::uint32_t>(unitDevice->filterslots_size());
}

bool DeviceImpl::setActiveFilterSlot(std::int32_t slot)
{
    // The cast also catches negative slots: -1 becomes 4294967295, which no slot count exceeds.
    if (static_cast<std::uint32_t>(slot) >= getNumFilterSlots())
        return false;
    ::halvoio::ActiveFilterSlot message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    message.set_slotindex(static_cast<std::uint32_t>(slot));
    if (command(message, activeSlotLimitMs).acknowledged()) {
        // The local copy moves only after the acknowledgement, so a refused or unanswered request
        // leaves the previous slot in place.
        activeSlot = slot;
        return true;
    }
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(), "Error settings active slot");
    return false;
}

std::int32_t DeviceImpl::getActiveFilterSlot()
{
    ::halvoio::ActiveFilterSlot reply;
    // A result of 0 stands both for slot 0 and for a query that failed.
    if (!query(::halvoio::Request::RequestType_kGetActiveFilterSlot, reply, activeSlotLimitMs))
        return 0;
    return static_cast<std::int32_t>(reply.slotindex());
}

bool DeviceImpl::getFilterSet(std::uint32_t slot, std::uint32_t index, tunvik_io::FilterSet** out)
{
    if (out == nullptr || slot >= getNumFilterSlots())
        return false;
    const auto found = filterSets.find(slot);
    if (found == filterSets.end() || index >= found->second.size())
        return false;
    *out = found->second[index];
    // The slot's list still owns the set. The pointer is valid until removeFilterSet deletes it,
    // and the indices of later sets in the slot then drop by one.
    return true;
}

bool DeviceImpl::removeFilterSet(tunvik_io::FilterSet* set, bool localOnly)
{
    if (set == nullptr)
        return false;
    for (auto& [slot, sets] : filterSets) {
        const auto at = std::find(sets.begin(), sets.end(), set);
        if (at == sets.end())
            continue;
        if (!localOnly) {
            ::halvoio::RemoveFilter message;
            message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
            message.set_slotindex(slot);
            if (!command(message, removeFilterLimitMs).acknowledged())
                return false; // the set stays, so the caller can try again
        }
        // The list holds raw pointers, so erasing the entry alone would leak the set.
        delete *at;
        sets.erase(at);
        return true;
    }
    return false;
}

void DeviceImpl::setFilteringEnabled(bool on)
{
    ::halvoio::FilteringState message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    message.set_isfiltering(on);
    // The outcome is not reported; the wait runs even when the send failed, as the protocol's exchange does.
    ::halvoio::AcknowledgeHandler handler(*dispatcher);
    // The handler already exists when the message leaves, so an answer that comes at once still
    // finds it.
    dispatcher->send(message);
    handler.waitForResponse(levelLimitMs);
}

bool DeviceImpl::isFilteringEnabled()
{
    ::halvoio::FilteringState reply;
    return query(::halvoio::Request::RequestType_kGetFilteringState, reply, levelLimitMs) && reply.isfiltering();
}

bool DeviceImpl::setVolume(float position)
{
    // NaN has to be refused before the clamp: its comparisons are all false, so std::clamp would
    // hand NaN on. Other values are pulled into range, 1.7 to 1.0 and -0.2 to 0.0.
    if (std::isnan(position))
        return false;
    ::halvoio::Volume message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    message.set_volume(::halvoio::volumeToDevice(std::clamp(position, 0.0f, 1.0f)));
    return command(message, levelLimitMs).acknowledged();
}

float DeviceImpl::getVolume(char* text, std::uint32_t len)
{
    ::halvoio::Volume reply;
    if (!query(::halvoio::Request::RequestType_kGetVolume, reply, levelLimitMs))
        return 0.0f;
    // Without a description in the reply, the caller's buffer is left untouched.
    if (text != nullptr && reply.has_description())
        copyTextToBuffer(reply.description(), text, len);
    return ::halvoio::volumeFromDevice(reply.volume());
}

bool DeviceImpl::setChannelAttenuation(std::uint32_t channel, float dB)
{
    ::halvoio::ChannelAttenuation message;
    message.set_deviceindex(static_cast<std::uint32_t>(deviceIndex));
    message.set_channel(channel);
    message.set_attenuation(::halvoio::attenuationToDevice(dB, getMaxChannelAttenuation()));
    return command(message, levelLimitMs).acknowledged();
}

float DeviceImpl::getChannelAttenuation(std::uint32_t channel)
{
    ::halvoio::ChannelAttenuation reply;
    if (!query(::halvoio::Request::RequestType_kGetChannelAttenuation, reply, levelLimitMs, &channel))
        return 0.0f;
    return ::halvoio::attenuationFromDevice(reply.attenuation(), getMaxChannelAttenuation());
}

} // namespace halvo::halvoio
