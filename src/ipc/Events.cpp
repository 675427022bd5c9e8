/*
 * Converts events to and from message bodies and gives event types their ids. The writeFields and
 * readFields methods at the end are built from the wire helpers above them and must handle the
 * fields in the same order, because the bytes carry no field tags. Readers check list counts and
 * audio sizes against the bytes left before they allocate, and a rejected size moves the stream to
 * its end. Ids come from computeEventId, which also fills the mutex-guarded name table that
 * eventName reads.
 */
#include "ipc/Events.h"

#include "utils/Utf8Text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace halvo::ipc {

namespace {

struct NameRegistry {
    std::mutex mutex;
    std::map<std::int32_t, juce::String> names;
};

// Built on the first call, so it is ready even when an id is computed during static initialisation
// elsewhere.
NameRegistry& nameRegistry()
{
    static NameRegistry registry;
    return registry;
}

// Works from the type alone. Constructing an E here would call computeEventId, which would enter
// fixedIds again while its table is still being initialised.
template <typename E> std::pair<std::type_index, std::int32_t> fixed()
{
    return {std::type_index(typeid(E)), E::fixedId};
}

/** The events whose ids are wire constants rather than hashes of our class names. */
const std::map<std::type_index, std::int32_t>& fixedIds()
{
    // A fixedId takes effect only through this table: an event left out of it gets the hash of its
    // name instead.
    static const std::map<std::type_index, std::int32_t> ids {fixed<pnp::QueryPlugAndPlay>(),
        fixed<pnp::PlugAndPlayDevice>(), fixed<tunvik::HostSelection>(), fixed<tunvik::QueryCaps>(),
        fixed<tunvik::QueryCapsReply>(), fixed<tunvik::CmdReply>(), fixed<tunvik::ChannelMapping>(),
        fixed<tunvik::PlayStimuli>(), fixed<tunvik::StopStimuli>(), fixed<tunvik::QueryStimuliPlaying>(),
        fixed<tunvik::QueryChannelAttenuation>(), fixed<tunvik::ChannelAttenuation>(), fixed<tunvik::UpdateSlots>()};
    return ids;
}

juce::String demangledName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return juce::String::fromUTF8(status == 0 && text ? text.get() : type.name());
}

/** Bytes left in the stream, 0 when the stream cannot tell. */
std::int64_t bytesLeft(juce::InputStream& stream)
{
    // With a stream of unknown length the result is 0, so readBoundedCount then accepts no count
    // above 0.
    return std::max<std::int64_t>(0, stream.getNumBytesRemaining());
}

/** Moves a stream whose field was malformed to its end, so later fields read as zeros. */
void skipToEnd(juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total >= 0)
        stream.setPosition(total);
}

} // namespace

std::int32_t computeEventId(const std::type_info& type)
{
    const juce::String full = demangledName(type);
    // A name without a space stays whole, namespaces included, as in halvo::pnp::QueryPlugAndPlay.
    // Renaming or moving a type that has no fixed id therefore changes its id.
    const juce::String name = full.fromLastOccurrenceOf(" ", false, false);
    const auto it = fixedIds().find(std::type_index(type));
    const std::int32_t id = it != fixedIds().end() ? it->second : name.hashCode();
    auto& registry = nameRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // If two types share an id, the one computed last gives the name.
    registry.names[id] = name;
    return id;
}

// Knows only ids already computed in this process; an id received for a type not yet used here is
// not found. The name is copied out under the lock.
juce::String eventName(std::int32_t id)
{
    auto& registry = nameRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.names.find(id);
    return it == registry.names.end() ? juce::String("<Not found>") : it->second;
}

namespace wire {

std::int32_t readBoundedCount(juce::InputStream& stream, int minElementBytes)
{
    const std::int32_t count = stream.readInt();
    // The product is taken in 64 bits: a count of 1073741824 at 4 bytes each is 4294967296, which
    // would wrap to 0 in 32 bits and pass. With 12 bytes left and 4 per element, a count of 3
    // passes and 4 is rejected.
    if (count < 0 || static_cast<std::int64_t>(count) * minElementBytes > bytesLeft(stream)) {
        skipToEnd(stream);
        return -1;
    }
    return count;
}

std::vector<std::int32_t> readIntList(juce::InputStream& stream)
{
    const std::int32_t count = readBoundedCount(stream, 4);
    if (count < 0)
        return {};
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    for (auto& v : values)
        v = stream.readInt();
    return values;
}

void writeIntList(juce::OutputStream& stream, const std::vector<std::int32_t>& values)
{
    stream.writeInt(static_cast<int>(values.size()));
    for (const auto v : values)
        stream.writeInt(v);
}

// Collects the bytes first and decodes them together, because one UTF-8 character can span several
// bytes.
juce::String readText(juce::InputStream& stream)
{
    // readByte answers 0 at the end of the stream, so a text cut short ends there.
    juce::MemoryOutputStream bytes;
    for (char c = stream.readByte(); c != 0; c = stream.readByte())
        bytes.writeByte(c);
    // A stray byte becomes U+FFFD: a name with one is still that name, not an empty one.
    return halvo::lenientUtf8ToString(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getDataSize()));
}

juce::IPAddress readAddress(juce::InputStream& stream)
{
    const juce::String text = readText(stream);
    juce::StringArray parts;
    parts.addTokens(text, ".", "");
    if (parts.size() != 4)
        return {};
    juce::uint8 bytes[4] {};
    for (int i = 0; i < 4; ++i) {
        const auto& part = parts[i];
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") || part.getIntValue() > 255)
            return {};
        bytes[i] = static_cast<juce::uint8>(part.getIntValue());
    }
    return juce::IPAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Only dotted IPv4 text comes back unchanged through readAddress.
void writeAddress(juce::OutputStream& stream, const juce::IPAddress& address)
{
    stream.writeString(address.toString());
}

void readAudioBuffer(juce::InputStream& stream, juce::AudioBuffer<float>& buffer)
{
    // The bytes left bound samples x channels, but not the channel count of an empty buffer:
    // the framework sizes its channel table by the count alone (and overflows on a huge one).
    constexpr std::int32_t maxChannels = 1024;
    const std::int32_t samples = stream.readInt();
    const std::int32_t channels = stream.readInt();
    // For 48000 samples in 2 channels, 96000 floats or 384000 bytes must be left; with 383999 the
    // division gives 95999 and the buffer is rejected.
    if (samples < 0 || channels < 0 || channels > maxChannels
        || static_cast<std::int64_t>(samples) * channels > bytesLeft(stream) / 4) {
        buffer.setSize(0, 0);
        skipToEnd(stream);
        return;
    }
    // Not cleared, since the check above ensures that the body holds data for every sample.
    buffer.setSize(channels, samples);
    for (int c = 0; c < channels; ++c) {
        float* data = buffer.getWritePointer(c);
#if JUCE_LITTLE_ENDIAN
        // The wire's float32 is the host's: one copy per channel instead of a read per sample.
        stream.read(data, samples * static_cast<int>(sizeof(float)));
#else
        for (int i = 0; i < samples; ++i)
            data[i] = stream.readFloat();
#endif
    }
}

void writeAudioBuffer(juce::OutputStream& stream, const juce::AudioBuffer<float>& buffer)
{
    // Samples go before channels, the reverse of the argument order of setSize.
    stream.writeInt(buffer.getNumSamples());
    stream.writeInt(buffer.getNumChannels());
    for (int c = 0; c < buffer.getNumChannels(); ++c) {
        const float* data = buffer.getReadPointer(c);
#if JUCE_LITTLE_ENDIAN
        stream.write(data, static_cast<std::size_t>(buffer.getNumSamples()) * sizeof(float));
#else
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            stream.writeFloat(data[i]);
#endif
    }
}

} // namespace wire

} // namespace halvo::ipc

namespace halvo::pnp {

namespace wire {

std::vector<ServiceAddress> readServiceAddresses(juce::InputStream& stream)
{
    // The smallest entry is an empty text (its zero byte) and the port.
    const std::int32_t count = ipc::wire::readBoundedCount(stream, 5);
    if (count < 0)
        return {};
    std::vector<ServiceAddress> list(static_cast<std::size_t>(count));
    for (auto& entry : list) {
        entry.address = ipc::wire::readAddress(stream);
        entry.port = stream.readInt();
    }
    return list;
}

void writeServiceAddresses(juce::OutputStream& stream, const std::vector<ServiceAddress>& list)
{
    stream.writeInt(static_cast<int>(list.size()));
    for (const auto& entry : list) {
        ipc::wire::writeAddress(stream, entry.address);
        stream.writeInt(entry.port);
    }
}

} // namespace wire

void QueryPlugAndPlay::writeFields(juce::OutputStream& stream) const
{
    stream.writeString(name);
    // Inside this namespace wire means pnp::wire, so the shared helpers need the ipc prefix.
    wire::writeServiceAddresses(stream, replyTo);
}

void QueryPlugAndPlay::readFields(juce::InputStream& stream)
{
    name = halvo::ipc::wire::readText(stream);
    // If the name has no closing zero byte it takes the rest of the body; the count then reads as
    // 0 and this list is empty.
    replyTo = wire::readServiceAddresses(stream);
}

void PlugAndPlayDevice::writeFields(juce::OutputStream& stream) const
{
    stream.writeString(name);
    ipc::wire::writeAddress(stream, address);
    wire::writeServiceAddresses(stream, services);
}

void PlugAndPlayDevice::readFields(juce::InputStream& stream)
{
    name = halvo::ipc::wire::readText(stream);
    address = ipc::wire::readAddress(stream);
    services = wire::readServiceAddresses(stream);
}

} // namespace halvo::pnp

namespace tunvik {

void QueryCapsReply::writeFields(juce::OutputStream& stream) const
{
    // Written although unused, because the reader expects these four bytes before the name.
    stream.writeInt(reserved);
    stream.writeString(deviceName);
    stream.writeInt(numOutputChannels);
    stream.writeInt(sampleRate);
    stream.writeInt(numFilterSlots);
    stream.writeFloat(maxChannelAttenuation);
}

void QueryCapsReply::readFields(juce::InputStream& stream)
{
    reserved = stream.readInt();
    deviceName = halvo::ipc::wire::readText(stream);
    numOutputChannels = stream.readInt();
    sampleRate = stream.readInt();
    numFilterSlots = stream.readInt();
    maxChannelAttenuation = stream.readFloat();
}

// One channel of 480 samples with one channel index takes 8 + 1920 bytes for the audio, 1 for the
// flag and 8 for the list, 1937 in all.
void PlayStimuli::writeFields(juce::OutputStream& stream) const
{
    halvo::ipc::wire::writeAudioBuffer(stream, stimulus);
    stream.writeBool(flag);
    halvo::ipc::wire::writeIntList(stream, channels);
}

void PlayStimuli::readFields(juce::InputStream& stream)
{
    // When the audio size is rejected the stream is at its end, so flag becomes false and channels
    // empty. No error is reported; the caller sees an empty stimulus.
    halvo::ipc::wire::readAudioBuffer(stream, stimulus);
    flag = stream.readBool();
    channels = halvo::ipc::wire::readIntList(stream);
}

void ChannelAttenuation::writeFields(juce::OutputStream& stream) const
{
    stream.writeInt(channel);
    stream.writeFloat(attenuation);
}

// A body that ends after the channel gives an attenuation of 0, which looks the same as a 0 that
// was sent.
void ChannelAttenuation::readFields(juce::InputStream& stream)
{
    channel = stream.readInt();
    attenuation = stream.readFloat();
}

} // namespace tunvik
