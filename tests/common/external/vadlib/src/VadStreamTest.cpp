/*
 * Runs VadStream against a scripted FakeDriver, so no sound server is needed. The notification
 * tests call handleNotification directly and compare its reply with what reached the callback; the
 * connection tests let runConnection carry the exchange with the driver. Capture needs a fixed
 * order: a new-stream notification brings the format, startStream takes the rate and block size,
 * and getCaptureData then fetches blocks that a responder lambda fills in the driver's place.
 * Where a return value does not tell why something happened, the tests look for the log message.
 */
#include "vadlib/VadStream.h"
#include "LogCapture.h"
#include "vadlib/FakeDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace halvo::vad;

// Records the calls that VadStream makes. A test sets `answer` before the notification to have the
// stream accepted or refused.
class RecordingCallback : public ICallback {
public:
    std::int32_t onStreamRequest(double sampleRate, std::uint16_t channels) override
    {
        std::lock_guard lock(mutex);
        requests.emplace_back(sampleRate, channels);
        return answer;
    }
    void onChannelMaskChanged(std::uint32_t channelMask) override
    {
        std::lock_guard lock(mutex);
        masks.push_back(channelMask);
    }
    void onVolumeChanged(float, bool) override { }
    void onStreamStopped() override
    {
        std::lock_guard lock(mutex);
        ++stops;
    }

    std::mutex mutex;
    std::int32_t answer = 7;
    std::vector<std::pair<double, std::uint16_t>> requests;
    std::vector<std::uint32_t> masks;
    int stops = 0;
};

// Builds a notification whose fields agree with each other; a test that wants a broken one changes
// it afterwards. The mask is 0x3F whatever the channel count.
StreamNotification notification(
    std::uint32_t type, std::uint16_t channels = 2, std::uint16_t bits = 16, std::uint32_t rate = 48000)
{
    StreamNotification n {};
    n.type = type;
    n.format.format.formatTag = kWaveFormatExtensible;
    n.format.format.channels = channels;
    n.format.format.samplesPerSec = rate;
    n.format.format.bitsPerSample = bits;
    // Bits are rounded up to whole bytes: 20 bits give (20 + 7) / 8 = 3 bytes, so two channels
    // make a frame of 6.
    n.format.format.blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    n.format.channelMask = 0x3F;
    return n;
}

TEST(VadStreamNotifications, AnswerEachTypeAsTheDriverExpects)
{
    struct Case {
        const char* name;
        std::uint32_t type;
        std::int32_t answer;
        // The length passed along with the notification. In the cases below 48 is accepted and 40
        // is turned away as too short.
        std::size_t bytes;
        NotificationReply reply;
        std::size_t requests, masks;
        int stops;
    };
    // Replies read {status, answer}. The callback's answer travels back only for a new stream: 7
    // gives {1, 7} and 0 gives {2, 0}. A stop or a mask change replies with answer 0 although the
    // callback is set to 7, and the last two cases reach no callback.
    const Case cases[] = {
        {"new stream accepted", kNotifyNewStream, 7, 48, {1, 7}, 1, 0, 0},
        {"new stream refused", kNotifyNewStream, 0, 48, {2, 0}, 1, 0, 0},
        {"stream stopped", kNotifyStreamStopped, 7, 48, {1, 0}, 0, 0, 1},
        {"channel mask changed", kNotifyChannelConfig, 7, 48, {5, 0}, 0, 1, 0},
        {"unknown type", 7, 7, 48, {2, 0}, 0, 0, 0},
        {"short notification", kNotifyNewStream, 7, 40, {2, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, so the counts start from zero.
        FakeDriver driver;
        RecordingCallback callback;
        callback.answer = c.answer;
        VadStream stream(driver, &callback, {48000});
        const NotificationReply reply = stream.handleNotification(notification(c.type, 6, 24, 48000), c.bytes);
        // The unary plus hands the macro a plain value instead of a reference to the field.
        EXPECT_EQ(+reply.status, +c.reply.status);
        EXPECT_EQ(+reply.answer, +c.reply.answer);
        ASSERT_EQ(callback.requests.size(), c.requests);
        // Entry 0 exists only in the cases that expect a request.
        if (c.requests) {
            EXPECT_EQ(callback.requests[0].first, 48000.0);
            EXPECT_EQ(callback.requests[0].second, 6);
        }
        ASSERT_EQ(callback.masks.size(), c.masks);
        if (c.masks) {
            EXPECT_EQ(callback.masks[0], 0x3Fu);
        }
        EXPECT_EQ(callback.stops, c.stops);
    }
}

TEST(VadStreamNotifications, ConverterFollowsTheBitsPerSample)
{
    // 20 and 24 bits both take three bytes per sample, and so have the same block alignment, yet
    // must select different converters: the choice follows the bit count, not the sample size.
    for (const auto& [bits, message] :
        std::vector<std::pair<std::uint16_t, std::string>> {{16, "16 bit converter selected"},
            {20, "20 bit converter selected"}, {24, "24 bit converter selected"}, {32, "32 bit converter selected"}}) {
        vadtest::LogCapture log;
        FakeDriver driver;
        RecordingCallback callback;
        VadStream stream(driver, &callback, {48000});
        stream.handleNotification(notification(kNotifyNewStream, 2, bits), 48);
        EXPECT_TRUE(log.has(message)) << bits;
    }
    // An unsupported width gives null, which callers have to check for.
    EXPECT_EQ(converterForBits(8), nullptr);
}

TEST(VadStreamConnection, SendsAFirstRequestWithoutReplyThenAnswersInOrder)
{
    FakeDriver driver;
    ASSERT_TRUE(driver.openFilter());
    RecordingCallback callback;
    VadStream stream(driver, &callback, {48000});
    std::atomic<bool> stop {false};
    std::thread thread([&] { stream.runConnection(stop); });
    ASSERT_TRUE(driver.waitForRequests(1, std::chrono::seconds(5)));
    driver.queueNotification(notification(kNotifyNewStream));
    driver.queueNotification(notification(kNotifyChannelConfig));
    driver.queueNotification(notification(9));
    // The first request has nothing to answer, and each notification leads to one more request
    // that carries its reply. Three notifications therefore make four requests, and replies[1] to
    // replies[3] belong to them in queue order. Stopping before the fourth request could end the
    // thread with a reply still unsent.
    ASSERT_TRUE(driver.waitForRequests(4, std::chrono::seconds(5)));
    stop = true;
    thread.join();
    const auto replies = driver.replies();
    ASSERT_GE(replies.size(), 4u);
    EXPECT_FALSE(replies[0].has_value());
    EXPECT_EQ(+replies[1]->status, 1u);
    EXPECT_EQ(+replies[1]->answer, 7u);
    EXPECT_EQ(+replies[2]->status, 5u);
    EXPECT_EQ(+replies[3]->status, 2u);
    // The stream was still running when the thread ended: reported as stopped.
    EXPECT_EQ(callback.stops, 1);
}

TEST(VadStreamConnection, TenFailedWaitsEndTheThread)
{
    vadtest::LogCapture log;
    FakeDriver driver;
    ASSERT_TRUE(driver.openFilter());
    // More failures than the ten allowed, so it is the limit that ends the run and not a wait that
    // succeeds: message 10 is logged and message 11 never comes.
    driver.failWaits(100);
    RecordingCallback callback;
    VadStream stream(driver, &callback, {48000});
    std::atomic<bool> stop {false};
    stream.runConnection(stop); // returns by itself
    EXPECT_TRUE(log.has("Connection thread WAIT_FAILED! 10"));
    EXPECT_FALSE(log.has("Connection thread WAIT_FAILED! 11"));
    EXPECT_TRUE(log.has("Connection thread exit"));
}

class VadCapture : public ::testing::Test {
protected:
    // Brings the stream to the state that capture needs. The notification goes first because it
    // carries the format. The function returns void since ASSERT_TRUE can only be used in such
    // functions.
    void accept(std::uint16_t channels, std::uint16_t bits)
    {
        stream.handleNotification(notification(kNotifyNewStream, channels, bits), 48);
        ASSERT_TRUE(stream.startStream(48000.0, 512));
    }

    // Members are built in the order of declaration and destroyed in reverse, so driver and
    // callback must stand before the stream that uses them.
    FakeDriver driver;
    RecordingCallback callback;
    VadStream stream {driver, &callback, {44100, 48000, 22050}};
};

TEST_F(VadCapture, StartNeedsARegisteredRateAndSetsTheStartProperty)
{
    stream.handleNotification(notification(kNotifyNewStream), 48);
    // 96000 is not among the fixture's three rates, and the refusal comes before the driver is
    // touched: no property has been set.
    EXPECT_FALSE(stream.startStream(96000.0, 512));
    EXPECT_TRUE(driver.propertySets().empty());
    EXPECT_TRUE(stream.startStream(22050.0, 512)); // given to the factory, though the driver skips it
    ASSERT_EQ(driver.propertySets().size(), 1u);
    EXPECT_EQ(driver.propertySets()[0], std::make_pair(kPropertyStartStream, 0u));
}

TEST_F(VadCapture, RestartFlagOnFirstRequestAndAfterAFailure)
{
    accept(2, 16);
    // Reported by the driver with each block as 0x46; the next request has to send it back
    // unchanged.
    std::uint32_t driverFlags = 0x06 | 0x40;
    bool fail = false;
    // Captures by reference, so the test can switch `fail` between calls.
    driver.setCaptureResponder([&](CaptureHeader& header, std::uint8_t* samples, std::size_t room) {
        if (fail)
            return false;
        header.flags = driverFlags;
        // Two channels of 2 bytes make 4 bytes per frame, 2048 for the block of 512.
        header.bytes = header.frames * 4;
        std::memset(samples, 0, std::min<std::size_t>(room, header.bytes));
        return true;
    });
    juce::AudioBuffer<float> buffer(2, 512);
    EXPECT_TRUE(stream.getCaptureData(buffer));
    EXPECT_TRUE(stream.getCaptureData(buffer));
    fail = true;
    EXPECT_FALSE(stream.getCaptureData(buffer));
    fail = false;
    EXPECT_TRUE(stream.getCaptureData(buffer));
    const auto sent = driver.captureFlagsSent();
    ASSERT_EQ(sent.size(), 4u);
    // The first request has no earlier flags to return and sends 0x100. The second and third echo
    // the 0x46 of the block before. The third one fails, so the fourth starts over with 0x100.
    EXPECT_EQ(sent[0], 0x100u);
    EXPECT_EQ(sent[1], driverFlags);
    EXPECT_EQ(sent[2], driverFlags);
    EXPECT_EQ(sent[3], 0x100u);
}

TEST_F(VadCapture, ConvertsAndSplitsInterleavedSamples)
{
    accept(2, 16);
    driver.setCaptureResponder([](CaptureHeader& header, std::uint8_t* samples, std::size_t) {
        header.flags = 0x06;
        header.bytes = header.frames * 4;
        for (std::uint32_t f = 0; f < header.frames; ++f) {
            // The rising left channel shows frames out of order, and the constant right one shows
            // swapped channels. The largest left value, 511 * 8 = 4088, fits 16 bits.
            const std::int16_t left = static_cast<std::int16_t>(f * 8), right = static_cast<std::int16_t>(-16384);
            std::memcpy(samples + 4 * f, &left, 2);
            std::memcpy(samples + 4 * f + 2, &right, 2);
        }
        return true;
    });
    juce::AudioBuffer<float> buffer(2, 512);
    ASSERT_TRUE(stream.getCaptureData(buffer));
    for (int f : {0, 1, 100, 511}) {
        // Full scale is 32768: frame 100 holds 800 and becomes about 0.0244, while -16384 becomes
        // -0.5.
        EXPECT_FLOAT_EQ(buffer.getSample(0, f), float(f * 8) / 32768.0f);
        EXPECT_FLOAT_EQ(buffer.getSample(1, f), -0.5f);
    }
}

TEST_F(VadCapture, UnderrunAndOverflowLogAndAnswerFalse)
{
    stream.handleNotification(notification(kNotifyNewStream, 2, 16), 48);
    ASSERT_TRUE(stream.startStream(48000.0, 1024));
    std::uint32_t flags = 0x06 | 0x08;
    driver.setCaptureResponder([&](CaptureHeader& header, std::uint8_t*, std::size_t) {
        header.flags = flags;
        // Half of what is asked for: 1024 frames of 4 bytes are 4096, so 2048 bytes leave the 512
        // missing frames named in the log.
        header.bytes = 2048;
        return true;
    });
    juce::AudioBuffer<float> buffer(2, 1024);
    {
        vadtest::LogCapture log;
        EXPECT_FALSE(stream.getCaptureData(buffer));
        EXPECT_TRUE(log.has("Fifo buffer underrun, missing 512 frames"));
    }
    flags = 0x06 | 0x80;
    {
        vadtest::LogCapture log;
        EXPECT_FALSE(stream.getCaptureData(buffer));
        EXPECT_TRUE(log.has("Fifo buffer full, resetting stream"));
    }
    // Called only for the flags it sends, so its result is ignored. sent[1] follows the underrun
    // and sent[2] the full buffer: each makes the next request restart with 0x100.
    stream.getCaptureData(buffer);
    const auto sent = driver.captureFlagsSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], 0x100u);
    EXPECT_EQ(sent[2], 0x100u);
}

TEST_F(VadCapture, HeaderClaimingMoreThanAllocatedStaysInBounds)
{
    accept(2, 32);
    // The header goes both ways, and here the driver overwrites it with sizes far beyond the
    // stream's 512 frames of two channels. The result must follow the stream's own format instead.
    driver.setCaptureResponder([](CaptureHeader& header, std::uint8_t* samples, std::size_t room) {
        header.flags = 0x06;
        header.frames = 100000;
        header.channels = 64;
        header.bytes = 0xFFFFFFFFu;
        // Makes each 32-bit sample 0x11111111, so a nonzero value in the buffer shows that a
        // sample was converted.
        std::memset(samples, 0x11, room);
        return true;
    });
    juce::AudioBuffer<float> buffer(4, 512);
    // A new AudioBuffer is not zeroed, and the checks for untouched channels below rely on zeros.
    buffer.clear();
    EXPECT_TRUE(stream.getCaptureData(buffer));
    EXPECT_NE(buffer.getSample(0, 511), 0.0f);
    EXPECT_NE(buffer.getSample(1, 0), 0.0f);
    EXPECT_EQ(buffer.getSample(2, 0), 0.0f); // beyond the stream's channels
    EXPECT_EQ(buffer.getSample(3, 511), 0.0f);
}

TEST_F(VadCapture, NoBufferNoConverterOrNoBlockAlignAnswerFalse)
{
    juce::AudioBuffer<float> buffer(2, 512);
    {
        vadtest::LogCapture log;
        EXPECT_FALSE(stream.getCaptureData(buffer)); // before startStream
        EXPECT_TRUE(log.has("Capture buffer too small"));
    }
    driver.setCaptureResponder([](CaptureHeader& header, std::uint8_t*, std::size_t) {
        header.flags = 0x06;
        // The right size for 8 bits, one byte for each of two channels, which leaves the lacking
        // converter as the reason for the failure.
        header.bytes = header.frames * 2;
        return true;
    });
    accept(2, 8); // no converter for 8 bits
    EXPECT_FALSE(stream.getCaptureData(buffer));
    stream.stopStream();
    juce::AudioBuffer<float> empty(2, 0);
    vadtest::LogCapture log;
    // After stopStream the answer and the log message are the same as before the first start.
    EXPECT_FALSE(stream.getCaptureData(empty));
    EXPECT_TRUE(log.has("Capture buffer too small"));

    auto zeroAlign = notification(kNotifyNewStream, 2, 16);
    // Replaces the computed alignment of 4. startStream still succeeds with such a format; the
    // false answer comes from getCaptureData.
    zeroAlign.format.format.blockAlign = 0;
    stream.handleNotification(zeroAlign, 48);
    ASSERT_TRUE(stream.startStream(48000.0, 512));
    juce::AudioBuffer<float> none(2, 0);
    EXPECT_FALSE(stream.getCaptureData(none));
}

} // namespace
