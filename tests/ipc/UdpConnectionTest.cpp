// The UDP framing: checksum against its reference values and zlib's table, datagrams on
// loopback, and damaged or hostile headers.

#include "ipc/UdpConnection.h"
#include "IpcTestSupport.h"
#include "TestSupport.h"
#include "ipc/LittleEndian.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using halvo::ipc::udpChecksum;
using halvo::ipc::UdpConnection;
using halvo::ipc::test::waitUntil;

namespace {

/** A datagram of the framing around body, with the length and checksum fields as given. */
std::string datagram(const std::string& body, std::int32_t length, std::uint32_t checksum)
{
    // The header is four little-endian 32-bit words at offsets 0, 4, 8 and 12, and the body
    // follows at offset 16. Nothing here checks length or checksum against body, which is what
    // lets the tests build damaged datagrams.
    std::string d(16, '\0');
    // The value itself is arbitrary. What marks the framing is that the second word is this one
    // XORed with udpRecognitionWord, the relation the 24-byte test checks on a datagram that
    // UdpConnection sent.
    const std::uint32_t r = 0x12345678u;
    halvo::ipc::putUint32Le(d.data(), r);
    halvo::ipc::putUint32Le(d.data() + 4, r ^ halvo::ipc::udpRecognitionWord);
    // A negative length keeps its bit pattern in the cast: -1 goes out as 0xFFFFFFFF.
    halvo::ipc::putUint32Le(d.data() + 8, static_cast<std::uint32_t>(length));
    halvo::ipc::putUint32Le(d.data() + 12, checksum);
    return d + body;
}

// A serialized ChannelMapping whose list holds the one given channel. Four ints make 16 bytes,
// which is why the tests below announce a length of 16 for it.
std::string mappingBody(std::int32_t channel)
{
    juce::MemoryOutputStream s;
    s.writeInt(tunvik::ChannelMapping::fixedId);
    s.writeInt(0);
    s.writeInt(1);
    s.writeInt(channel);
    return std::string(static_cast<const char*>(s.getData()), s.getDataSize());
}

std::string goodDatagram(const std::string& body)
{
    // Length and checksum both cover the body alone, not the 16 header bytes.
    return datagram(body, static_cast<std::int32_t>(body.size()), udpChecksum(body.data(), body.size()));
}

/** A plain UDP socket on loopback. */
class RawSocket {
public:
    RawSocket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed address leaves the port at 0, so bind takes any free port and getsockname has
        // to read back which one it was. Parallel test runs therefore do not compete for a fixed
        // port.
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        // Five seconds at most in recv, so a datagram that never comes fails the test instead of
        // hanging it.
        timeval t {5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~RawSocket() { ::close(fd); }
    void sendTo(int toPort, const std::string& bytes) const
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(toPort));
        // A failed ASSERT leaves only sendTo, not the test that called it. It also needs the
        // function to return void.
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(bytes.size()));
    }
    std::string receive() const
    {
        // More than the largest UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram
        // short.
        std::string buffer(70000, '\0');
        const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // A timeout or error comes back as an empty string, so callers must check the size before
        // reading at an offset.
        return n < 0 ? std::string() : buffer.substr(0, static_cast<std::size_t>(n));
    }
    int fd = -1;
    int port = 0;
};

/** The channel lists of the ChannelMapping events a connection receives. */
class MappingLog : public halvo::ipc::EventHandler<tunvik::ChannelMapping> {
public:
    // Declare a log after its connection: it is then destroyed first and unregisters while the
    // connection still exists.
    explicit MappingLog(halvo::ipc::Connection& c) : EventHandler(c) { registerHandler(); }
    ~MappingLog() override { unregister(); }
    void handleEvent(const tunvik::ChannelMapping& e) override
    {
        // A listening connection dispatches on its own thread while the test polls get(), so both
        // sides take the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(e.channels);
    }
    std::vector<std::vector<std::int32_t>> get()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The copy is made under the lock, so the caller can compare it while further events
        // arrive.
        return seen;
    }

private:
    std::mutex mutex;
    std::vector<std::vector<std::int32_t>> seen;
};

using Seen = std::vector<std::vector<std::int32_t>>;

} // namespace

TEST(UdpChecksum, ReferenceValuesAndZlibTable)
{
    EXPECT_EQ(udpChecksum("", 0), 0x04C11DB7u);
    EXPECT_EQ(udpChecksum("abc", 3), 0x6DBA8B7Cu);
    EXPECT_EQ(udpChecksum("abcd", 4), 0xD56CCD26u);
    EXPECT_EQ(udpChecksum("abcdefg", 7), 0x4A5CB209u);

    const auto result = halvo::test::runPython("ipc_crc_table.py");
    std::istringstream lines(result.out);
    std::string line;
    int n = 0;
    // Each output line is one table entry in hexadecimal. The loop also ends when the output runs
    // out, so the count is checked afterwards: a script that printed nothing would otherwise pass.
    for (; std::getline(lines, line) && n < 256; ++n)
        EXPECT_EQ(halvo::ipc::udpChecksumTable()[n], std::stoul(line, nullptr, 16)) << "entry " << n;
    EXPECT_EQ(n, 256);

    // Groups are counted from the first byte wherever the bytes lie in memory.
    char buffer[16] = "xabcdefg";
    EXPECT_EQ(udpChecksum(buffer + 1, 7), 0x4A5CB209u);
}

TEST(UdpConnection, EventWithoutFieldsIsOneDatagramOf24Bytes)
{
    RawSocket receiver;
    UdpConnection sender(0, -1, juce::String());
    ASSERT_TRUE(sender.send(tunvik::QueryCaps {}, {juce::IPAddress(127, 0, 0, 1), receiver.port}));
    // Empty after a timeout, and the fatal size check that follows stops the test before any
    // header word is read from it. The 24 bytes are 16 of header and 8 of body: the event's
    // fixedId and a zero word.
    const std::string d = receiver.receive();
    ASSERT_EQ(d.size(), 24u);
    EXPECT_EQ(
        halvo::ipc::getUint32Le(d.data()) ^ halvo::ipc::udpRecognitionWord, halvo::ipc::getUint32Le(d.data() + 4));
    EXPECT_EQ(halvo::ipc::getUint32Le(d.data() + 8), 8u);
    EXPECT_EQ(halvo::ipc::getUint32Le(d.data() + 12), udpChecksum(d.data() + 16, 8));
    EXPECT_EQ(static_cast<std::int32_t>(halvo::ipc::getUint32Le(d.data() + 16)), tunvik::QueryCaps::fixedId);
    EXPECT_EQ(halvo::ipc::getUint32Le(d.data() + 20), 0u);
    EXPECT_THROW(sender.sendRaw("x", 1), std::logic_error);
}

TEST(UdpConnection, DamagedDatagramsAreDroppedAndTheNextGoodOneDispatched)
{
    // Every body carries a different channel, so a datagram dispatched by mistake would show up in
    // the log under its own number.
    UdpConnection receiver(0, -1, "127.0.0.1");
    MappingLog log(receiver);
    receiver.startListening(0); // once the handler is complete
    RawSocket sender;
    const std::string one = mappingBody(1);
    sender.sendTo(
        receiver.getBoundPort(), datagram(one, 16, udpChecksum(one.data(), one.size()) ^ 1u)); // wrong checksum
    // The header announces 16 bytes but 36 follow it: the 16 of the mapping and 20 of filler.
    sender.sendTo(
        receiver.getBoundPort(), datagram(mappingBody(2) + std::string(20, 'x'), 16, 0)); // more than announced
    sender.sendTo(receiver.getBoundPort(), mappingBody(9)); // no header
    sender.sendTo(receiver.getBoundPort(), goodDatagram(mappingBody(3)));
    ASSERT_TRUE(waitUntil([&] { return !log.get().empty(); }, 5000));
    // Sent only once channel 3 has been seen, so the log must end up as exactly 3, then 4. This
    // also shows that reception goes on after a dispatched message.
    sender.sendTo(receiver.getBoundPort(), goodDatagram(mappingBody(4)));
    ASSERT_TRUE(waitUntil([&] { return log.get().size() >= 2; }, 5000));
    EXPECT_EQ(log.get(), (Seen {{3}, {4}}));
}

TEST(UdpConnection, LengthsOutsideTheirRangeAreDroppedBeforeAllocating)
{
    UdpConnection connection(0, -1, juce::String()); // no thread: the test feeds datagrams itself
    MappingLog log(connection);
    const std::string body = mappingBody(5);
    // The body is really 16 bytes and its checksum is right, so the length alone is wrong in each
    // case. 7 is one byte short of the 8 that an event without fields takes, and maxBodyBytes + 1
    // is the first value above the upper limit.
    const std::int32_t lengths[] = {-1, 0x7fffffff, 0, 7, UdpConnection::maxBodyBytes + 1, INT32_MIN};
    // Taken once before the loop, so growth adds up over all six lengths. The sum of arena and
    // hblkhd is compared because malloc serves large blocks by mmap, which arena does not count.
    // The 1 MiB allowance covers small ordinary allocations.
    const auto before = mallinfo2();
    for (const std::int32_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string d = datagram(body, length, udpChecksum(body.data(), body.size()));
        EXPECT_FALSE(connection.handleDatagram(d.data(), static_cast<int>(d.size()), "127.0.0.1", 1));
        // A block sized by the header would stay allocated in the assembly state until the next message.
        const auto after = mallinfo2();
        EXPECT_LT(after.hblkhd + after.arena, before.hblkhd + before.arena + 1024 * 1024);
    }
    const std::string good = goodDatagram(body);
    // The rejected headers must leave nothing behind that spoils the next message. Dispatch
    // happens inside handleDatagram on this thread, so the log can be read at once without
    // waiting.
    EXPECT_TRUE(connection.handleDatagram(good.data(), static_cast<int>(good.size()), "127.0.0.1", 1));
    EXPECT_EQ(log.get(), (Seen {{5}}));
}

TEST(UdpConnection, MessageLargerThanADatagramArrivesWhole)
{
    UdpConnection receiver(0, -1, "127.0.0.1");
    MappingLog log(receiver);
    receiver.startListening(0); // once the handler is complete
    UdpConnection sender(0, -1, juce::String());
    tunvik::ChannelMapping big;
    // 25000 channels of 4 bytes are 100000 bytes, more than one UDP datagram can hold, so the
    // message has to travel in pieces. Each value equals its index, so a lost or misplaced piece
    // changes the list.
    for (int i = 0; i < 25000; ++i)
        big.channels.push_back(i);
    ASSERT_TRUE(sender.send(big, {juce::IPAddress(127, 0, 0, 1), receiver.getBoundPort()}));
    ASSERT_TRUE(waitUntil([&] { return !log.get().empty(); }, 5000));
    EXPECT_EQ(log.get(), (Seen {big.channels}));
}

TEST(UdpConnection, AMessageIsOneSendersAndItsHandlersKnowWhichOne)
{
    UdpConnection connection(0, -1, juce::String()); // no thread: the test feeds datagrams itself
    class SenderLog : public halvo::ipc::EventHandler<tunvik::ChannelMapping> {
    public:
        explicit SenderLog(UdpConnection& c) : EventHandler(c), udp(c) { registerHandler(); }
        ~SenderLog() override { unregister(); }
        // The sender has to be read here, inside the handler, because it is cleared once the
        // dispatch ends. No lock is needed, since the test's own thread runs the handler.
        void handleEvent(const tunvik::ChannelMapping&) override { senders.push_back(udp.getMessageSender()); }
        UdpConnection& udp;
        std::vector<halvo::pnp::ServiceAddress> senders;
    } log(connection);
    const std::string whole = goodDatagram(mappingBody(7));
    // The head holds the 16 header bytes and the first 4 of the body; the tail holds the remaining
    // 12 and has no header of its own.
    const std::string head = whole.substr(0, 20), tail = whole.substr(20);
    const auto feed = [&](const std::string& d, const char* host, int port) {
        return connection.handleDatagram(d.data(), static_cast<int>(d.size()), host, port);
    };
    // The order matters: the head opens a message, the two foreign tails must neither complete nor
    // discard it, and the matching tail then finishes it. handleDatagram returns true only for the
    // datagram that completes a message.
    EXPECT_FALSE(feed(head, "10.99.0.2", 32774));
    EXPECT_FALSE(feed(tail, "10.99.0.3", 32774)) << "another host's datagram continues nothing";
    EXPECT_FALSE(feed(tail, "10.99.0.2", 40000)) << "nor does another port's";
    EXPECT_TRUE(feed(tail, "10.99.0.2", 32774));
    EXPECT_TRUE(feed(whole, "127.0.0.1", 5));
    const std::vector<halvo::pnp::ServiceAddress> expected {
        {juce::IPAddress(10, 99, 0, 2), 32774}, {juce::IPAddress(127, 0, 0, 1), 5}};
    EXPECT_EQ(log.senders, expected);
    EXPECT_EQ(connection.getMessageSender(), halvo::pnp::ServiceAddress {}) << "known only during the dispatch";
}
