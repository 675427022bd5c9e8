// The generated message set: schema size, type-id table, and agreement with python3-protobuf.

#include "ProtocolTestSupport.h"

#include "TestSupport.h"
#include "halvoioapi/HalvoIOTypeIds.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

namespace pb = google::protobuf;

// Rebuilds the schema from the descriptor compiled into the program and compares its serialized
// size. Renaming, adding or removing a field normally changes the byte count, while comments in
// the definition do not enter it.
TEST(MessageSet, SerializedSchemaHasTheSizeOfTheWrittenDefinition)
{
    pb::FileDescriptorProto file;
    halvoio::Request::descriptor()->file()->CopyTo(&file);
    EXPECT_EQ(file.name(), "halvoio.proto");
    EXPECT_EQ(file.package(), "halvoio");
    // Counts top-level messages only; the 7 nested ones bring the total to the 35 used below.
    EXPECT_EQ(file.message_type_size(), 28);
    EXPECT_EQ(file.enum_type_size(), 3);
    EXPECT_EQ(file.ByteSizeLong(), 3654u);
}

// Ties a message's descriptor and its computed type id to the id bytes listed for it, most
// significant byte first.
struct IdRow {
    const pb::Descriptor* descriptor;
    std::int32_t id;
    const char* wireHex; // as the protocol's tables list it
};

#define ROW(Class, Hex)                                                                                                \
    IdRow                                                                                                              \
    {                                                                                                                  \
        halvoio::Class::descriptor(), halvoio::IdType<halvoio::Class>::id(), Hex                                       \
    }

// The table is built on the first call and then shared by the tests that loop over it. A new
// message in the schema needs a row here, or the name comparison below fails.
const std::vector<IdRow>& idRows()
{
    static const std::vector<IdRow> rows {
        ROW(Acknowledge, "2D B4 B8 E3"),
        ROW(ProtocolInfo, "E3 EA 4D FF"),
        ROW(Unit, "A8 71 75 1D"),
        ROW(Unit_Device, "CF A1 B0 67"),
        ROW(Unit_Device_ChannelInfo, "46 F8 C9 2A"),
        ROW(Unit_Device_Configuration, "9A E2 4F 8F"),
        ROW(Unit_FilterSlot, "41 FA CF 27"),
        ROW(Unit_GenericStimulus, "B8 3F 88 40"),
        ROW(TopologyInfo, "89 2D BE 56"),
        ROW(TopologyInfo_TopologyEntry, "70 61 DD 8B"),
        ROW(StimulusInfo, "B3 2F CE A1"),
        ROW(StimulusInfo_StimulusEntry, "0F 10 07 AB"),
        ROW(StimulusState, "B3 59 98 FE"),
        ROW(Pong, "A8 6F 33 91"),
        ROW(LoadFilterProgress, "3D F6 DC 24"),
        ROW(SpeakerPresenceInformation, "E0 C2 A9 8B"),
        ROW(Request, "3D 90 04 56"),
        ROW(ActiveFilterSlot, "CB 31 77 55"),
        ROW(ChannelAttenuation, "BE 6E 86 00"),
        ROW(FilteringState, "97 99 5D A0"),
        ROW(Volume, "53 AD 00 73"),
        ROW(OperationModeInfo, "6C 8A 30 7F"),
        ROW(StartStimulus, "D3 D9 B7 43"),
        ROW(StopStimulus, "F0 44 EC F5"),
        ROW(LoadFilter, "F4 8A 7C D7"),
        ROW(FilterChannel, "72 C6 52 F2"),
        ROW(FilterData, "BB 9A 78 1B"),
        ROW(FilterDataChunk, "6C 24 93 12"),
        ROW(DownloadCancelled, "D0 0B 5E B0"),
        ROW(RemoveFilter, "90 AB 2F B5"),
        ROW(AudioData, "FB 73 E0 A7"),
        ROW(Ping, "A8 6F 1D 0B"),
        ROW(Filter, "38 0A E4 D1"),
        ROW(StartStimulusGeneric, "5B 7A C9 14"),
        ROW(AudioDataInfo, "67 D8 0D F5"),
    };
    return rows;
}
#undef ROW

// Adds a message and, by recursion, the messages declared inside it. Full names are dotted, such
// as halvoio.Unit.Device, although the C++ class is Unit_Device.
void collect(const pb::Descriptor* d, std::set<std::string>& names)
{
    names.insert(d->full_name());
    for (int i = 0; i < d->nested_type_count(); ++i)
        collect(d->nested_type(i), names);
}

// Checks the table in both directions: equal name sets mean no message lacks a row and no row is
// extra, and 35 different ids mean that no two messages would be dispatched as the same type.
TEST(MessageSet, EveryMessageHasADistinctNonzeroIdMatchingItsWireBytes)
{
    std::set<std::string> schemaNames;
    const pb::FileDescriptor* file = halvoio::Request::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i)
        collect(file->message_type(i), schemaNames);
    EXPECT_EQ(schemaNames.size(), 35u);

    std::set<std::string> tableNames;
    std::set<std::int32_t> ids;
    for (const IdRow& row : idRows()) {
        SCOPED_TRACE(row.descriptor->full_name());
        tableNames.insert(row.descriptor->full_name());
        ids.insert(row.id);
        EXPECT_NE(row.id, 0);
        std::vector<std::uint8_t> wire;
        // Many ids are negative as signed numbers, for example E3 EA 4D FF, so the value is made
        // unsigned before it is split into bytes.
        halvoio::test::appendBe(wire, static_cast<std::uint32_t>(row.id));
        EXPECT_EQ(halvoio::test::hex(wire), row.wireHex);
    }
    EXPECT_EQ(ids.size(), 35u);
    EXPECT_EQ(tableNames, schemaNames);
}

/** Sets every field (repeated ones twice) with values that differ from the defaults. */
void fillAll(pb::Message& message, int depth = 0)
{
    // Works through reflection, so a field added to the schema is covered without a change here,
    // provided its type has a case below.
    const pb::Descriptor* d = message.GetDescriptor();
    const pb::Reflection* r = message.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const pb::FieldDescriptor* f = d->field(i);
        const int n = f->is_repeated() ? 2 : 1;
        for (int k = 0; k < n; ++k) {
            // Different for each field and element: the first field gets 1300, and 1301 for its
            // second element, the second field 2300. A mix-up of two numeric fields or a swapped
            // order therefore shows after the round trip.
            const auto v = static_cast<std::uint32_t>(1000 * (i + 1) + k + 300);
            const bool rep = f->is_repeated();
            switch (f->cpp_type()) {
            case pb::FieldDescriptor::CPPTYPE_UINT32:
                rep ? r->AddUInt32(&message, f, v) : r->SetUInt32(&message, f, v);
                break;
            case pb::FieldDescriptor::CPPTYPE_FLOAT:
                // A quarter added to a small whole number is exact in a float, so the values can
                // later be compared for equality.
                rep ? r->AddFloat(&message, f, 0.25f + float(v)) : r->SetFloat(&message, f, 0.25f + float(v));
                break;
            case pb::FieldDescriptor::CPPTYPE_BOOL:
                rep ? r->AddBool(&message, f, true) : r->SetBool(&message, f, true);
                break;
            case pb::FieldDescriptor::CPPTYPE_STRING: {
                // The bytes value holds a zero and an FF, which is not valid UTF-8, so its length
                // is given explicitly. Text fields must be valid UTF-8, and the two bytes C3 A4
                // test a character outside ASCII.
                std::string s = f->type() == pb::FieldDescriptor::TYPE_BYTES
                    ? std::string("\x00\xff\x21\x01", 4)
                    : "text " + std::to_string(v) + " \xc3\xa4";
                rep ? r->AddString(&message, f, s) : r->SetString(&message, f, s);
                break;
            }
            case pb::FieldDescriptor::CPPTYPE_ENUM: {
                const pb::EnumDescriptor* e = f->enum_type();
                // The last listed value, because an enum field without a declared default reads as
                // the first one.
                const pb::EnumValueDescriptor* last = e->value(e->value_count() - 1);
                rep ? r->AddEnum(&message, f, last) : r->SetEnum(&message, f, last);
                break;
            }
            case pb::FieldDescriptor::CPPTYPE_MESSAGE:
                // Bounds the recursion for message types that contain themselves: submessages are
                // filled down to depth 4, and those at depth 4 leave their own message fields
                // unset.
                if (depth < 4)
                    fillAll(rep ? *r->AddMessage(&message, f) : *r->MutableMessage(&message, f), depth + 1);
                break;
            default:
                // FAIL returns from this call only, so an outer fillAll carries on with its next
                // field; the test is marked as failed all the same.
                FAIL() << "field type not in the schema: " << f->full_name();
            }
        }
    }
}

// Each message is written to a file by C++, decoded and written again by the Python script, then
// read back and compared. Both implementations have to agree on field numbers, types and encodings
// for the result to be equal.
TEST(MessageSet, EveryMessageFilledInCxxDecodesInPythonAndBack)
{
    halvo::test::TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    std::map<std::string, std::unique_ptr<pb::Message>> filled;
    for (const IdRow& row : idRows()) {
        // The prototype creates an empty message of the class that belongs to the descriptor, so
        // one loop serves all types; the caller owns what New returns.
        std::unique_ptr<pb::Message> message(
            pb::MessageFactory::generated_factory()->GetPrototype(row.descriptor)->New());
        fillAll(*message);
        ASSERT_TRUE(message->IsInitialized()) << row.descriptor->full_name();
        // Cuts the package prefix, leaving names such as Unit.Device. The script must keep the
        // file name, since the same name is looked up in the out directory.
        const std::string name = row.descriptor->full_name().substr(std::string("halvoio.").size());
        halvo::test::writeFile(dir / "in" / (name + ".bin"), message->SerializeAsString());
        filled[name] = std::move(message);
    }
    const auto result = halvo::test::runPython("halvoio_reference.py",
        {"roundtrip", HALVOIO_PROTO_DIR "/halvoio.proto", (dir / "in").string(), (dir / "out").string()});
    // Checked first, since without a successful run the files read below may not exist.
    ASSERT_EQ(result.exitCode, 0);
    for (const auto& [name, original] : filled) {
        SCOPED_TRACE(name);
        std::unique_ptr<pb::Message> back(original->New());
        ASSERT_TRUE(back->ParseFromString(halvo::test::readFile(dir / "out" / (name + ".bin"))));
        // An unknown field here would mean that Python wrote a field number or wire type which the
        // C++ schema does not have.
        EXPECT_TRUE(back->GetReflection()->GetUnknownFields(*back).empty());
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*original, *back));
    }
}

TEST(MessageSet, RepeatedScalarsAreWrittenUnpackedAndReadInEitherForm)
{
    halvoio::StartStimulus start;
    start.set_deviceindex(0);
    start.set_stimulustype(halvoio::Stimulus_kNoise);
    start.set_samplerate(48000);
    start.add_channels(1);
    start.add_channels(2);
    const std::string bytes = start.SerializeAsString();
    // Each channel carries its own tag 20 (field 4, varint); packed they would be 22 02 01 02. The
    // rate 48000 is the varint 80 F7 02: 0 + 119 * 128 + 2 * 16384.
    EXPECT_EQ(halvoio::test::hex({bytes.begin(), bytes.end()}), "08 00 10 01 18 80 F7 02 20 01 20 02");

    // AudioData.data packed (field 2, wire type 2) reads as the same two samples.
    const std::string packed("\x08\x07\x12\x08\x00\x00\x80\x3f\x00\x00\x00\xc0", 12);
    halvoio::AudioData audio;
    ASSERT_TRUE(audio.ParseFromString(packed));
    ASSERT_EQ(audio.data_size(), 2);
    EXPECT_EQ(audio.data(0), 1.0f);
    EXPECT_EQ(audio.data(1), -2.0f);
}

} // namespace
