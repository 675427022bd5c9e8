// Event bodies against what JUCE's own streams write and read, the fixed ids, and bodies
// that end early or carry counts their bytes cannot back.

#include "ipc/Events.h"
#include "IpcTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using halvo::ipc::test::RecordingConnection;

// A type at global scope whose demangled name is "abc": JUCE's String hash of "abc" is
// 'a'*31*31 + 'b'*31 + 'c' = 96354.
struct abc { };

namespace {

using Writer = std::function<void(juce::MemoryOutputStream&)>;

/** The body JUCE's stream writes for an id, version 0 and the fields. */
juce::MemoryBlock juceBody(std::int32_t id, const Writer& fields)
{
    // JUCE's stream writes an int as four bytes, little endian, so the header made of id and
    // version takes 8 bytes before the first field.
    juce::MemoryOutputStream stream;
    stream.writeInt(id);
    stream.writeInt(0);
    fields(stream);
    return stream.getMemoryBlock();
}

// Checks and consumes the two header ints first, because the deserializer starts at the first
// field. What it returns are the values read, with whatever the reader put in place of missing
// bytes.
template <typename E> E readBack(const juce::MemoryBlock& body)
{
    // With false the stream reads from the block without copying it, so body has to outlive the
    // stream, as it does here.
    juce::MemoryInputStream stream(body, false);
    EXPECT_EQ(stream.readInt(), E::fixedId);
    EXPECT_EQ(stream.readInt(), 0);
    E event;
    halvo::ipc::EventDeserializer<E>::read(stream, event);
    return event;
}

/** Our body for event equals JUCE's for the same fields, and JUCE's body reads back equal. */
template <typename E> void checkEvent(const E& event, const Writer& fields, const std::function<bool(const E&)>& same)
{
    // Names the event in failure messages, since many calls share the lines below.
    SCOPED_TRACE(halvo::ipc::eventName(E::fixedId).toStdString());
    EXPECT_EQ(event.id, E::fixedId);
    EXPECT_EQ(halvo::ipc::EventId<E>::id(), E::fixedId);
    // Keeps the body of the last event sent, so the bytes can be compared without a socket.
    RecordingConnection connection;
    ASSERT_TRUE(connection.send(event));
    const juce::MemoryBlock expected = juceBody(E::fixedId, fields);
    EXPECT_EQ(connection.lastBody(), expected);
    // Reads the bytes that JUCE wrote, not our own, so a mistake made alike in our writer and our
    // reader does not cancel out.
    EXPECT_TRUE(same(readBack<E>(expected)));
}

} // namespace

// Each block fills an event and lists its fields in the order of the body. JUCE writes a string as
// UTF-8 with a closing zero byte, a bool as one byte, and an int or float as four. A new field has
// to be added to both the event and the list, and to the comparison at the end of the block.
TEST(Events, EveryEventBodyMatchesJuceStreamsAndReadsBack)
{
    using namespace tunvik;
    using halvo::pnp::ServiceAddress;
    {
        halvo::pnp::QueryPlugAndPlay e;
        // The last letter takes two bytes in UTF-8, so a writer that counted characters instead of
        // bytes would show up.
        e.name = juce::CharPointer_UTF8("Tunvik\xc3\xa9");
        e.replyTo = {{juce::IPAddress(10, 99, 0, 1), 32775}, {juce::IPAddress(192, 168, 1, 20), 11991}};
        checkEvent<halvo::pnp::QueryPlugAndPlay>(
            e,
            [](juce::MemoryOutputStream& s) {
                s.writeString(juce::CharPointer_UTF8("Tunvik\xc3\xa9"));
                // A list starts with its count. Each service then follows as the address in dotted
                // text and the port as an int.
                s.writeInt(2);
                s.writeString("10.99.0.1");
                s.writeInt(32775);
                s.writeString("192.168.1.20");
                s.writeInt(11991);
            },
            [&](const halvo::pnp::QueryPlugAndPlay& r) { return r.name == e.name && r.replyTo == e.replyTo; });
    }
    {
        halvo::pnp::PlugAndPlayDevice e;
        e.name = "Box";
        e.address = juce::IPAddress(10, 0, 0, 7);
        e.services = {{juce::IPAddress(10, 0, 0, 7), 5000}};
        checkEvent<halvo::pnp::PlugAndPlayDevice>(
            e,
            [](juce::MemoryOutputStream& s) {
                s.writeString("Box");
                // The device's own address is text without a port, unlike the entries of its
                // service list.
                s.writeString("10.0.0.7");
                s.writeInt(1);
                s.writeString("10.0.0.7");
                s.writeInt(5000);
            },
            [&](const halvo::pnp::PlugAndPlayDevice& r) {
                return r.name == e.name && r.address == e.address && r.services == e.services;
            });
    }
    {
        HostSelection e;
        e.selected = true;
        checkEvent<HostSelection>(
            e, [](juce::MemoryOutputStream& s) { s.writeBool(true); },
            [](const HostSelection& r) { return r.selected; });
    }
    {
        QueryCapsReply e;
        e.reserved = 77;
        e.deviceName = "Room box";
        e.numOutputChannels = 6;
        e.sampleRate = 48000;
        e.numFilterSlots = 4;
        // 60.5 has an exact binary form, and the body carries the float's bits unchanged, so
        // comparing with == below is sound.
        e.maxChannelAttenuation = 60.5f;
        checkEvent<QueryCapsReply>(
            e,
            [](juce::MemoryOutputStream& s) {
                s.writeInt(77);
                s.writeString("Room box");
                s.writeInt(6);
                s.writeInt(48000);
                s.writeInt(4);
                s.writeFloat(60.5f);
            },
            [](const QueryCapsReply& r) {
                return r.reserved == 77 && r.deviceName == "Room box" && r.numOutputChannels == 6
                    && r.sampleRate == 48000 && r.numFilterSlots == 4 && r.maxChannelAttenuation == 60.5f;
            });
    }
    {
        CmdReply e;
        e.result = true;
        checkEvent<CmdReply>(
            e, [](juce::MemoryOutputStream& s) { s.writeBool(true); }, [](const CmdReply& r) { return r.result; });
    }
    {
        ChannelMapping e;
        // The negative entry shows that the sign survives the way through the body.
        e.channels = {0, 1, -2, 7};
        checkEvent<ChannelMapping>(
            e,
            [](juce::MemoryOutputStream& s) {
                s.writeInt(4);
                for (int v : {0, 1, -2, 7})
                    s.writeInt(v);
            },
            [&](const ChannelMapping& r) { return r.channels == e.channels; });
    }
    {
        PlayStimuli e;
        // setSize takes channels first and samples second: one channel of three samples.
        e.stimulus.setSize(1, 3);
        const float samples[3] = {0.5f, -0.25f, 1.0e-3f};
        e.stimulus.copyFrom(0, 0, samples, 3);
        e.flag = false;
        e.channels = {2, 0};
        checkEvent<PlayStimuli>(
            e,
            [&](juce::MemoryOutputStream& s) {
                // The body has the number of samples first and the number of channels second, the
                // reverse of setSize. With 3 and 1 a swap would change the bytes.
                s.writeInt(3);
                s.writeInt(1);
                for (float v : samples)
                    s.writeFloat(v);
                s.writeBool(false);
                // The channel list again: a count of 2, then the entries 2 and 0.
                s.writeInt(2);
                s.writeInt(2);
                s.writeInt(0);
            },
            [&](const PlayStimuli& r) {
                return r.stimulus.getNumChannels() == 1 && r.stimulus.getNumSamples() == 3
                    && r.stimulus.getSample(0, 1) == -0.25f && !r.flag && r.channels == e.channels;
            });
    }
    {
        QueryChannelAttenuation e;
        e.channel = 2;
        checkEvent<QueryChannelAttenuation>(
            e, [](juce::MemoryOutputStream& s) { s.writeInt(2); },
            [](const QueryChannelAttenuation& r) { return r.channel == 2; });
    }
    {
        ChannelAttenuation e;
        e.channel = 3;
        e.attenuation = 12.25f;
        checkEvent<ChannelAttenuation>(
            e,
            [](juce::MemoryOutputStream& s) {
                s.writeInt(3);
                s.writeFloat(12.25f);
            },
            [](const ChannelAttenuation& r) { return r.channel == 3 && r.attenuation == 12.25f; });
    }
    // These events have no fields, so their body is the 8-byte header alone. With nothing to
    // compare, the last argument is true and the checks on the header do the work.
    const auto none = [](juce::MemoryOutputStream&) {};
    checkEvent<QueryCaps>(QueryCaps {}, none, [](const QueryCaps&) { return true; });
    checkEvent<StopStimuli>(StopStimuli {}, none, [](const StopStimuli&) { return true; });
    checkEvent<QueryStimuliPlaying>(QueryStimuliPlaying {}, none, [](const QueryStimuliPlaying&) { return true; });
    checkEvent<UpdateSlots>(UpdateSlots {}, none, [](const UpdateSlots&) { return true; });
}

// A short body is not an error for the reader: what came before the cut is kept, and each field
// after it gets its zero, false or empty value.
TEST(Events, MissingTrailingFieldsReadAsZerosFalseAndEmpty)
{
    // A reply cut inside its name: the rest reads as nothing.
    const auto cut = juceBody(tunvik::QueryCapsReply::fixedId, [](juce::MemoryOutputStream& s) {
        s.writeInt(5);
        // Written as raw bytes, without the zero that writeString would add, so the name ends
        // where the body ends.
        s.write("Roo", 3);
    });
    const auto caps = readBack<tunvik::QueryCapsReply>(cut);
    EXPECT_EQ(caps.reserved, 5);
    // The end of the stream closes the text just as a zero byte would, so the three letters are
    // kept.
    EXPECT_EQ(caps.deviceName, "Roo");
    EXPECT_EQ(caps.numOutputChannels, 0);
    EXPECT_EQ(caps.sampleRate, 0);
    EXPECT_EQ(caps.maxChannelAttenuation, 0.0f);

    // A body of 8 bytes, the header and nothing else.
    const auto bare = juceBody(tunvik::CmdReply::fixedId, [](juce::MemoryOutputStream&) {});
    EXPECT_FALSE(readBack<tunvik::CmdReply>(bare).result);
    const auto noDevice = readBack<halvo::pnp::PlugAndPlayDevice>(
        juceBody(halvo::pnp::PlugAndPlayDevice::fixedId, [](juce::MemoryOutputStream&) {}));
    EXPECT_TRUE(noDevice.name.isEmpty());
    // An empty address text gives the default IPAddress, 0.0.0.0.
    EXPECT_EQ(noDevice.address, juce::IPAddress());
    EXPECT_TRUE(noDevice.services.empty());
}

// An announced count has to be checked against the bytes left before memory is set aside for it.
// The test varies the counts while the bytes behind them stay the same, and looks at what remains
// readable afterwards.
TEST(Events, CountsTheBodyCannotHoldReadEmptyWithoutAllocating)
{
    struct Case {
        const char* name;
        std::int32_t samples, channels; // the audio buffer's announced size
        std::int32_t listCount;
        // A bad buffer size also spoils what comes after it, because the start of the next field
        // is then unknown; hence no row has a broken buffer with an intact list.
        bool bufferIntact, listIntact;
    };
    // The intact row announces 2 samples times 1 channel, 8 bytes of floats, and one list entry of
    // 4 bytes. A list count of 0x7fffffff would need about 8 GB. Both buffer sizes at that value
    // give a product far beyond 32 bits, so a check in plain int arithmetic would not hold.
    const Case cases[] = {
        {"intact", 2, 1, 1, true, true},
        {"huge list count", 2, 1, 0x7fffffff, true, false},
        {"negative list count", 2, 1, -1, true, false},
        {"huge buffer", 0x7fffffff, 0x7fffffff, 1, false, false},
        {"negative sample count", -2, 1, 1, false, false},
        // No samples, so the bytes left do not bound the channels (found by fuzzing).
        {"empty buffer of 12 million channels", 0, 12583936, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = juceBody(tunvik::PlayStimuli::fixedId, [&](juce::MemoryOutputStream& s) {
            s.writeInt(c.samples);
            s.writeInt(c.channels);
            // These two floats are written whatever size the case announces; they back exactly 2
            // samples of one channel.
            s.writeFloat(0.5f);
            s.writeFloat(0.25f);
            s.writeBool(true);
            s.writeInt(c.listCount);
            s.writeInt(9);
        });
        const auto e = readBack<tunvik::PlayStimuli>(body);
        EXPECT_EQ(e.stimulus.getNumSamples(), c.bufferIntact ? 2 : 0);
        // The flag is written as true, so false shows that reading gave up at the buffer.
        EXPECT_EQ(e.flag, c.bufferIntact);
        // Braces make a vector with the single entry 9, not one of nine zeros.
        EXPECT_EQ(e.channels, c.listIntact ? std::vector<std::int32_t> {9} : std::vector<std::int32_t> {});
    }
    // A service list of 1000 entries backed by 8 bytes.
    const auto list = juceBody(halvo::pnp::QueryPlugAndPlay::fixedId, [](juce::MemoryOutputStream& s) {
        s.writeString("x");
        s.writeInt(1000);
        s.writeInt(0);
        s.writeInt(0);
    });
    // Each entry needs at least a text and a port, so 8 bytes cannot hold 1000 of them and the
    // list stays empty instead of being filled in part.
    EXPECT_TRUE(readBack<halvo::pnp::QueryPlugAndPlay>(list).replyTo.empty());
}

TEST(Events, AddressesThatAreNotDottedIPv4ReadAsUnspecified)
{
    // In turn: three parts, a part above 255, letters, five parts, no text, and an empty part in
    // the middle.
    for (const char* text : {"10.0.0", "10.0.0.256", "a.b.c.d", "1.2.3.4.5", "", "1..2.3"}) {
        SCOPED_TRACE(text);
        // The body stops after the address, so the service list is missing as well, which the
        // reader accepts.
        const auto body = juceBody(halvo::pnp::PlugAndPlayDevice::fixedId, [&](juce::MemoryOutputStream& s) {
            s.writeString("n");
            s.writeString(text);
        });
        EXPECT_EQ(readBack<halvo::pnp::PlugAndPlayDevice>(body).address, juce::IPAddress());
    }
}

TEST(Events, BytesOfTextsThatAreNotUtf8ReadAsReplacementCharacters)
{
    // A lead byte that promises more continuation bytes than follow made the framework's
    // tokenizer copy a negative length (found by fuzzing the datagram reader). Read as
    // nothing, a name with one stray byte made an empty device without a word.
    const char malformedAddress[] = {'1', '.', '\xf6', 'X', '\xf8', '\x17', 0};
    // The closing zero is part of the array, so sizeof counts it and the write below puts the
    // string's end into the body.
    const char malformedName[] = {'n', '\xff', '\xfb', 0};
    const auto body = juceBody(halvo::pnp::PlugAndPlayDevice::fixedId, [&](juce::MemoryOutputStream& s) {
        // Raw writes, because a juce::String holds valid text and could not carry these bytes to
        // the stream.
        s.write(malformedName, sizeof malformedName);
        s.write(malformedAddress, sizeof malformedAddress);
    });
    const auto device = readBack<halvo::pnp::PlugAndPlayDevice>(body);
    // Each stray byte becomes one U+FFFD, which is EF BF BD in UTF-8. The two bytes ff and fb give
    // two of them, and the valid letter in front stays.
    EXPECT_EQ(device.name, juce::String::fromUTF8("n\xEF\xBF\xBD\xEF\xBF\xBD"));
    EXPECT_EQ(device.address, juce::IPAddress());
    // A valid text still reads whole.
    const auto good = juceBody(halvo::pnp::PlugAndPlayDevice::fixedId, [&](juce::MemoryOutputStream& s) {
        s.writeString(juce::String::fromUTF8("Wohnzimmer \xc3\xa4"));
        s.writeString("10.0.0.7");
    });
    // Guards against a check that is too strict: the two-byte letter is valid and must not be
    // replaced.
    const auto read = readBack<halvo::pnp::PlugAndPlayDevice>(good);
    EXPECT_EQ(read.name, juce::String::fromUTF8("Wohnzimmer \xc3\xa4"));
    EXPECT_EQ(read.address, juce::IPAddress("10.0.0.7"));
}

TEST(Events, IdsOfOtherTypesAreTheHashOfTheirName)
{
    // With the character codes: 97 * 961 + 98 * 31 + 99 = 93217 + 3038 + 99 = 96354.
    EXPECT_EQ(halvo::ipc::computeEventId(typeid(abc)), 96354);
    // Asked after the id of abc has been computed above, so the type is already known by then.
    EXPECT_EQ(halvo::ipc::eventName(96354), "abc");
    // An id without a known type gives this placeholder text.
    EXPECT_EQ(halvo::ipc::eventName(12345), "<Not found>");
    // The fixed ids hold whatever our classes are called.
    EXPECT_EQ(halvo::ipc::computeEventId(typeid(tunvik::QueryCaps)), -692288722);
    // The ids stand here as numbers and not as fixedId, so a change to the constants themselves
    // fails too.
    EXPECT_EQ(halvo::ipc::computeEventId(typeid(halvo::pnp::QueryPlugAndPlay)), -888402472);
}
