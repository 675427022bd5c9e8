// The TCP device over a connection that answers every envelope at once with an Acknowledge and
// can lower the message limit in the middle of a download, which no processor of the emulator
// can do: the chunk size's lower bound.

#include "halvoio_api/DeviceImpl.h"

#include "FilterTestSupport.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace halvo::halvoio::test {
namespace {

std::int32_t readBe(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

void appendBe(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

/** Takes every envelope whole and answers it with ok = true before sendRaw returns. */
class AnsweringConnection : public halvo::ipc::Connection {
public:
    bool isConnected() const override { return true; }
    juce::String getRemoteHost() const override { return "TCP:answering"; }
    int getHeaderSize() const override { return 0; }
    bool sendEvent(juce::MemoryOutputStream&, const halvo::pnp::ServiceAddress&) override { return false; }
    int sendRaw(const void* data, int size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const std::int32_t id = readBe(bytes + 7); // after the magic (3) and the payload length (4)
        sentIds.push_back(id);
        if (id == ::halvoio::IdType<::halvoio::FilterData>::id() && limitAfterFilterData > 0)
            dispatcher->setMessageLimit(limitAfterFilterData);
        for (const bool ok : answers) {
            ::halvoio::Acknowledge acknowledge;
            acknowledge.set_ok(ok);
            const std::string payload = acknowledge.SerializeAsString();
            std::vector<std::uint8_t> block;
            appendBe(block, static_cast<std::uint32_t>(::halvoio::IdType<::halvoio::Acknowledge>::id()));
            appendBe(block, static_cast<std::uint32_t>(::halvoio::hashTypeName(payload.data(), payload.size())));
            block.insert(block.end(), payload.begin(), payload.end());
            dispatcher->onEnvelope(juce::MemoryBlock(block.data(), block.size()));
        }
        return size;
    }

    ::halvoio::DeviceDispatcher* dispatcher = nullptr;
    std::int32_t limitAfterFilterData = 0;
    std::vector<bool> answers {true}; // the Acknowledges each envelope gets, in order
    std::vector<std::int32_t> sentIds;
};

template <typename T> T fromText(const char* text)
{
    T message;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

TEST(TcpDeviceAnsweringPeer, LimitThatLeavesNoRoomForFilterBytesFailsTheDownload)
{
    auto* connection = new AnsweringConnection;
    ::halvoio::DeviceDispatcher dispatcher(connection, "2101FF", true);
    connection->dispatcher = &dispatcher;
    const auto unit = fromText<::halvoio::Unit>(
        "manufacturer: 'M' name: 'N' capabilities: 0 maxChannelAttenuation_dB: 20 devices { name: 'D' "
        "configurations { sampleRates: 48000 channels: 2 } filterSlots { isOccupied: false } }");
    const auto topologies = fromText<::halvoio::TopologyInfo>(
        "topologies { name: 'FIR' sampleRate: 48000 information: 'NbrOfFIRTaps=256' }");
    const auto stimuli = fromText<::halvoio::StimulusInfo>("stimulusLatencyMilliseconds: 0");
    const std::string text = twoChannelFixture();
    {
        DeviceImpl device(&dispatcher, unit, topologies, stimuli, nullptr, 0, "");
        // Without a limit the answering peer takes the whole download: 1,024 bytes in chunks of 51.
        ASSERT_EQ(device.loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kOk);
        EXPECT_EQ(std::count(connection->sentIds.begin(), connection->sentIds.end(),
                      ::halvoio::IdType<::halvoio::FilterDataChunk>::id()),
            21);

        // A limit of 28 bytes leaves less than 4 bytes for filter data in a chunk's envelope.
        tunvik_io::FilterSet* set = nullptr;
        ASSERT_TRUE(device.getFilterSet(0, 0, &set));
        ASSERT_TRUE(device.discardFilter(set));
        connection->limitAfterFilterData = 28;
        connection->sentIds.clear();
        EXPECT_EQ(device.loadFilterWithProgress(0, text.c_str(), 0, nullptr), tunvik_io::Result_kFailed);
        char error[128] = {};
        device.getLastErrorMessage(error, sizeof error);
        EXPECT_STREQ(error, "Message limit too small");
        EXPECT_EQ(std::count(connection->sentIds.begin(), connection->sentIds.end(),
                      ::halvoio::IdType<::halvoio::FilterDataChunk>::id()),
            0);
        EXPECT_FALSE(device.getFilterSet(0, 0, &set));
    }
}

TEST(TcpDeviceAnsweringPeer, OnlyTheFirstAnswerToARequestCounts)
{
    // A processor that answers every message twice, first yes and then no: the second answer
    // is surplus, not a change of mind, and neither it nor the ones before a request count.
    auto* connection = new AnsweringConnection;
    connection->answers = {true, false};
    ::halvoio::DeviceDispatcher dispatcher(connection, "2101FF", true);
    connection->dispatcher = &dispatcher;
    const auto unit = fromText<::halvoio::Unit>(
        "manufacturer: 'M' name: 'N' capabilities: 8 maxChannelAttenuation_dB: 20 devices { name: 'D' "
        "configurations { sampleRates: 48000 channels: 0 } filterSlots { isOccupied: false } "
        "filterSlots { isOccupied: false } }");
    DeviceImpl device(
        &dispatcher, unit, {}, fromText<::halvoio::StimulusInfo>("stimulusLatencyMilliseconds: 0"), nullptr, 0, "");
    EXPECT_TRUE(device.setVolume(0.5f));
    EXPECT_TRUE(device.setActiveFilterSlot(1));
    EXPECT_EQ(dispatcher.getDroppedAnswers(), 2u);
}

} // namespace
} // namespace halvo::halvoio::test
