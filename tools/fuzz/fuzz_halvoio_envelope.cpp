// libFuzzer target: bytes from a processor of the TCP device protocol, cut into envelopes by
// the parser (fed in pieces whose size the first byte picks), checked by the Dispatcher and
// parsed by a handler of every message the tool reads, plus an any-message handler.

#include "halvoioapi/HalvoIODispatcher.h"
#include "halvoioapi/HalvoIOReports.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace {

class NullConnection : public halvo::ipc::Connection {
public:
    bool isConnected() const override { return true; }
    juce::String getRemoteHost() const override { return "fuzz"; }
    int sendRaw(const void*, int size) override { return size; }
    int getHeaderSize() const override { return 0; }
    bool sendEvent(juce::MemoryOutputStream&, const halvo::pnp::ServiceAddress&) override { return true; }
};

template <typename T> class Reader final : public halvoio::TypedMessageHandler<T> {
public:
    /** Registers once it is whole, as every handler does. */
    explicit Reader(halvo::ipc::Connection& connection) : halvoio::TypedMessageHandler<T>(connection)
    {
        this->registerHandler();
    }
    ~Reader() override { this->unregister(); }
    void handleEvent(const T& message) override { (void)message.ByteSizeLong(); }
};

class UnitReader final : public halvoio::TypedMessageHandler<halvoio::Unit> {
public:
    /** Registers once it is whole, as every handler does. */
    explicit UnitReader(halvo::ipc::Connection& connection) : halvoio::TypedMessageHandler<halvoio::Unit>(connection)
    {
        this->registerHandler();
    }
    ~UnitReader() override { this->unregister(); }
    void handleEvent(const halvoio::Unit& unit) override
    {
        (void)halvoio::deviceDescription(unit, "fuzz");
        (void)halvoio::filterSlots(unit);
        for (int i = 0; i < 4; ++i)
            (void)halvoio::channelText(unit, i);
    }
};

class AnyReader final : public halvoio::TypedMessageHandler<halvoio::AnyMessage> {
public:
    /** Registers once it is whole, as every handler does. */
    explicit AnyReader(halvo::ipc::Connection& connection)
        : halvoio::TypedMessageHandler<halvoio::AnyMessage>(connection)
    {
        this->registerHandler();
    }
    ~AnyReader() override { this->unregister(); }
};

class Parser : public halvoio::HalvoIOEnvelopeParser {
public:
    explicit Parser(halvo::ipc::Connection& c) : HalvoIOEnvelopeParser([this] { return now; }), connection(c) { }
    void onEnvelope(const juce::MemoryBlock& block) override { connection.messageReceived(block); }
    std::int64_t now = 0;

private:
    halvo::ipc::Connection& connection;
};

struct Target {
    NullConnection connection;
    halvoio::Dispatcher dispatcher {&connection, "2101FF", true, true};
    Reader<halvoio::Acknowledge> ack {connection};
    Reader<halvoio::ProtocolInfo> info {connection};
    UnitReader unit {connection};
    Reader<halvoio::TopologyInfo> topologies {connection};
    Reader<halvoio::StimulusInfo> stimuli {connection};
    Reader<halvoio::StimulusState> state {connection};
    Reader<halvoio::Volume> volume {connection};
    Reader<halvoio::ChannelAttenuation> attenuation {connection};
    Reader<halvoio::ActiveFilterSlot> slot {connection};
    Reader<halvoio::FilteringState> filtering {connection};
    Reader<halvoio::AudioData> audio {connection};
    Reader<halvoio::Pong> pong {connection};
    AnyReader any {connection};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Target target;
    if (size == 0)
        return 0;
    // A fresh parser each run, so no partial envelope leaks from one input into the next.
    Parser parser(target.connection);
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 0; at < size; at += piece) {
        parser.now += data[at] == 0xEE ? 1000 : 1; // now and then a pause that drops a partial envelope
        parser.parse(data + at, static_cast<int>(std::min(piece, size - at)));
    }
    return 0;
}
