#pragma once
// Typed events exchanged with audio processors. An event travels as a message body: its
// int32 id, its int32 version, then its fields in JUCE's stream encoding (int32 and float32
// little-endian, a bool as one byte, a text as UTF-8 bytes and a zero byte, a list as an
// int32 count and its elements). A reader that meets the end of the body reads 0, false
// and empty texts for the fields still missing.
//
// The ids of the events below are fixed wire numbers, whatever our classes are called; an
// event type without a fixed id gets the hash of its type name (computeEventId).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

namespace halvo::ipc {

/** Base of every event: its wire id and version. */
class EventBase {
public:
    EventBase(std::int32_t id_, std::int32_t version_) : id(id_), version(version_) { }
    virtual ~EventBase() = default;

    std::int32_t id;
    std::int32_t version;
};

/**
 * The id of a type: the fixed wire id of the events declared in this header, otherwise the
 * JUCE String hash (id = id * 31 + code point, 32-bit wrap-around) of the type's demangled
 * name after its last space. Records id -> name for eventName. Any thread.
 */
std::int32_t computeEventId(const std::type_info& type);

/** The name recorded for id by computeEventId, or "<Not found>". Any thread. */
juce::String eventName(std::int32_t id);

/** Id policy of the typed handlers: the id of E, computed once. */
template <typename E> struct EventId {
    static std::int32_t id()
    {
        static const std::int32_t value = computeEventId(typeid(E));
        return value;
    }
};

/** Deserializer policy: reads the fields of E from a stream positioned after id and version. */
template <typename E> struct EventDeserializer {
    static void read(juce::InputStream& stream, E& event) { event.readFields(stream); }
};

/** Base of a concrete event E of the given version: sets id and version at construction. */
template <typename E, int Version> class EventIdBase : public EventBase {
public:
    EventIdBase() : EventBase(EventId<E>::id(), Version) { }
};

/**
 * Field readers that never read past the body: a list count or an audio buffer size that
 * the bytes left cannot hold makes the field empty and moves the stream to its end, so
 * later fields read as zeros. Nothing is allocated for a count the body does not back.
 */
namespace wire {
/** An int32 element count that the bytes left can back at minElementBytes each, or -1 (stream moved to its end). */
std::int32_t readBoundedCount(juce::InputStream& stream, int minElementBytes);
std::vector<std::int32_t> readIntList(juce::InputStream& stream);
/**
 * A NUL-terminated UTF-8 text, as the stream's writeString writes it. A text that is not valid
 * UTF-8 reads as empty: the framework's string routines step past the end of malformed sequences.
 */
juce::String readText(juce::InputStream& stream);
void writeIntList(juce::OutputStream& stream, const std::vector<std::int32_t>& values);
/** Dotted IPv4 text; a text that is not one reads as 0.0.0.0. */
juce::IPAddress readAddress(juce::InputStream& stream);
void writeAddress(juce::OutputStream& stream, const juce::IPAddress& address);
/** int32 sample count n, int32 channel count c, then c blocks of n float32. */
void readAudioBuffer(juce::InputStream& stream, juce::AudioBuffer<float>& buffer);
void writeAudioBuffer(juce::OutputStream& stream, const juce::AudioBuffer<float>& buffer);
} // namespace wire

} // namespace halvo::ipc

namespace halvo::pnp {

/** An IPv4 address and a port; the target of a send and the element of the discovery lists. */
struct ServiceAddress {
    juce::IPAddress address; // default 0.0.0.0
    std::int32_t port = 0;

    bool operator==(const ServiceAddress& other) const { return address == other.address && port == other.port; }
};

namespace wire {
std::vector<ServiceAddress> readServiceAddresses(juce::InputStream& stream);
void writeServiceAddresses(juce::OutputStream& stream, const std::vector<ServiceAddress>& list);
} // namespace wire

/** Discovery query, broadcast by the client: the service asked for and where to answer. */
class QueryPlugAndPlay : public ipc::EventIdBase<QueryPlugAndPlay, 0> {
public:
    static constexpr std::int32_t fixedId = -888402472;
    juce::String name;
    std::vector<ServiceAddress> replyTo;
    void writeFields(juce::OutputStream& stream) const;
    void readFields(juce::InputStream& stream);
};

/** Discovery answer of a processor: its name, address and the addresses of its services. */
class PlugAndPlayDevice : public ipc::EventIdBase<PlugAndPlayDevice, 0> {
public:
    static constexpr std::int32_t fixedId = -147794480;
    juce::String name;
    juce::IPAddress address;
    std::vector<ServiceAddress> services;
    void writeFields(juce::OutputStream& stream) const;
    void readFields(juce::InputStream& stream);
};

} // namespace halvo::pnp

namespace tunvik {

/** Tells the processor whether it is the selected device. No reply. */
class HostSelection : public halvo::ipc::EventIdBase<HostSelection, 0> {
public:
    static constexpr std::int32_t fixedId = -909222487;
    bool selected = false;
    void writeFields(juce::OutputStream& stream) const { stream.writeBool(selected); }
    void readFields(juce::InputStream& stream) { selected = stream.readBool(); }
};

/** Asks for the capabilities; answered by QueryCapsReply. */
class QueryCaps : public halvo::ipc::EventIdBase<QueryCaps, 0> {
public:
    static constexpr std::int32_t fixedId = -692288722;
    void writeFields(juce::OutputStream&) const { }
    void readFields(juce::InputStream&) { }
};

/** The processor's capabilities. */
class QueryCapsReply : public halvo::ipc::EventIdBase<QueryCapsReply, 0> {
public:
    static constexpr std::int32_t fixedId = -590386084;
    std::int32_t reserved = 0; // read and not used
    juce::String deviceName;
    std::int32_t numOutputChannels = 0;
    std::int32_t sampleRate = 0; // Hz
    std::int32_t numFilterSlots = 0;
    float maxChannelAttenuation = 0.0f; // dB
    void writeFields(juce::OutputStream& stream) const;
    void readFields(juce::InputStream& stream);
};

/** Answer to a command: carried out, or the answer to a yes/no query. */
class CmdReply : public halvo::ipc::EventIdBase<CmdReply, 0> {
public:
    static constexpr std::int32_t fixedId = 1670919627;
    bool result = false;
    void writeFields(juce::OutputStream& stream) const { stream.writeBool(result); }
    void readFields(juce::InputStream& stream) { result = stream.readBool(); }
};

/** The output channel indices of the following stimuli; answered by CmdReply. */
class ChannelMapping : public halvo::ipc::EventIdBase<ChannelMapping, 0> {
public:
    static constexpr std::int32_t fixedId = 1136906758;
    std::vector<std::int32_t> channels;
    void writeFields(juce::OutputStream& stream) const { halvo::ipc::wire::writeIntList(stream, channels); }
    void readFields(juce::InputStream& stream) { channels = halvo::ipc::wire::readIntList(stream); }
};

/** A stimulus to play on the listed entries of the channel mapping; answered by CmdReply. */
class PlayStimuli : public halvo::ipc::EventIdBase<PlayStimuli, 0> {
public:
    static constexpr std::int32_t fixedId = -299540578;
    juce::AudioBuffer<float> stimulus; // one channel
    bool flag = false; // sent as false
    std::vector<std::int32_t> channels;
    void writeFields(juce::OutputStream& stream) const;
    void readFields(juce::InputStream& stream);
};

/** Stops the stimulus; answered by CmdReply. */
class StopStimuli : public halvo::ipc::EventIdBase<StopStimuli, 0> {
public:
    static constexpr std::int32_t fixedId = -1007517936;
    void writeFields(juce::OutputStream&) const { }
    void readFields(juce::InputStream&) { }
};

/** Asks whether a stimulus plays; answered by CmdReply. */
class QueryStimuliPlaying : public halvo::ipc::EventIdBase<QueryStimuliPlaying, 0> {
public:
    static constexpr std::int32_t fixedId = -1773955026;
    void writeFields(juce::OutputStream&) const { }
    void readFields(juce::InputStream&) { }
};

/** Asks for one channel's attenuation; answered by ChannelAttenuation. */
class QueryChannelAttenuation : public halvo::ipc::EventIdBase<QueryChannelAttenuation, 0> {
public:
    static constexpr std::int32_t fixedId = -1633966156;
    std::int32_t channel = 0;
    void writeFields(juce::OutputStream& stream) const { stream.writeInt(channel); }
    void readFields(juce::InputStream& stream) { channel = stream.readInt(); }
};

/** A channel's attenuation in dB: a setting (answered by CmdReply) or an answer. */
class ChannelAttenuation : public halvo::ipc::EventIdBase<ChannelAttenuation, 0> {
public:
    static constexpr std::int32_t fixedId = 1330777186;
    std::int32_t channel = 0;
    float attenuation = 0.0f; // dB
    void writeFields(juce::OutputStream& stream) const;
    void readFields(juce::InputStream& stream);
};

/** Declared with its id; nothing sends or handles it. */
class UpdateSlots : public halvo::ipc::EventIdBase<UpdateSlots, 0> {
public:
    static constexpr std::int32_t fixedId = 1582439697;
    void writeFields(juce::OutputStream&) const { }
    void readFields(juce::InputStream&) { }
};

} // namespace tunvik
