/*
 * Builds the device from copies of the processor's reports and answers the name, channel, sample
 * rate, serial number and capability queries from them without any traffic. The constructor
 * derives the name, the rate list and the placeholder filter sets first and registers for packets
 * as its final step; the destructor undoes this in reverse. Text leaves through one helper that
 * fits it to the caller's buffer without splitting a UTF-8 character. Error text collects in one
 * bounded string that is handed out once and then emptied.
 */
#include "halvoio_api/DeviceImpl.h"

#include "halvoioapi/HalvoIOReports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo::halvoio {

namespace {

bool isContinuationByte(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits alone decide.
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

} // namespace

std::string utf8Truncated(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. The bytes 61 C3 A9 with maxBytes 2 step back from A9 to C3 and keep only 61.
    while (end > 0 && isContinuationByte(text[end]))
        --end;
    return text.substr(0, end);
}

std::string utf8Prefix(const std::string& text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i]))
            continue;
        // Cutting at the start of the next character keeps all bytes of the last one counted: C3
        // A9 61 with maxChars 1 returns at i = 2.
        if (chars == maxChars)
            return text.substr(0, i);
        ++chars;
    }
    return text;
}

bool copyTextToBuffer(const std::string& text, char* buf, std::uint32_t len)
{
    // Must come before len - 1 below, which would wrap around for a len of 0.
    if (buf == nullptr || len == 0)
        return false;
    const std::string fitted = utf8Truncated(text, len - 1);
    std::memcpy(buf, fitted.data(), fitted.size());
    buf[fitted.size()] = '\0';
    return fitted.size() == text.size();
}

// The base class is built before the members, so it takes the connection from the parameter;
// dispatcher_ must not be null.
DeviceImpl::DeviceImpl(::halvoio::DeviceDispatcher* dispatcher_, const ::halvoio::Unit& unit_,
    const ::halvoio::TopologyInfo& topologyInfo_, const ::halvoio::StimulusInfo& stimulusInfo_,
    juce::PropertySet* settings_, std::int32_t deviceIndex_, const std::string& fallbackName)
    : ::halvoio::TypedMessageHandler<::halvoio::AudioData>(*dispatcher_->getConnection()),
      dispatcher(dispatcher_),
      unit(unit_),
      topologyInfo(topologyInfo_),
      stimulusInfo(stimulusInfo_),
      deviceIndex(deviceIndex_),
      settings(settings_)
{
    // Points into the member copy, not the caller's unit_, so it lives as long as this object. An
    // index out of range gets the empty default instance: no channels, no slots, and the fallback
    // name.
    if (deviceIndex >= 0 && deviceIndex < unit.devices_size())
        unitDevice = &unit.devices(deviceIndex);
    else
        unitDevice = &::halvoio::Unit_Device::default_instance();

    for (const auto& entry : stimulusInfo.stimulusinformation())
        sampleRates.push_back(static_cast<std::int32_t>(entry.samplerate()));
    std::sort(sampleRates.begin(), sampleRates.end());
    // unique removes only adjacent duplicates, hence the sort: 48000, 44100, 48000 becomes 44100,
    // 48000.
    sampleRates.erase(std::unique(sampleRates.begin(), sampleRates.end()), sampleRates.end());

    std::string deviceName = unitDevice->name();
    if (deviceName.empty())
        deviceName = fallbackName;
    name = unit.manufacturer() + "|" + unit.name() + "|" + deviceName;

    // Placeholders for the sets already in the processor: their names, no coefficients.
    for (int i = 0; i < unitDevice->filterslots_size(); ++i) {
        const auto& slot = unitDevice->filterslots(i);
        if (!slot.isoccupied())
            continue;
        auto* set = new FilterSetsImpl(false, slot.has_name() ? slot.name() : std::string("Filter"), {}, settings);
        for (int j = 0; j < unitDevice->outputchannels_size(); ++j) {
            const auto& channel = unitDevice->outputchannels(j);
            // The filter is numbered by its position in the channel list, not by the channel's
            // channelindex.
            set->addFilter(new FilterImpl(channel.name(), static_cast<std::uint32_t>(j), 0.0f, 0.0f, 0.0f,
                channel.type() == ::halvoio::Unit_Device_ChannelInfo::Type_kSubWoofer ? 1 : 0, 0.0f));
        }
        // The map owns the set from here; an unoccupied slot gets no entry.
        filterSets[static_cast<std::uint32_t>(i)].push_back(set);
    }
    // Last: the reader thread may deliver AudioData from here on.
    registerHandler();
}

DeviceImpl::~DeviceImpl()
{
    // No packet may reach handleEvent while the rest of the object goes.
    unregister();
    clearFilterSets();
}

void DeviceImpl::clearFilterSets()
{
    for (auto& slot : filterSets)
        for (auto* set : slot.second)
            delete set;
    filterSets.clear();
}

std::uint32_t DeviceImpl::getCapabilities()
{
    std::uint32_t caps = tunvik_io::Capability_kFilterSlots;
    if (::halvoio::hasVolumeControl(unit))
        caps |= tunvik_io::Capability_kVolume;
    if (::halvoio::isCaptureDevice(unit))
        caps |= tunvik_io::Capability_kAudioCapture;
    return caps;
}

std::uint32_t DeviceImpl::getNumOutputChannels()
{
    return static_cast<std::uint32_t>(unitDevice->outputchannels_size());
}

tunvik_io::EResult DeviceImpl::getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len)
{
    if (index >= getNumOutputChannels())
        return tunvik_io::Result_kIndexOutOfRange;
    const auto& channel = unitDevice->outputchannels(static_cast<int>(index));
    std::string text = channel.name();
    if (channel.type() == ::halvoio::Unit_Device_ChannelInfo::Type_kSubWoofer)
        text += "#SUB";
    char tag[8];
    // The mask limits the index to two hex digits, so the tag is six characters plus terminator:
    // index 10 gives #IDX0a.
    std::snprintf(tag, sizeof(tag), "#IDX%02x", static_cast<unsigned>(channel.channelindex() & 0xFFu));
    text += tag;
    if (channel.noeq())
        text += "#NOEQ";
    copyTextToBuffer(text, buf, len);
    return tunvik_io::Result_kOk;
}

bool DeviceImpl::getSampleRate(std::uint32_t index, std::int32_t* out)
{
    if (out == nullptr || index >= sampleRates.size())
        return false;
    *out = sampleRates[index];
    return true;
}

std::int32_t DeviceImpl::getDefaultSampleRate()
{
    // A rate configured by the processor wins, even one absent from sampleRates.
    if (unitDevice->configurations_size() > 0 && unitDevice->configurations(0).has_defaultsamplerate())
        return static_cast<std::int32_t>(unitDevice->configurations(0).defaultsamplerate());
    if (sampleRates.empty())
        return 48000; // the processor names no rate at all: the protocol's usual one
    std::int32_t best = sampleRates.front();
    // From 44100 and 96000 the distances are 3900 and 48000, so 44100 is chosen. The 64-bit
    // subtraction cannot overflow.
    for (const std::int32_t rate : sampleRates) // ascending: the lower rate wins a tie
        if (std::llabs(std::int64_t(rate) - 48000) < std::llabs(std::int64_t(best) - 48000))
            best = rate;
    return best;
}

tunvik_io::EResult DeviceImpl::getSerialNumber(char* buf, std::uint32_t len)
{
    if (!unit.has_serialnumber())
        return tunvik_io::Result_kFailed;
    copyTextToBuffer(unit.serialnumber(), buf, len);
    return tunvik_io::Result_kOk;
}

tunvik_io::EResult DeviceImpl::getLastErrorMessage(char* buf, std::uint32_t len)
{
    copyTextToBuffer(lastError, buf, len);
    // Reading consumes the error: a second call yields an empty string until something fails
    // again.
    lastError.clear();
    return tunvik_io::Result_kOk;
}

void DeviceImpl::setLastError(const std::string& text)
{
    lastError = utf8Truncated(text, kMaxLastErrorBytes);
}

void DeviceImpl::appendLastError(const std::string& text)
{
    // The limit applies to the joined text, so earlier text survives: 1000 bytes plus 100 keeps at
    // most 24 of the new ones.
    setLastError(lastError + text);
}

} // namespace halvo::halvoio
