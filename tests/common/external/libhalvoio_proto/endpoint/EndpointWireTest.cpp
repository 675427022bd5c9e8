// The endpoint schema on the wire: the byte vectors of the protocol text, a round trip of
// every message through Python's protobuf, protoc's own decoding, and the service's calls.
#include "endpoint.grpc.pb.h"
#include "endpoint/client/EndpointRpcs.h"
#include "endpoint/client/SKStub.h"

#include "TestSupport.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/client_interceptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

namespace ep = kelo::endpoint;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Each byte becomes two lower-case digits, high half first, so 0x3f gives "3f". The case matters
// because the result is compared as text with the lower-case vectors in the tables below. The loop
// variable is unsigned char: with a signed char, 0xff would be -1 and the shift would give a
// negative index into digits.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of hex for even-length text: "0803" gives the two bytes 08 03, and an empty text
// gives no bytes. A lone last digit is dropped by the i + 1 bound, and a pair that does not begin
// with a hex digit makes std::stoi throw.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// One message and its exact wire bytes. The message is held as a maker rather than as an object,
// so the table can mix message types and each run gets a fresh instance that it owns. An empty
// expectHex means that nothing is written at all.
struct WireCase {
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    const char* expectHex;
};

// Turns a typed filler into a maker that returns the base class. M has to be named by the caller,
// since it cannot be deduced from a generic lambda. The filler is captured by copy, so the maker
// stays usable after build has returned.
template <class M> std::function<std::unique_ptr<Message>()> build(std::function<void(M&)> fill)
{
    return [fill] {
        auto m = std::make_unique<M>();
        fill(*m);
        return std::unique_ptr<Message>(std::move(m));
    };
}

const std::vector<WireCase>& wireCases()
{
    // A key byte is the field number times 8 plus the wire type: 08 is field 1 as a varint, 09 is
    // field 1 as eight bytes. A negative integer is sign-extended to 64 bits and takes ten varint
    // bytes, which is why Index -1 is 08, nine times ff, then 01. A plain field holding zero is
    // not written, so Index 0 is empty and cannot be told from an unset one.
    static const std::vector<WireCase> cases {
        {"Index -1", build<ep::Index>([](auto& m) { m.set_i(-1); }), "08ffffffffffffffffff01"},
        {"Index 0", build<ep::Index>([](auto& m) { m.set_i(0); }), ""},
        {"Variant 0", build<ep::Variant>([](auto&) {}), ""},
        {"Void", build<ep::Void>([](auto&) {}), ""},
        {"Progress 0.5", build<ep::Progress>([](auto& m) { m.set_progress(0.5f); }), "0d0000003f"},
        {"CellIndex 3,0,0", build<ep::CellIndex>([](auto& m) { m.set_input_idx(3); }), "0803"},
        {"CellIndex 3,3,0", build<ep::CellIndex>([](auto& m) {
             // Both fields are non-zero, so both are written: 08 03 is field 1 and 10 03 is field
             // 2. The third index stays zero and leaves no trace.
             m.set_input_idx(3);
             m.set_output_idx(3);
         }),
            "08031003"},
        {"CellIndex 0,0,0", build<ep::CellIndex>([](auto&) {}), ""},
        {"Gain -10", build<ep::Gain>([](auto& m) { m.set_gain(-10.0); }), "0900000000000024c0"},
        {"GainInfo -80/0.5/0", build<ep::GainInfo>([](auto& m) {
             // Doubles travel low byte first: -80.0 is C054000000000000 in hex and so ends in 54
             // c0, and 0.5 ends in e0 3f. The zero third value named in the case is left out.
             m.set_min_value(-80.0);
             m.set_step_size(0.5);
         }),
            "09000000000000"
            "54c0"
            "11000000000000e03f"},
        {"GainDelay 1,-3,2.5", build<ep::GainDelay>([](auto& m) {
             // Floats use wire type 5, four bytes low byte first: 15 is field 2 and 1d is field 3.
             // -3.0 is C0400000 and appears as 00 00 40 c0.
             m.set_input_idx(1);
             m.set_gain_db(-3.0f);
             m.set_delay_ms(2.5f);
         }),
            "0801"
            "15000040c0"
            "1d00002040"},
        {"GainDelay zero", build<ep::GainDelay>([](auto&) {}), ""},
        {"SlotInfo 10 bytes", build<ep::SlotInfo>([](auto& m) {
             // Strings carry a length after the key: 12 01 41 is field 2, one byte, "A". The four
             // fields take 2 + 3 + 3 + 2 = 10 bytes.
             m.set_slot_index(2);
             m.set_name("A");
             m.set_filter_type_name("B");
             m.set_num_inputs(3);
         }),
            "0802"
            "120141"
            "1a0142"
            "2003"},
        {"SlotInfo empty", build<ep::SlotInfo>([](auto&) {}), ""},
        {"CellInfo FIIR 1,2", build<ep::CellInfo>([](auto& m) {
             // A repeated number is packed into one length-prefixed field: 12 02 01 02 is field 2,
             // two bytes, values 1 and 2.
             m.set_filter_type(ep::FIIR_FILTER);
             m.add_filter_variants(1);
             m.add_filter_variants(2);
         }),
            "0802"
            "12020102"},
        {"CellInfo FIR none", build<ep::CellInfo>([](auto& m) { m.set_filter_type(ep::FIR_FILTER); }), ""},
        {"AudioBuffers empty", build<ep::AudioBuffers>([](auto&) {}), ""},
        {"StimuliStart 0", build<ep::StimuliStart>([](auto& m) { m.set_start_time(0); }), ""},
        {"StimuliPrepare speaker -1", build<ep::StimuliPrepare>([](auto& m) { m.add_speaker_idxs(-1); }),
            "220a"
            "ffffffffffffffffff01"},
        {"FIIR with empty parts", build<ep::FIIR>([](auto& m) {
             // Calling mutable_info() or mutable_fir() is enough to mark a sub-message as present,
             // so each is written with length zero (0a 00, 12 00) although it holds nothing. The
             // IIR part has length 2 because it contains one empty biquad, itself 12 00. Presence
             // is part of the meaning here, unlike for a zero number.
             m.mutable_info();
             m.mutable_fir();
             m.mutable_iir()->add_biquads();
         }),
            "0a00"
            "1200"
            "1a02"
            "1200"},
        {"OperationMode off", build<ep::OperationMode>([](auto&) {}), ""},
    };
    return cases;
}

// Checks both directions for each case: the built message must give exactly the listed bytes, and
// those bytes must parse back to an equal message. The second check matters for the empty vectors,
// where zero bytes have to parse as a default message.
TEST(EndpointWire, ByteVectorsOfTheProtocolText)
{
    for (const auto& c : wireCases()) {
        const auto message = c.make();
        EXPECT_EQ(hex(message->SerializeAsString()), c.expectHex) << c.name;
        // New() on the base class yields an empty message of the same concrete type, which is how
        // the loop handles the whole table without knowing M.
        auto parsed = std::unique_ptr<Message>(message->New());
        ASSERT_TRUE(parsed->ParseFromString(unhex(c.expectHex))) << c.name;
        EXPECT_TRUE(MessageDifferencer::Equals(*parsed, *message)) << c.name;
    }
}

// A sender may write a repeated number as one key per element instead of packed. Parsers have to
// accept both forms, so each case pairs a message with the unpacked bytes that must produce it.
TEST(EndpointWire, UnpackedRepeatedScalarsParseAsPacked)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Message>()> make;
        const char* unpackedHex;
    };
    const std::vector<Case> cases {
        {"CellInfo variants", build<ep::CellInfo>([](auto& m) {
             // Key 10 is field 2 as a single varint and comes once for each value (10 01, 10 02),
             // where the packed form has one key 12 and a length.
             m.set_filter_type(ep::FIIR_FILTER);
             m.add_filter_variants(1);
             m.add_filter_variants(2);
         }),
            "0802"
            "1001"
            "1002"},
        {"FIR taps", build<ep::FIR>([](auto& m) {
             m.add_fir_taps(1.0f);
             m.add_fir_taps(2.0f);
         }),
            "150000803f"
            "1500000040"},
        {"AudioBuffer samples", build<ep::AudioBuffer>([](auto& m) {
             m.set_index(1);
             m.add_samples(-1.0f);
         }),
            "0801"
            "15000080bf"},
        {"StimuliPrepare speakers", build<ep::StimuliPrepare>([](auto& m) {
             // The zero speaker is written as 20 00. Elements of a repeated field are kept even
             // when zero, because dropping one would change the count and the positions.
             m.add_speaker_idxs(3);
             m.add_speaker_idxs(0);
         }),
            "2003"
            "2000"},
        {"RecordingInfo positions", build<ep::RecordingInfo>([](auto& m) { m.add_measurement_positions(7); }), "1007"},
    };
    for (const auto& c : cases) {
        const auto expected = c.make();
        auto parsed = std::unique_ptr<Message>(expected->New());
        ASSERT_TRUE(parsed->ParseFromString(unhex(c.unpackedHex))) << c.name;
        EXPECT_TRUE(MessageDifferencer::Equals(*parsed, *expected)) << c.name;
        // Written back, the field is packed again.
        EXPECT_NE(hex(parsed->SerializeAsString()), c.unpackedHex) << c.name;
    }
}

// A proto3 string is checked for valid UTF-8 while parsing, and a bad one fails the whole message.
// The bytes are put together by hand so that the test does not depend on what a serializer does
// with such a string.
TEST(EndpointWire, InvalidUtf8InAStringFailsToParse)
{
    // 0xC3 0x28 is not UTF-8: a lead byte followed by a byte that cannot continue it.
    const std::string bad = "\xc3\x28";
    ep::Progress progress;
    // 12 02 announces field 2 with two bytes, and the bad pair follows. The length is right, so
    // only the encoding can make the parse fail.
    EXPECT_FALSE(progress.ParseFromString(std::string("\x12\x02", 2) + bad));
    ep::SlotInfo slot;
    EXPECT_FALSE(slot.ParseFromString(std::string("\x12\x02", 2) + bad));
    ep::SpeakerInfo speaker; // a map key: entry (field 10) holding key (field 1)
    // 52 is field 10 with a length; its 4 bytes are the entry: 0a 02 for the key and the two bad
    // bytes. The outer length has to count the inner key and length bytes too.
    EXPECT_FALSE(speaker.ParseFromString(std::string("\x52\x04\x0a\x02", 4) + bad));
    // The same bytes as valid UTF-8 parse.
    EXPECT_TRUE(progress.ParseFromString(std::string("\x12\x02\xc3\xa4", 4)));
    EXPECT_EQ(progress.message(), "\xc3\xa4");
}

// --- every message, every field: through Python's protobuf and back -----------------------

const std::vector<std::string> schemaFiles {"endpoint.proto", "audio_buffer.proto", "device_info.proto",
    "gain_info.proto", "gain_delay.proto", "filter_slot_info.proto", "speaker_info.proto", "mic_info.proto",
    "filter.proto", "operation_mode.proto", "stimuli.proto", "streaming_info.proto", "section_info.proto",
    "recording_info.proto", "measurement_info.proto"};

// Walks the descriptor and gives every field a value derived from seed and the field's position,
// so new fields are covered without edits here. Values are non-zero because a zero would not be
// sent, and its loss would go unseen. Message fields recurse, so a message type that contained
// itself would never end, and as seeds grow about tenfold per level, deep nesting would overflow
// int.
void fillAll(Message& m, int seed)
{
    using google::protobuf::FieldDescriptor;
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        const int k = seed * 100 + i;
        // Two elements with different numbers show a lost, repeated or swapped element. With seed
        // 1, the repeated field at position 2 gets 102 and 103.
        const int count = f->is_repeated() ? 2 : 1;
        for (int n = 0; n < count; ++n) {
            const int v = k + n;
            const bool rep = f->is_repeated();
            switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                rep ? r->AddInt32(&m, f, -1000 - v) : r->SetInt32(&m, f, -1000 - v);
                break;
            case FieldDescriptor::CPPTYPE_INT64:
                // Too large for 32 bits, so a narrowing on the way would change the value.
                rep ? r->AddInt64(&m, f, -123456789012LL - v) : r->SetInt64(&m, f, -123456789012LL - v);
                break;
            case FieldDescriptor::CPPTYPE_UINT64:
                // The top bit is set, which puts the value above the signed 64-bit range and shows
                // a mix-up of signed and unsigned.
                rep ? r->AddUInt64(&m, f, 0xF000000000000001ULL + v) : r->SetUInt64(&m, f, 0xF000000000000001ULL + v);
                break;
            case FieldDescriptor::CPPTYPE_FLOAT:
                // Quarters and halves are exact in binary, so the comparison after the round trip
                // needs no tolerance.
                rep ? r->AddFloat(&m, f, 1.25f + v) : r->SetFloat(&m, f, 1.25f + v);
                break;
            case FieldDescriptor::CPPTYPE_DOUBLE:
                rep ? r->AddDouble(&m, f, -2.5 - v) : r->SetDouble(&m, f, -2.5 - v);
                break;
            case FieldDescriptor::CPPTYPE_BOOL:
                rep ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true);
                break;
            case FieldDescriptor::CPPTYPE_STRING: {
                // Holds a two-byte and a three-byte character, so the text goes through real UTF-8
                // handling and not just ASCII. The number keeps elements, and string keys of map
                // entries, apart.
                const std::string s = "\xc3\xa4\xe2\x82\xac " + std::to_string(v); // "ä€ <n>"
                rep ? r->AddString(&m, f, s) : r->SetString(&m, f, s);
                break;
            }
            case FieldDescriptor::CPPTYPE_ENUM: {
                const auto* e = f->enum_type();
                const auto* value = e->value(e->value_count() - 1); // the last one is never 0
                rep ? r->AddEnum(&m, f, value) : r->SetEnum(&m, f, value);
                break;
            }
            case FieldDescriptor::CPPTYPE_MESSAGE:
                // Reflection shows a map as a repeated message of key and value, so maps are
                // filled here too. The two elements get different seeds and thus different string
                // keys; equal keys would merge into one entry. With seed 1 and v 102 and 103, the
                // nested seeds are 13 and 14.
                fillAll(rep ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), seed * 10 + v % 10 + 1);
                break;
            default:
                // A field type without a case fails the test instead of staying at its default
                // unnoticed.
                ADD_FAILURE() << "no value for " << f->full_name();
            }
        }
    }
}

// Each message is written to the temporary directory as wire bytes and as text, the script is run
// once for all of them, and the .back.bin files it leaves are compared with the originals kept in
// sent.
TEST(EndpointWire, EveryMessageWithAllFieldsRoundTripsThroughPython)
{
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    halvo::test::TempDir dir;
    std::map<std::string, std::unique_ptr<Message>> sent;
    // The script's arguments are the schema directory, the working directory, then one message
    // name for each message, added in the loop below.
    std::vector<std::string> args {HALVO_ENDPOINT_PROTO_DIR, dir.path().string()};
    for (const auto& file : schemaFiles) {
        // The pool holds just the schemas linked into this program, so a missing or renamed file
        // gives null here.
        const auto* fd = pool->FindFileByName(file);
        ASSERT_NE(fd, nullptr) << file;
        // Counts the top-level messages of a file; a nested type is exercised only as a field of
        // its parent.
        for (int i = 0; i < fd->message_type_count(); ++i) {
            const auto* d = fd->message_type(i);
            // The prototype is shared and belongs to the factory. New() makes the separate
            // instance that may be filled and owned here.
            auto m = std::unique_ptr<Message>(factory->GetPrototype(d)->New());
            fillAll(*m, 1);
            std::string text;
            ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(*m, &text));
            halvo::test::writeFile(dir / (d->name() + ".bin"), m->SerializeAsString());
            halvo::test::writeFile(dir / (d->name() + ".txt"), text);
            args.push_back(d->name());
            sent[d->name()] = std::move(m);
        }
    }
    // Names are keys without their package, so two messages of the same name would also lower this
    // count.
    EXPECT_EQ(sent.size(), 44u); // every message of the fifteen files
    const auto result = halvo::test::runPython("endpoint_roundtrip.py", args);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    for (const auto& [name, m] : sent) {
        auto back = std::unique_ptr<Message>(m->New());
        ASSERT_TRUE(back->ParseFromString(halvo::test::readFile(dir / (name + ".back.bin")))) << name;
        // Compared as messages, not as bytes, since the order of map entries on the wire is not
        // fixed and two correct encodings may differ.
        EXPECT_TRUE(MessageDifferencer::Equals(*back, *m)) << name;
    }
}

TEST(EndpointWire, ProtocDecodesACellInfo)
{
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "cell.bin", unhex("080212020102"));
    // protoc --decode reads the message from standard input, and the shell is there to provide the
    // redirection.
    const auto result = halvo::test::runProcess({"/bin/sh", "-c",
        std::string(HALVO_PROTOC) + " --decode=kelo.endpoint.CellInfo -I '" + HALVO_ENDPOINT_PROTO_DIR
            + "' filter_slot_info.proto < '" + (dir / "cell.bin").string() + "'"});
    ASSERT_EQ(result.exitCode, 0);
    // protoc prints the enum by name and one line for each repeated element, so the packed 12 02
    // 01 02 becomes two lines.
    EXPECT_EQ(result.out, "filter_type: FIIR_FILTER\nfilter_variants: 1\nfilter_variants: 2\n");
}

// --- the service -------------------------------------------------------------------------

struct ServiceCall {
    const char* name;
    char kind; // 'u' unary, 's' from the server, 'b' both ways
};

// The service's calls in the order of the protocol text's table.
const std::vector<ServiceCall> serviceCalls {
    {"GetDeviceInfo", 'u'},
    {"GetMicInfo", 'u'},
    {"GetMicFilter", 'u'},
    {"GetSpeakerInfo", 'u'},
    {"GetSpeakerFilter", 'u'},
    {"GetStimuliInfo", 'u'},
    {"GetPeriodicSweepInfo", 'u'},
    {"GetPinkNoiseInfo", 'u'},
    {"GetMLSInfo", 'u'},
    {"GetLogSweepInfo", 'u'},
    {"GetSlotInfo", 'u'},
    {"GetSectionInfo", 'u'},
    {"GetFilterInputInfo", 'u'},
    {"GetCellInfo", 'u'},
    {"GetFIRInfo", 'u'},
    {"GetIIRInfo", 'u'},
    {"GetFIIRInfo", 'u'},
    {"GetZKFIRInfo", 'u'},
    {"GetSpeakerGainInfo", 'u'},
    {"GetMicGainInfo", 'u'},
    {"GetStimuliGainInfo", 'u'},
    {"GetSpeakerGain", 'u'},
    {"GetMicGain", 'u'},
    {"GetStimuliGain", 'u'},
    {"SetSpeakerGain", 'u'},
    {"SetMicGain", 'u'},
    {"SetStimuliGain", 'u'},
    {"GetOperationMode", 'u'},
    {"SetOperationMode", 'u'},
    {"PrepareStimuli", 'u'},
    {"StartStimuli", 's'},
    {"StartRecordingStimuli", 's'},
    {"StartStimuliOld", 'u'},
    {"StopStimuli", 'u'},
    {"GetStimuliProgress", 'u'},
    {"GetStreamingInfo", 'u'},
    {"StartStreaming", 'b'},
    {"GetActiveSlot", 'u'},
    {"SetActiveSlot", 'u'},
    {"BeginFilterTransfer", 'u'},
    {"SetTransferCell", 'u'},
    {"SetCellFIR", 'u'},
    {"SetCellFIIR", 'u'},
    {"SetCommonZKFIR", 'u'},
    {"SetCellZKFIR", 'u'},
    {"SetCellIIR", 'u'},
    {"SetCellParametricIIR", 'u'},
    {"SetInputGainDelay", 'u'},
    {"EndFilterTransfer", 's'},
    {"UpdateSlotInfo", 'u'},
    {"DeleteSlot", 'u'},
    {"GetRecordingTransferInfo", 'u'},
    {"TransferRecording", 's'},
};

// Compares by position, so a call that is added, removed or moved in the schema needs the same
// change in serviceCalls and in the counts.
TEST(EndpointService, DescriptorHolds53CallsInOrderWithTheirKinds)
{
    const auto* service
        = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("kelo.endpoint.EndpointDevice");
    ASSERT_NE(service, nullptr);
    // Both sizes are asserted before the loop because it indexes both lists with the same number.
    ASSERT_EQ(service->method_count(), 53);
    ASSERT_EQ(serviceCalls.size(), 53u);
    for (int i = 0; i < service->method_count(); ++i) {
        const auto* m = service->method(i);
        const auto& want = serviceCalls[static_cast<size_t>(i)];
        EXPECT_EQ(m->name(), want.name) << "call " << i + 1;
        // The two flags together give the kind: 'u' is false and false, 's' is true and false, 'b'
        // is true and true. A call that streams only from the client would match none of them.
        EXPECT_EQ(m->server_streaming(), want.kind != 'u') << want.name;
        EXPECT_EQ(m->client_streaming(), want.kind == 'b') << want.name;
    }
}

// Records the path and kind of every call that goes out on a channel.
struct CallLog {
    // Guards calls while they are added; the tests read the list after their calls have finished.
    std::mutex mutex;
    std::vector<std::pair<std::string, grpc::experimental::ClientRpcInfo::Type>> calls;
};

// Does nothing but pass each step on. The recording is done by the factory, yet the channel wants
// an interceptor object for the call.
class RecordingInterceptor : public grpc::experimental::Interceptor {
public:
    // Without Proceed() the operation would stop here and the call would never complete.
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }
};

// gRPC asks the factory for an interceptor when a call is created, before any connection is
// needed. That is why the path and kind are known even for a call that fails.
class RecordingFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
public:
    explicit RecordingFactory(CallLog& log_) : log(log_) { }
    grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo* info) override
    {
        const std::lock_guard lock(log.mutex);
        log.calls.emplace_back(info->method(), info->type());
        // gRPC takes ownership of the returned object and deletes it with the call.
        return new RecordingInterceptor;
    }

private:
    // A reference, so the log has to outlive the channel. The tests declare the log before the
    // stub, which destroys them in the right order.
    CallLog& log;
};

std::shared_ptr<grpc::Channel> recordingChannel(CallLog& log)
{
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> factories;
    factories.push_back(std::make_unique<RecordingFactory>(log));
    // Port 1 on loopback: nothing listens, every call fails at once, and the path is seen anyway.
    return grpc::experimental::CreateCustomChannelWithInterceptors(
        "127.0.0.1:1", grpc::InsecureChannelCredentials(), grpc::ChannelArguments(), std::move(factories));
}

// Makes every call of the service once through stub (a generated Stub or the client's SKStub).
template <class AnyStub> void callEveryRpc(AnyStub& stub)
{
// Each expansion has its own block and its own ClientContext, because a context serves one call
// only. The call is expected to fail, which holds for a channel with no server behind it; against
// a live peer these checks would not fit.
#define CALL_UNARY(Name, Req, Resp)                                                                                    \
    {                                                                                                                  \
        grpc::ClientContext context;                                                                                   \
        ep::Resp reply;                                                                                                \
        EXPECT_FALSE(stub.Name(&context, ep::Req(), &reply).ok());                                                     \
    }
// Reads until the stream reports its end before asking for the status, as Finish() is meant to
// follow the last message.
#define CALL_SERVER_STREAMING(Name, Req, Resp)                                                                         \
    {                                                                                                                  \
        grpc::ClientContext context;                                                                                   \
        auto reader = stub.Name(&context, ep::Req());                                                                  \
        ep::Resp reply;                                                                                                \
        while (reader->Read(&reply)) { }                                                                               \
        EXPECT_FALSE(reader->Finish().ok());                                                                           \
    }
// Closes the sending side first, then takes the status. No message is written or read, since
// starting the call is enough to record it.
#define CALL_BIDI_STREAMING(Name, Req, Resp)                                                                           \
    {                                                                                                                  \
        grpc::ClientContext context;                                                                                   \
        auto stream = stub.Name(&context);                                                                             \
        stream->WritesDone();                                                                                          \
        EXPECT_FALSE(stream->Finish().ok());                                                                           \
    }
    // The schema lists expand the macros once per call, unary ones first, then server streaming,
    // then both ways. The log is therefore grouped by kind and does not follow the order of
    // serviceCalls.
    KELO_ENDPOINT_UNARY_RPCS(CALL_UNARY, CALL_UNARY)
    KELO_ENDPOINT_SERVER_STREAMING_RPCS(CALL_SERVER_STREAMING)
    KELO_ENDPOINT_BIDI_STREAMING_RPCS(CALL_BIDI_STREAMING)
#undef CALL_UNARY
#undef CALL_SERVER_STREAMING
#undef CALL_BIDI_STREAMING
}

using RpcType = grpc::experimental::ClientRpcInfo::Type;

// Anything other than 'u' or 's' counts as both ways.
RpcType typeOf(char kind)
{
    return kind == 'u' ? RpcType::UNARY : kind == 's' ? RpcType::SERVER_STREAMING : RpcType::BIDI_STREAMING;
}

TEST(EndpointService, GeneratedStubSendsEveryCallOnItsPath)
{
    CallLog log;
    ep::EndpointDevice::Stub stub(recordingChannel(log));
    callEveryRpc(stub);
    ASSERT_EQ(log.calls.size(), 53u);
    for (size_t i = 0; i < log.calls.size(); ++i) {
        // The macro lists keep the service order within each kind.
        const auto& path = log.calls[i].first; // a plain name: Clang 14 captures no structured binding
        const auto& type = log.calls[i].second;
        // Looks the path up by name because the log's order differs from the table's.
        const auto it = std::find_if(serviceCalls.begin(), serviceCalls.end(),
            [&](const ServiceCall& c) { return path == std::string("/kelo.endpoint.EndpointDevice/") + c.name; });
        ASSERT_NE(it, serviceCalls.end()) << path;
        EXPECT_EQ(type, typeOf(it->kind)) << path;
    }
    // 53 calls with 53 different paths, each found in the table of 53, mean that every call was
    // made exactly once.
    std::set<std::string> paths;
    for (const auto& c : log.calls)
        paths.insert(c.first);
    EXPECT_EQ(paths.size(), 53u);
}

// Both stubs go through the same macro lists, so entry i of one log belongs to the same call as
// entry i of the other and they can be compared by position.
TEST(EndpointService, ClientStubDiffersOnlyInTheOlderStimulusStart)
{
    // Separate logs and channels keep the two sequences apart.
    CallLog generatedLog, clientLog;
    ep::EndpointDevice::Stub generated(recordingChannel(generatedLog));
    kelo::client::SKStub client(recordingChannel(clientLog));
    callEveryRpc(generated);
    // Through the interface, as the handle calls it.
    callEveryRpc(static_cast<ep::EndpointDevice::StubInterface&>(client));
    ASSERT_EQ(clientLog.calls.size(), generatedLog.calls.size());
    for (size_t i = 0; i < clientLog.calls.size(); ++i) {
        // The one allowed difference: the client's stub sends StartStimuliOld on the path of
        // StartStimuli but still as a unary call. Its log therefore holds that path twice, once
        // unary and once as the server stream of StartStimuli itself.
        if (generatedLog.calls[i].first == "/kelo.endpoint.EndpointDevice/StartStimuliOld") {
            EXPECT_EQ(clientLog.calls[i].first, "/kelo.endpoint.EndpointDevice/StartStimuli");
            EXPECT_EQ(clientLog.calls[i].second, RpcType::UNARY);
        } else {
            // Compares the whole pair, so a right path with the wrong kind fails too.
            EXPECT_EQ(clientLog.calls[i], generatedLog.calls[i]);
        }
    }
}

} // namespace
