// The endpoint peer as a processor in a room: what its microphone hears of the stimuli it was
// asked to play, and of those it was told to stop.
#include "endpoint.grpc.pb.h"

#include "EndpointPeerProcess.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace {

namespace ep = kelo::endpoint;
using halvo::test::endpointPath;
using halvo::test::EndpointPeerProcess;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kBlock = 480;

/** A room of one loudspeaker heard as it plays (impulse response 1), as a .npy file. */
void writeUnitRoom(const std::filesystem::path& file)
{
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1), }";
    // Magic, version, header length, header: padded with spaces to a multiple of 64, ending in a newline.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::ofstream out(file, std::ios::binary);
    out.write("\x93NUMPY\x01\x00", 8);
    const auto size = static_cast<std::uint16_t>(header.size());
    out.put(static_cast<char>(size & 0xff)).put(static_cast<char>(size >> 8));
    out << header;
    const double one = 1.0;
    out.write(reinterpret_cast<const char*>(&one), sizeof one);
}

TEST(EndpointPeerRoom, ATestSignalCancelledBeforeItsHandlerRunsIsNeverHeard)
{
    halvo::test::TempDir dir;
    writeUnitRoom(dir / "room.npy");
    EndpointPeerProcess peer(R"({"methods": {
        "GetDeviceInfo": {"reply": {"num_speakers": 1, "num_mics": 1}},
        "GetStreamingInfo": {"reply": {"samplerate": 48000, "buffer_size": 480, "supports_recording": true}},
        "GetPinkNoiseInfo": {"reply": {"samplerate": 48000}}}})",
        "127.0.0.1", {"--room", (dir / "room.npy").string(), "--stimulus-delay", "1.5"});
    ep::EndpointDevice::Stub stub(grpc::CreateChannel(peer.target(), grpc::InsecureChannelCredentials()));

    // The microphone is open (the room starts from silence) before anything plays.
    grpc::ClientContext streaming;
    auto microphone = stub.StartStreaming(&streaming);
    ep::AudioBuffers block;
    ASSERT_TRUE(microphone->Write(ep::AudioBuffers()));
    ASSERT_TRUE(microphone->Read(&block));

    // The noise on the one loudspeaker for an hour, as a test signal is asked for ...
    {
        grpc::ClientContext context;
        ep::StimuliPrepare prepare;
        prepare.mutable_stimulus()->set_type(ep::PINK_NOISE_STIMULUS);
        for (int i = 0; i < 3600; ++i)
            prepare.add_speaker_idxs(0);
        ep::Void none;
        ASSERT_TRUE(stub.PrepareStimuli(&context, prepare, &none).ok());
    }
    // ... and cancelled once it has arrived, while its handler is still late.
    grpc::ClientContext stimulus;
    auto progress = stub.StartStimuli(&stimulus, ep::StimuliStart());
    ASSERT_TRUE(peer.waitFor(endpointPath("StartStimuli"), "delayed", 30s));
    stimulus.TryCancel();
    ep::Progress ignored;
    while (progress->Read(&ignored)) { }
    EXPECT_EQ(progress->Finish().error_code(), grpc::StatusCode::CANCELLED);
    const auto ended = peer.waitFor(endpointPath("StartStimuli"), "end", 30s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->cancelled);

    // The handler has run and ended: the next second of the microphone is silence, sample for sample.
    double loudest = 0.0;
    int samples = 0;
    while (samples < kRate) {
        ASSERT_TRUE(microphone->Write(ep::AudioBuffers()));
        ASSERT_TRUE(microphone->Read(&block));
        ASSERT_EQ(block.buffers_size(), 1);
        ASSERT_EQ(block.buffers(0).samples_size(), kBlock);
        for (const float s : block.buffers(0).samples())
            loudest = std::max(loudest, std::abs(double(s)));
        samples += block.buffers(0).samples_size();
    }
    EXPECT_EQ(loudest, 0.0);
    streaming.TryCancel();
    (void)microphone->Finish();
}

} // namespace
