#pragma once
// The Dispatcher frames outgoing messages into envelopes and hands the payload of every
// checked incoming envelope to the typed handlers registered on its connection.
//
// Threading: send may be called from any thread; each envelope reaches the connection in one
// sendRaw call, which writes it whole under the connection's send lock. Delivery runs on the
// connection's reader thread under the connection's lock; installing and removing the
// raw-message callback take the same lock.

#include "halvoioapi/HalvoIOEnvelope.h"
#include "halvoioapi/HalvoIOTypeIds.h"
#include "ipc/Connection.h"
#include "utils/StreamAdaptors.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

namespace halvoio {

/** Fills a T from the stream's position to its end; the parse result is not looked at. */
template <typename T> struct Deserializer {
    static void deserialize(T& message, juce::InputStream& stream)
    {
        // Dispatched payloads sit in memory already: parse them in place. The adaptor's block
        // buffer (32 KiB, zeroed) would cost more than the parse of a typical message.
        if (auto* memory = dynamic_cast<juce::MemoryInputStream*>(&stream)) {
            const auto position = memory->getPosition();
            const auto total = memory->getTotalLength();
            const auto* bytes = static_cast<const char*>(memory->getData()) + position;
            if (total - position <= INT32_MAX)
                message.ParsePartialFromArray(bytes, static_cast<int>(total - position));
            memory->setPosition(total);
            return;
        }
        halvo::InputStreamBuffer<char> adaptor(&stream);
        std::istream in(&adaptor);
        // Partial: a message without its required fields is still handed on as read.
        message.ParsePartialFromIstream(&in);
    }
    static void read(juce::InputStream& stream, T& message) { deserialize(message, stream); }
};

template <> struct Deserializer<AnyMessage> {
    static void deserialize(AnyMessage&, juce::InputStream&) { }
    static void read(juce::InputStream&, AnyMessage&) { }
};

/**
 * A typed handler of message class T on a Dispatcher's connection (id of T, version 0). An
 * exception while parsing or in handleEvent is dropped, so the next handler still runs. A
 * base only: the derived class registers itself (registerHandler) once it is complete.
 */
template <typename T> class TypedMessageHandler : public halvo::ipc::EventHandler<T, IdType<T>, Deserializer<T>> {
public:
    ~TypedMessageHandler() override { this->unregister(); }

    void handleMessage(juce::InputStream& body) override
    {
        try {
            T message;
            Deserializer<T>::deserialize(message, body);
            this->handleEvent(message);
        } catch (...) {
            // Dropped as the protocol requires: one faulty handler must not starve the others.
        }
    }

protected:
    explicit TypedMessageHandler(halvo::ipc::Connection& connection)
        : halvo::ipc::EventHandler<T, IdType<T>, Deserializer<T>>(connection)
    {
    }
};

class Dispatcher {
public:
    /** Takes ownership of connection, loads the magic from hex text and installs onEnvelope as raw callback. */
    Dispatcher(halvo::ipc::Connection* connection, const juce::String& magicHex, bool timeoutsEnabled);
    /** As above; connectionNotOwned leaves the connection to its creator. */
    Dispatcher(halvo::ipc::Connection* connection, const juce::String& magicHex, bool timeoutsEnabled,
        bool connectionNotOwned);
    virtual ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    /**
     * Frames and writes one message: 0 when written whole, -1 when the write failed, or the
     * number of bytes by which the envelope exceeds the message limit (nothing written).
     */
    template <typename T> std::int32_t send(const T& message)
    {
        // The payload is serialised straight behind the reserved header, into a block of its
        // exact size: a stream adaptor's block buffer (32 KiB, zeroed) cost more per chunk of a
        // filter download than the rest of the send together.
        const auto header = static_cast<std::size_t>(envelopeHeaderSize(getMagicSize()));
        const std::size_t payload = message.ByteSizeLong();
        if (payload > static_cast<std::size_t>(INT32_MAX) - header)
            return -1;
        juce::HeapBlock<std::uint8_t> envelope(header + payload);
        message.SerializePartialToArray(envelope.get() + header, static_cast<int>(payload));
        return sendEnvelope(envelope.get(), header + payload, IdType<T>::id());
    }

    halvo::ipc::Connection* getConnection() const { return connection; }
    virtual const std::vector<std::uint8_t>& getMagic() const { return magic; }
    std::int32_t getMagicSize() const { return static_cast<std::int32_t>(magic.size()); }
    /** Largest envelope send writes, magic and header included; 0 or below: no limit. */
    void setMessageLimit(std::int32_t limit) { messageLimit.store(limit); }
    std::int32_t getMessageLimit() const { return messageLimit.load(); }
    bool isTimeoutDisabled() const { return !timeoutsEnabled.load(); }
    /** Waits begun after this call follow it; those under way keep what they began with. */
    void setTimeoutsEnabled(bool enabled) { timeoutsEnabled.store(enabled); }

    /** The raw-message callback: checks the checksum and dispatches the payload. Reader thread. */
    void onEnvelope(const juce::MemoryBlock& block);

    /** Writes magic, length, id and checksum over the reserved header of envelope and sends it. */
    std::int32_t sendEnvelope(juce::MemoryOutputStream& envelope, std::int32_t typeId);
    /** The same over total bytes (reserved header, then the payload) at envelope. */
    std::int32_t sendEnvelope(std::uint8_t* envelope, std::size_t total, std::int32_t typeId);

protected:
    /** The type id of a received block (type id, checksum, payload) whose checksum holds; nothing otherwise. Pure. */
    static std::optional<std::int32_t> checkedTypeId(const juce::MemoryBlock& block);
    /** Hands the payload of a checked block to the handlers of typeId. Reader thread. */
    void deliver(const juce::MemoryBlock& block, std::int32_t typeId);

private:
    halvo::ipc::Connection* connection;
    std::vector<std::uint8_t> magic;
    std::atomic<bool> timeoutsEnabled;
    const bool connectionNotOwned;
    std::atomic<std::int32_t> messageLimit {-1};
};

} // namespace halvoio
