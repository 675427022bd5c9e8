#pragma once
// A Connection over UDP datagrams, broadcasting enabled. Each message carries a 16-byte
// header: a random int32 r, r XOR udpRecognitionWord (so a receiver knows our datagrams),
// the int32 body length and the uint32 udpChecksum of the body; then the body. A message
// longer than one datagram continues, without header, in the datagrams that follow from the
// same sender; a datagram of another sender does not continue it.
//
// Threading: a connection built with a priority of 0 or more listens on its own thread
// "UdpServer", which alone touches the assembly state and calls the handlers (under the
// connection lock). Any thread may send. Threads stop cooperatively: none is killed.

#include "ipc/Connection.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo::ipc {

/** The word every sender and receiver of the UDP framing shares. */
inline constexpr std::uint32_t udpRecognitionWord = 0x7A3C5E91u;

/**
 * The checksum of the UDP framing: a CRC-32 over whole little-endian words, starting from
 * 0x04C11DB7, with the byte-reversed table of the reflected polynomial 0xEDB88320 and no
 * final inversion; remaining bytes one at a time. Depends on the bytes alone. Any thread.
 */
std::uint32_t udpChecksum(const void* data, std::size_t length);

/** The 256 entries of udpChecksum's table. */
const std::uint32_t* udpChecksumTable();

class UdpConnection : public juce::Thread, public Connection {
public:
    static constexpr int headerBytes = 16;
    static constexpr int maxDatagramBytes = 65536;
    /** Bodies announced outside this range are dropped before anything is allocated. */
    static constexpr std::int32_t minBodyBytes = 8;
    static constexpr std::int32_t maxBodyBytes = 1024 * 1024;

    /**
     * Binds to port (0: the system chooses) on localAddress (empty: every local address).
     * Starts "UdpServer" only when the bind succeeded and threadPriority >= 0.
     */
    UdpConnection(int port, int threadPriority, const juce::String& localAddress);
    ~UdpConnection() override;

    /** Stops the listening thread and closes the socket; safe to call more than once. */
    void stopListening();
    /** The bound port, -1 when not bound. */
    int getBoundPort() const;

    /** The listening loop (thread "UdpServer"). */
    void run() override;
    /**
     * One datagram: starts, continues or completes a message; true when it completed a
     * message that was dispatched. A datagram without a header continues the message only
     * when it comes from the address and port that sent the message's header. Thread "UdpServer".
     */
    virtual bool handleDatagram(const void* data, int size, const juce::String& senderAddress, int senderPort);
    /**
     * Where the message being dispatched came from (the sender of its header datagram); for
     * the handlers, which run inside the dispatch. 0.0.0.0:0 for a sender that is not IPv4.
     * Thread "UdpServer" (or whichever thread calls handleDatagram).
     */
    const pnp::ServiceAddress& getMessageSender() const { return messageSender; }
    /** Drains the socket until one message is dispatched (true) or nothing waits (false); an incomplete message is kept
     * for the next drain. */
    virtual bool readDatagram();

    bool isConnected() const override;
    juce::String getRemoteHost() const override { return {}; }
    /** Not supported: throws std::logic_error. */
    int sendRaw(const void* data, int size) override;
    int getHeaderSize() const override { return headerBytes; }
    /** Frames the stream and sends it to target in datagrams of at most 65536 bytes. */
    bool sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress& target) override;

    /**
     * Starts "UdpServer" when the socket is bound and threadPriority >= 0 (nothing when it
     * runs). A subclass, or an owner whose handlers must be complete before the first message,
     * constructs the connection with a negative priority and calls this afterwards, so the
     * thread never meets a half-constructed object.
     */
    void startListening(int threadPriority);

protected:
    juce::DatagramSocket& getSocket() { return socket; }

private:
    void clearAssembly();

    juce::DatagramSocket socket;
    bool listening = false;
    // Assembly of the message being received (thread "UdpServer" only).
    std::int32_t received = 0;
    std::int32_t expected = 0;
    std::uint32_t expectedChecksum = 0;
    bool assembling = false;
    juce::String assemblySenderAddress;
    int assemblySenderPort = 0;
    pnp::ServiceAddress messageSender;
    juce::MemoryBlock body;
    std::vector<char> datagram;
};

} // namespace halvo::ipc
