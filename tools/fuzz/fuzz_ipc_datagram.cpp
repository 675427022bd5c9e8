// libFuzzer target: a UDP datagram from the network, taken by the event connection's
// framing and, when it completes a message, read by the handlers of every event; the same
// bytes also as a TCP message body.

#include "ipc/UdpConnection.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

template <typename E> class Reader final : public halvo::ipc::EventHandler<E> {
public:
    /** Registers once it is whole, as every handler does. */
    explicit Reader(halvo::ipc::Connection& connection) : halvo::ipc::EventHandler<E>(connection)
    {
        this->registerHandler();
    }
    ~Reader() override { this->unregister(); }
    void handleEvent(const E& event) override { (void)event.id; }
};

/** A connection that only receives: no thread, the fuzzer feeds it. */
struct Target {
    halvo::ipc::UdpConnection connection {0, -1, juce::String()};
    Reader<halvo::pnp::QueryPlugAndPlay> query {connection};
    Reader<halvo::pnp::PlugAndPlayDevice> device {connection};
    Reader<tunvik::QueryCapsReply> caps {connection};
    Reader<tunvik::CmdReply> reply {connection};
    Reader<tunvik::ChannelMapping> mapping {connection};
    Reader<tunvik::PlayStimuli> play {connection};
    Reader<tunvik::ChannelAttenuation> attenuation {connection};
    Reader<tunvik::QueryChannelAttenuation> queryAttenuation {connection};
    Reader<tunvik::HostSelection> host {connection};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Target target;
    if (size > static_cast<std::size_t>(halvo::ipc::UdpConnection::maxDatagramBytes))
        return 0;
    target.connection.handleDatagram(data, static_cast<int>(size), "127.0.0.1", 1);
    target.connection.messageReceived(juce::MemoryBlock(data, size));
    return 0;
}
