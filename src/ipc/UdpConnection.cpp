#include "ipc/UdpConnection.h"

#include "ipc/LittleEndian.h"
#include "utils/Log.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace halvo::ipc {

namespace {

std::array<std::uint32_t, 256> makeChecksumTable()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = __builtin_bswap32(c);
    }
    return table;
}

const std::array<std::uint32_t, 256> checksumTable = makeChecksumTable();

/** The largest UDP payload over IPv4: a bigger datagram is refused by the network. */
constexpr int maxSendDatagramBytes = 65507;

std::uint32_t nextRandom()
{
    thread_local juce::Random random;
    return static_cast<std::uint32_t>(random.nextInt());
}

} // namespace

const std::uint32_t* udpChecksumTable()
{
    return checksumTable.data();
}

std::uint32_t udpChecksum(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::uint32_t* table = checksumTable.data();
    std::uint32_t c = 0x04C11DB7u;
    const std::size_t words = length / 4;
    for (std::size_t i = 0; i < words; ++i, bytes += 4) {
        c ^= getUint32Le(bytes);
        c = table[c >> 24] ^ (c << 8);
        c = table[c >> 24] ^ (c << 8);
        c = table[c >> 24] ^ (c << 8);
        c = table[c >> 24] ^ (c << 8);
    }
    for (std::size_t i = 0; i < length % 4; ++i)
        c = table[(c >> 24) ^ bytes[i]] ^ (c << 8);
    return c;
}

UdpConnection::UdpConnection(int port, int threadPriority, const juce::String& localAddress)
    : juce::Thread("UdpServer"), socket(true), datagram(maxDatagramBytes)
{
    socket.setEnablePortReuse(true);
    socket.bindToPort(port, localAddress);
    startListening(threadPriority);
}

void UdpConnection::startListening(int threadPriority)
{
    if (listening || threadPriority < 0 || socket.getBoundPort() < 0)
        return;
    listening = true;
    startThread(threadPriority >= 6 ? juce::Thread::Priority::high : juce::Thread::Priority::normal);
}

UdpConnection::~UdpConnection()
{
    stopListening();
}

void UdpConnection::stopListening()
{
    if (!listening)
        return;
    listening = false;
    signalThreadShouldExit();
    socket.shutdown(); // ends the thread's wait
    if (!waitForThreadToExit(1000)) {
        HALVO_LOG(log::Error, "UdpServer thread has not ended after 1000 ms; still waiting");
        waitForThreadToExit(-1);
    }
}

int UdpConnection::getBoundPort() const
{
    return socket.getBoundPort();
}

void UdpConnection::run()
{
    while (!threadShouldExit()) {
        // A bounded wait: a stop that shuts the socket between the check of the exit flag and
        // this wait leaves nothing to wake it (a shut socket's handle is -1, which poll
        // ignores), and the stop then waited for this thread for ever. Every 100 ms the
        // thread looks at the flag again.
        const int ready = socket.waitUntilReady(true, 100);
        if (ready < 0)
            return;
        if (ready > 0)
            readDatagram();
    }
}

void UdpConnection::clearAssembly()
{
    received = 0;
    expected = 0;
    expectedChecksum = 0;
    assembling = false;
}

bool UdpConnection::readDatagram()
{
    // A message split over datagrams stays in assembly across drains: its later datagrams
    // may arrive after the drain that read its first one has found the socket empty.
    while (!threadShouldExit()) {
        juce::String sender;
        int senderPort = 0;
        const int size = socket.read(datagram.data(), maxDatagramBytes, false, sender, senderPort);
        if (size < 1)
            return false;
        if (handleDatagram(datagram.data(), size, sender, senderPort))
            return true;
    }
    return false;
}

bool UdpConnection::handleDatagram(const void* data, int size, const juce::String& sender, int senderPort)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    int offset = 0;
    if (size >= headerBytes && getUint32Le(bytes) == (getUint32Le(bytes + 4) ^ udpRecognitionWord)) {
        const auto length = static_cast<std::int32_t>(getUint32Le(bytes + 8));
        if (length < minBodyBytes || length > maxBodyBytes) {
            clearAssembly(); // dropped before anything is allocated
            return false;
        }
        received = 0;
        expected = length;
        expectedChecksum = getUint32Le(bytes + 12);
        body.setSize(static_cast<std::size_t>(length), false);
        assembling = true;
        assemblySenderAddress = sender;
        assemblySenderPort = senderPort;
        offset = headerBytes;
    }
    // Another host's datagram is no part of this message: the handlers are told who sent a
    // message, and that must be the one sender of all of it.
    if (!assembling || (offset == 0 && (sender != assemblySenderAddress || senderPort != assemblySenderPort)))
        return false;
    const int count = size - offset;
    const int room = static_cast<int>(body.getSize()) - received;
    if (room > 0 && count > 0)
        std::memcpy(static_cast<char*>(body.getData()) + received, bytes + offset,
            static_cast<std::size_t>(std::min(count, room)));
    received += count;
    expected -= count;
    if (expected != 0)
        return false;
    assembling = false;
    if (udpChecksum(body.getData(), body.getSize()) != expectedChecksum)
        return false;
    const juce::IPAddress from(assemblySenderAddress);
    messageSender = {from.isIPv6 ? juce::IPAddress() : from, assemblySenderPort};
    messageReceived(body);
    messageSender = {};
    return true;
}

bool UdpConnection::isConnected() const
{
    return socket.getRawSocketHandle() >= 0;
}

int UdpConnection::sendRaw(const void*, int)
{
    throw std::logic_error("The method or operation is not implemented.");
}

bool UdpConnection::sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress& target)
{
    const auto total = frame.getDataSize();
    if (total < static_cast<std::size_t>(headerBytes) || total - headerBytes > static_cast<std::size_t>(INT32_MAX))
        return false;
    char* bytes = static_cast<char*>(const_cast<void*>(frame.getData()));
    const std::uint32_t r = nextRandom();
    putUint32Le(bytes, r);
    putUint32Le(bytes + 4, r ^ udpRecognitionWord);
    putUint32Le(bytes + 8, static_cast<std::uint32_t>(total - headerBytes));
    putUint32Le(bytes + 12, udpChecksum(bytes + headerBytes, total - headerBytes));
    const juce::String host = target.address.toString();
    for (std::size_t sent = 0; sent < total;) {
        const int piece = static_cast<int>(std::min<std::size_t>(total - sent, maxSendDatagramBytes));
        if (socket.write(host, target.port, bytes + sent, piece) != piece)
            return false;
        sent += static_cast<std::size_t>(piece);
    }
    return true;
}

} // namespace halvo::ipc
