// Receive path of the TCP device protocol: 10 MB of mixed envelopes (acknowledgements,
// audio packets, units) fed to the parser in 1,024-byte pieces, each envelope checked and
// parsed by its handler, beside protobuf's ParseFromArray on the same payloads alone.

#include "halvoioapi/HalvoIODispatcher.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Lets a Dispatcher send into a connection that only keeps the bytes, which gives one long stream
// and, beside it, the payload of each envelope. The dispatch benchmark feeds that stream to a
// parser, whose completed envelopes go to the connection and from there to the counting handlers,
// so the handlers have to be registered on that same connection before parsing starts. The
// protobuf benchmark walks the recorded payloads in stream order. Both share the one stream, built
// on first use, and both report throughput over its full size, so their rates can be compared
// directly.
class NullConnection : public halvo::ipc::Connection {
public:
    bool isConnected() const override { return true; }
    juce::String getRemoteHost() const override { return {}; }
    int sendRaw(const void*, int size) override { return size; }
    int getHeaderSize() const override { return 0; }
    bool sendEvent(juce::MemoryOutputStream&, const halvo::pnp::ServiceAddress&) override { return true; }
};

/** Keeps the stream the Dispatcher would send: the exact envelopes of the tool's own framing. */
class CapturingConnection : public NullConnection {
public:
    int sendRaw(const void* data, int size) override
    {
        stream.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        return size;
    }
    std::string stream;
};

template <typename T> class Counter final : public halvoio::TypedMessageHandler<T> {
public:
    /** Registers once it is whole, as every handler does. */
    explicit Counter(halvo::ipc::Connection& connection) : halvoio::TypedMessageHandler<T>(connection)
    {
        this->registerHandler();
    }
    // Unregisters while handleEvent can still be called on a whole object; the connection is
    // declared before the counters, so it outlives them.
    ~Counter() override { this->unregister(); }
    // ByteSizeLong computes the encoded size from the parsed fields, so this walk is part of the
    // time per envelope.
    void handleEvent(const T& m) override { bytes += m.ByteSizeLong(); }
    std::size_t bytes = 0;
};

class Parser : public halvoio::HalvoIOEnvelopeParser {
public:
    explicit Parser(halvo::ipc::Connection& c) : connection(c) { }
    void onEnvelope(const juce::MemoryBlock& block) override
    {
        ++envelopes;
        connection.messageReceived(block);
    }
    std::size_t envelopes = 0;

private:
    // Not owned: the connection must outlive the parser.
    halvo::ipc::Connection& connection;
};

struct Traffic {
    std::string stream;
    // One entry per envelope, in stream order: 0 is Acknowledge, 1 AudioData, 2 Unit.
    std::vector<std::pair<int, std::string>> payloads; // kind, payload
};

const Traffic& traffic()
{
    // Built on the first call. Both benchmarks call this before their timed loops, so building the
    // stream is not measured.
    static const Traffic t = [] {
        Traffic out;
        CapturingConnection capture;
        halvoio::Dispatcher dispatcher(&capture, "2101FF", true, true);
        halvoio::Acknowledge ack;
        ack.set_ok(true);
        halvoio::AudioData audio;
        for (int i = 0; i < 96; ++i)
            audio.add_data(0.001f * float(i));
        halvoio::Unit unit;
        unit.set_manufacturer("Maker");
        unit.set_name("Model");
        unit.set_capabilities(15);
        unit.set_maxchannelattenuation_db(20);
        auto* device = unit.add_devices();
        device->set_name("Main");
        for (int c = 0; c < 12; ++c) {
            auto* ch = device->add_outputchannels();
            ch->set_name("Channel " + std::to_string(c));
            ch->set_channelindex(std::uint32_t(c));
            ch->set_type(halvoio::Unit_Device_ChannelInfo::Type_kLarge);
        }
        // The size is checked before each send, so the stream ends with a whole envelope and may
        // pass 10,000,000 bytes by part of one.
        for (std::uint32_t n = 0; capture.stream.size() < 10'000'000; ++n) {
            const std::size_t before = capture.stream.size();
            int kind = 0;
            // Of ten envelopes, 0, 2, 4, 6 and 8 are audio, 1, 3, 5 and 7 acknowledgements and 9 a
            // unit. The unit test comes first because 9 is odd and would otherwise become an
            // acknowledgement.
            if (n % 10 == 9) {
                dispatcher.send(unit);
                kind = 2;
            } else if (n % 2 == 0) {
                audio.set_packetnumber(n);
                dispatcher.send(audio);
                kind = 1;
            } else {
                dispatcher.send(ack);
            }
            // Skips the 15 bytes ahead of the payload and takes the rest: an envelope starting at
            // 100 gives the bytes from 115 to the end. If send appended fewer than 15 bytes,
            // substr would throw.
            out.payloads.emplace_back(kind, capture.stream.substr(before + 15));
        }
        out.stream = capture.stream;
        return out;
    }();
    return t;
}

void BM_ParseAndDispatch(benchmark::State& state)
{
    const Traffic& t = traffic();
    NullConnection connection;
    halvoio::Dispatcher dispatcher(&connection, "2101FF", true, true);
    Counter<halvoio::Acknowledge> acks(connection);
    Counter<halvoio::AudioData> audio(connection);
    Counter<halvoio::Unit> units(connection);
    std::size_t envelopes = 0;
    for (auto _ : state) {
        // A new parser for each pass starts with no leftover bytes and a count of zero.
        Parser parser(connection);
        // The pieces ignore envelope borders, so the parser has to carry a partial envelope from
        // one call to the next. The last piece is only what remains.
        for (std::size_t at = 0; at < t.stream.size(); at += 1024)
            parser.parse(t.stream.data() + at, static_cast<int>(std::min<std::size_t>(1024, t.stream.size() - at)));
        envelopes += parser.envelopes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.stream.size()));
    // The inverted rate is seconds per envelope: 1,000 envelopes in 2 ms give 2 µs.
    state.counters["time_per_envelope"]
        = benchmark::Counter(double(envelopes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndDispatch)->Unit(benchmark::kMillisecond);

void BM_ParseFromArrayAlone(benchmark::State& state)
{
    const Traffic& t = traffic();
    halvoio::Acknowledge ack;
    halvoio::AudioData audio;
    halvoio::Unit unit;
    for (auto _ : state) {
        for (const auto& [kind, payload] : t.payloads) {
            // The casts give the three branches one common type. The messages are reused, and
            // ParseFromArray clears the old content first.
            google::protobuf::Message& m = kind == 0 ? static_cast<google::protobuf::Message&>(ack)
                : kind == 1                          ? static_cast<google::protobuf::Message&>(audio)
                                                     : static_cast<google::protobuf::Message&>(unit);
            benchmark::DoNotOptimize(m.ParseFromArray(payload.data(), static_cast<int>(payload.size())));
        }
    }
    // Counts the whole stream, including the 15 bytes per envelope that this loop does not read,
    // to match the other benchmark's base.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.stream.size()));
    state.counters["time_per_envelope"] = benchmark::Counter(
        double(state.iterations() * t.payloads.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseFromArrayAlone)->Unit(benchmark::kMillisecond);

} // namespace
