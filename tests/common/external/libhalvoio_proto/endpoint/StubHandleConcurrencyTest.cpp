// One handle shared by the three kinds of call the device makes at once: unary calls from the
// thread that drives it, the stimulus stream on its task and the capture conversation. Run
// under ThreadSanitizer this is the check that the handle needs no lock of its own.
#include "endpoint/client/StubHandle.h"

#include "EndpointPeerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace ep = kelo::endpoint;
using halvo::test::EndpointPeerProcess;

TEST(StubHandleConcurrency, UnaryCallsStimulusStreamAndCaptureShareOneHandle)
{
    // A stimulus stream that outlasts the run, and capture blocks answered one per block sent.
    std::string progress;
    for (int i = 0; i < 200; ++i)
        progress += std::string(i ? "," : "") + "{\"progress\": " + std::to_string(i / 200.0) + "}";
    EndpointPeerProcess peer(R"({"methods": {
        "GetSpeakerGain": {"reply": {"gain": -12}},
        "StartStimuli": {"interval": 0.1, "stream": [)"
        + progress + R"(]},
        "StartStreaming": {"blocks": {"mics": 2, "samples": 256}}}})");
    const auto handle = kelo::client::make_stub(peer.target(), 2000);
    const auto runFor = std::chrono::seconds(10);

    std::atomic<bool> stop {false};
    std::atomic<int> progressSeen {0};
    std::atomic<int> blocksSeen {0};
    std::atomic<int> stimulusCode {-1};
    std::atomic<int> captureCode {-1};
    int unaryCalls = 0;
    std::string unaryFailure;

    std::thread stimulus([&] {
        try {
            handle.startStimuli(
                {},
                [&](float) {
                    ++progressSeen;
                    return stop.load();
                },
                std::chrono::seconds(60));
            stimulusCode = 0;
        } catch (const kelo::client::grpc_exception& e) {
            stimulusCode = e.code;
        }
    });
    std::thread capture([&] {
        auto call = handle.openStreaming(std::chrono::seconds(10));
        ep::AudioBuffers block;
        const ep::AudioBuffers empty;
        while (!stop && call.write(empty) && call.read(&block))
            ++blocksSeen;
        call.cancel();
        captureCode = static_cast<int>(call.finish().error_code());
    });
    // The driving thread: unary calls until the run is over, then it stops the others.
    const auto until = std::chrono::steady_clock::now() + runFor;
    while (std::chrono::steady_clock::now() < until && unaryFailure.empty()) {
        try {
            EXPECT_EQ(handle.getSpeakerGain().gain(), -12.0);
            ++unaryCalls;
        } catch (const kelo::client::grpc_exception& e) {
            unaryFailure = e.what();
        }
    }
    stop = true;
    capture.join();
    stimulus.join();

    EXPECT_EQ(unaryFailure, "");
    EXPECT_GT(unaryCalls, 10);
    EXPECT_GT(progressSeen.load(), 10);
    EXPECT_GT(blocksSeen.load(), 10);
    EXPECT_EQ(stimulusCode.load(), 1); // the callback's stop cancels the stream
    EXPECT_EQ(captureCode.load(), 1);
}

} // namespace
