/*
 * Runs the time-correction services and the job that uses them against a Python HTTP server on the
 * loopback address. The server starts on first use, is shared by the tests and picks its behaviour
 * by URL path, so a test chooses a success, an error or a misbehaving reply through the path
 * alone. The service tests call compute directly and look at the records or the exception. The job
 * tests store the address in the settings, run the job on the test's own thread and look at the
 * document and the recorded message boxes. Tests that need the server first assert that its port
 * is known.
 */
#include "dsp/jobs/TimeCorrService.h"
#include "DspTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"

#include "dsptoolbox/primitives/htb_errors.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace halvo::timecorr;
using halvotoolbox::ERR_CODE;

namespace {

/** The stand-in service (tests/scripts/timecorr_service.py), started once for this file's tests. */
class PythonService {
public:
    // Forks a child whose standard output is the pipe and lets it become the Python script, then
    // waits for the port number the script prints. Reading that number doubles as the signal that
    // the script is up. If the pipe, the fork or the start of Python fails, the port stays or
    // becomes 0 and the tests stop at their port assertion.
    PythonService()
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // In the child fork returns 0, and that branch has to end in execl or _exit: returning
        // would run the tests a second time in the copied process.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string script = std::string(HALVO_SOURCE_DIR) + "/tests/scripts/timecorr_service.py";
            const std::string dir = capture.path().string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Works as a start check only because the parent has closed its own copy of the write end:
        // if the child dies without printing, the read then meets the end of the pipe instead of
        // blocking. The stream takes over the descriptor, so fclose closes both.
        FILE* stream = ::fdopen(out[0], "r");
        if (stream != nullptr && std::fscanf(stream, "%d", &port) != 1)
            port = 0;
        if (stream != nullptr)
            std::fclose(stream);
    }
    ~PythonService()
    {
        // The guard matters because kill with -1 would signal every process the user may reach.
        // Waiting after the signal reaps the child, so none is left behind as a zombie.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string capturedBody() const { return halvo::test::readFile(capture.path() / "body.txt"); }
    int port = 0;
    // Constructed before the constructor body passes its path to the script, and destroyed after
    // the destructor body has waited for the script to end, so the directory outlives the process
    // that uses it.
    halvo::test::TempDir capture;

private:
    pid_t pid = -1;
};

PythonService& service()
{
    // Created by the first test that asks for it and destroyed at program exit, which is when the
    // child is stopped.
    static PythonService instance;
    return instance;
}

/** A port on which nobody listens. */
int closedPort()
{
    // Port 0 in the zeroed address lets the kernel choose a free port, getsockname reads back
    // which one it chose, and closing the socket leaves that port without a listener. The number
    // comes in network byte order, hence ntohs.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// At 20 ms the FIRs are 960 taps long at 48 kHz and 1920 at 96 kHz, the lengths the tests below
// expect. Only the second channel has zeros, so both the empty and the filled list are sent.
InputRecords twoChannels()
{
    InputRecords records(2);
    for (auto& r : records) {
        r.desiredSampleRates = {48000, 96000};
        r.sampleRate = 48000;
        r.filterLengthMs = 20.0f;
        r.winLengthMs = 2.0f;
        r.magnDistThreshold = 3.0f;
        r.isValid = true;
    }
    records[1].excessPhaseZeros = {{0.3, 1.5}, {0.6, 2.0}}; // outside the unit circle
    return records;
}

HttpTimeCorrService http(const std::string& path)
{
    HttpTimeCorrService::Config config;
    config.url = service().url(path);
    return HttpTimeCorrService(config);
}

/** A document of two channels whose filters carry the records of twoChannels(). */
halvo::HalvoDocument::Ptr twoChannelDocument()
{
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setNumChannels(2);
    document->setPlaybackSampleRate(48000);
    const InputRecords records = twoChannels();
    for (std::uint32_t c = 0; c < 2; ++c) {
        auto filters = document->getChannelFilters(c);
        // The accessor returns a reference, so the assignment writes into the document's own
        // filters, from where the job takes its request.
        filters->getServerInputData() = records[c];
        filters->setValid(true);
    }
    return document;
}

struct JobRun {
    ERR_CODE result;
    std::vector<halvo::ScriptedMessageBoxService::Shown> boxes;
};

// Runs the job synchronously with the given service address and returns its result with the boxes
// it showed. An empty address removes the setting, which selects the local computation. The
// scripted message box service has to be in place before the job runs, and the earlier service and
// the cleared setting are restored at the end so that the next test starts from the same state.
JobRun runFinalisation(const halvo::HalvoDocument::Ptr& document, const juce::String& url, bool reportErrors = true)
{
    DataProxy::getInstance(); // the groups (none here) are read from the proxy
    if (url.isEmpty())
        halvo::modeltest::removeSetting(serviceUrlKey);
    else
        halvo::modeltest::setSetting(serviceUrlKey, url);
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    auto previous = halvo::setMessageBoxService(boxes);
    auto* job = new FinalizeTimeCorrFilterJob(noJobGroup, document, reportErrors);
    const ERR_CODE result = job->run();
    // The job is given up through the manager and not deleted here, and its result has been read
    // before that because the pointer must not be used afterwards.
    DspJobManager::getInstance()->dropJob(job);
    halvo::setMessageBoxService(previous);
    halvo::modeltest::removeSetting(serviceUrlKey);
    return {result, boxes->shown};
}

} // namespace

TEST(HttpTimeCorrService, SuccessReplyAndTheFormBody)
{
    ASSERT_GT(service().port, 0);
    const InputRecords request = twoChannels();
    const OutputRecords reply = http("/ok").compute(request);
    ASSERT_EQ(reply.size(), 2u);
    // 96000 * 20 / 1000 = 1920 taps. The values tell channel and position apart: tap 3 of the
    // second channel is 0.001 * 3 * 2 = 0.006, the same pattern the job test checks at tap 5.
    EXPECT_EQ(reply[1].timeCorrFilterMap.at(96000).size, 1920);
    EXPECT_FLOAT_EQ(reply[1].timeCorrFilterMap.at(96000).data[3], 0.006f);

    // The service's own form parser gives back exactly the payload that was encoded.
    halvo::test::TempDir dir;
    halvo::test::writeFile(dir / "body.txt", service().capturedBody());
    halvo::test::writeFile(dir / "payload.txt", encodeRequest(request).toStdString());
    EXPECT_EQ(halvo::test::runPython(
                  "timecorr_payload.py", {"body", (dir / "body.txt").string(), (dir / "payload.txt").string(), "data"})
                  .exitCode,
        0);
}

TEST(HttpTimeCorrService, FailedCalls)
{
    ASSERT_GT(service().port, 0);
    const InputRecords request = twoChannels();
    // Turns an SError into a value so that its fields can be checked after the call, and a call
    // that succeeds into nullopt. Exceptions of other types pass through and fail the test.
    const auto callError = [&](HttpTimeCorrService backend) -> std::optional<SError> {
        try {
            backend.compute(request);
        } catch (const SError& error) {
            return error;
        }
        return std::nullopt;
    };

    HttpTimeCorrService::Config closed;
    closed.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/ok";
    const auto down = callError(HttpTimeCorrService(closed));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->code, 21);
    EXPECT_EQ(down->response, "Internet down!");

    // Six redirects are one more than the service follows, and this ends with the same code 21 as
    // an unreachable host.
    const auto redirects = callError(http("/redirect/6"));
    ASSERT_TRUE(redirects);
    EXPECT_EQ(redirects->code, 21);
    EXPECT_NO_THROW(http("/redirect/5").compute(request)); // five are followed

    const auto htb = callError(http("/htb/FIR2FIIR_INVALID_INPUT"));
    ASSERT_TRUE(htb);
    // Code 22 stands for a reply that arrived but reports a failure. The part before the semicolon
    // ends up in response and the part after it in info.
    EXPECT_EQ(htb->code, 22);
    EXPECT_EQ(htb->info, "HTB:FIR2FIIR_INVALID_INPUT");
    EXPECT_EQ(htb->response, "ERROR");

    // Hostile sizes end the call before the memory is spent. AddressSanitizer keeps freed
    // blocks in quarantine and adds its shadow, so the bound there is wider; both stay
    // below the bomb's full inflation (400 MiB) and far below the header's 10^12 bytes.
    // ThreadSanitizer's shadow of the touched pages outgrows any such bound: not checked there.
    const long before = halvo::test::peakResidentKb();
    // The two sizes are stopped at different places, which the exception types show: the header
    // with the huge stated size is a PayloadError, the text that inflates too far a
    // std::length_error.
    EXPECT_THROW(http("/bigheader").compute(request), PayloadError);
    EXPECT_THROW(http("/bomb").compute(request), std::length_error);
#if !defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
    constexpr long boundMiB = 350;
#else
    constexpr long boundMiB = 200;
#endif
    // The peak is a high-water mark in KiB that never falls, so the difference holds the largest
    // growth during both calls even if the memory has been freed since. 200 MiB are 204800 KiB.
    EXPECT_LT(halvo::test::peakResidentKb() - before, boundMiB * 1024)
        << "peak resident size grew by more than " << boundMiB << " MiB";
#else
    (void)before;
#endif
}

TEST(HttpTimeCorrService, HostileRepliesAreFailedCalls)
{
    ASSERT_GT(service().port, 0);
    const InputRecords request = twoChannels();
    struct Case {
        const char* path;
        std::int32_t code;
        const char* response;
    };
    const Case cases[] = {
        // Bytes that are not UTF-8 never become a framework text (they used to write past the buffer).
        {"/hostile/timecorr_reply_fuzz_crash.bin", 22, "The reply is not UTF-8 text"},
        {"/hostile/timecorr_reply_0xFC.bin", 22, "The reply is not UTF-8 text"},
        {"/status/503", 22, "HTTP status 503"},
        {"/status/404", 22, "HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Timing each case separately shows that the refusal comes at once and not through the
        // call's time-out.
        const auto start = std::chrono::steady_clock::now();
        try {
            http(c.path).compute(request);
            ADD_FAILURE() << "no failure";
        } catch (const SError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.response, c.response);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }

    // A server's long error text is cut before it reaches the log or a message box.
    const std::string longText(5000, 'x');
    try {
        // Calls the reply parser directly, without a server. The 300 characters before the
        // semicolon become response and the 5000 after it info, and both are cut to
        // maxServerTextChars. The first comparison works only while that constant is at most 300.
        // The status is neither OK nor a number, hence code 22.
        HttpTimeCorrService::readReplyBody(std::string(300, 'E') + ";" + longText, 200);
        ADD_FAILURE() << "no failure";
    } catch (const SError& error) {
        EXPECT_EQ(error.code, 22);
        EXPECT_EQ(error.response.length(), maxServerTextChars);
        EXPECT_EQ(error.info.length(), maxServerTextChars);
    }
}

TEST(HttpTimeCorrService, AStalledCallEndsWhenThePoolShutsDown)
{
    ASSERT_GT(service().port, 0);
    // The service never answers; the call's own time-out (30 s) is far beyond the 2 s allowed.
    struct CallJob : juce::ThreadPoolJob {
        CallJob() : juce::ThreadPoolJob("stalled call") { }
        JobStatus runJob() override
        {
            try {
                // Cancellation arrives as a bare ERR_CODE and not as an SError, so the first
                // handler picks out exactly that outcome and any other exception sets the flag.
                http("/stall").compute(twoChannels());
            } catch (const ERR_CODE code) {
                result = code;
            } catch (...) {
                otherFailure = true;
            }
            return jobHasFinished;
        }
        // Atomic because the pool's thread writes these while the test's thread reads them.
        std::atomic<ERR_CODE> result {halvotoolbox::OK};
        std::atomic<bool> otherFailure {false};
    };
    juce::ThreadPool pool(1);
    // The job lives on the stack and the pool is told not to delete it. It is also destroyed
    // before the pool, so it must have left the pool by the end of the test, which removeAllJobs
    // takes care of.
    CallJob job;
    pool.addJob(&job, false);
    // Waits until the job has started, for at most 5 s. A job still in the queue would be removed
    // without ever running, and result would keep its initial OK.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!job.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // The first argument asks running jobs to exit, the second is the wait in milliseconds. It
    // returns true only if every job ended in that time, so the stalled call has to notice the
    // request by itself.
    EXPECT_TRUE(pool.removeAllJobs(true, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(job.result.load(), halvotoolbox::ERR_OPERATION_CANCELED);
    EXPECT_FALSE(job.otherFailure.load());
}

// OK counts as success in either case and with spaces around it, and a number that fits becomes
// the code itself. Everything else falls back to 22, including negative numbers and 99999999999,
// which is beyond 32 bits.
TEST(HttpTimeCorrService, StatusRule)
{
    EXPECT_EQ(HttpTimeCorrService::statusCode("OK"), 0);
    EXPECT_EQ(HttpTimeCorrService::statusCode(" ok "), 0);
    EXPECT_EQ(HttpTimeCorrService::statusCode("12"), 12);
    EXPECT_EQ(HttpTimeCorrService::statusCode("ERROR"), 22);
    EXPECT_EQ(HttpTimeCorrService::statusCode("-3"), 22);
    EXPECT_EQ(HttpTimeCorrService::statusCode("99999999999"), 22);
}

TEST(HttpTimeCorrService, CredentialsOnlyFromAPrivateFileAndOnlyOverHttps)
{
    halvo::test::TempDir dir;
    const auto file = dir / "token";
    // The white space around the token must not become part of the credential, as the comparison
    // with the bare word below shows.
    halvo::test::writeFile(file, " s3cret\t\r\n");
    ::chmod(file.c_str(), 0644);
    // With mode 0644 group and others can read the file, so it is refused. The same file is
    // accepted once the mode is 0600, which rules out its content as the reason.
    EXPECT_THROW(readCredentialFile(juce::File(file.string())), std::runtime_error);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(readCredentialFile(juce::File(file.string())), "s3cret");
    EXPECT_THROW(readCredentialFile(juce::File((dir / "missing").string())), std::runtime_error);

    HttpTimeCorrService::Config config;
    config.url = service().url("/ok");
    config.credential = "s3cret";
    try {
        HttpTimeCorrService(config).compute(twoChannels());
        ADD_FAILURE() << "a credential went over plain http";
    } catch (const SError& error) {
        EXPECT_EQ(error.code, 24);
        EXPECT_FALSE(error.info.contains("s3cret"));
    }
}

TEST(LocalTimeCorrService, FirsAreTheToolboxAllPassResponses)
{
    InputRecords request = twoChannels();
    // Gives the channels different lengths and rate lists, so a mix-up between channels would show
    // in the tap counts: channel 0 has 48000 taps at 96 kHz, channel 1 has 882 at 44.1 kHz.
    request[0].filterLengthMs = 500.0f;
    request[1].desiredSampleRates = {44100, 48000, 96000};
    const OutputRecords reply = LocalTimeCorrService().compute(request);
    ASSERT_EQ(reply.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(reply[c].timeCorrFilterMap.size(), request[c].desiredSampleRates.size());
        for (const std::uint32_t rate : request[c].desiredSampleRates) {
            const auto& fir = reply[c].timeCorrFilterMap.at(rate);
            EXPECT_EQ(fir.size, std::lround(rate * request[c].filterLengthMs / 1000.0)) << c << " " << rate;
            // Asks the toolbox directly for one rate at a time. The map goes in with a null
            // pointer for the rate and comes back with a newly allocated filter, which the loop
            // has to delete itself.
            halvotoolbox::RateFilterMap single {{rate, nullptr}};
            ASSERT_EQ(halvotoolbox::apZerosToImpulseResponses(single, request[c].excessPhaseZeros,
                          request[c].sampleRate, request[c].filterLengthMs, request[c].reverseSign,
                          request[c].winLengthMs, request[c].magnDistThreshold),
                halvotoolbox::OK);
            ASSERT_EQ(single[rate]->size, fir.size);
            // Compares without a tolerance: both sides come from the same toolbox computation with
            // the same input, so even the last bit has to agree.
            EXPECT_TRUE(std::equal(fir.data, fir.data + fir.size, single[rate]->data));
            delete single[rate];
        }
    }

    // A record the toolbox refuses fails the call with the toolbox's code name.
    request[0].sampleRate = 12345;
    try {
        LocalTimeCorrService().compute(request);
        ADD_FAILURE() << "an unsupported rate was accepted";
    } catch (const SError& error) {
        EXPECT_TRUE(error.info.startsWith("HTB:APZEROSTOIMPULSERESPONSES")) << error.info;
    }
}

TEST(FinalizeTimeCorrFilterJob, StoresTheFirsOfEveryChannelAndRate)
{
    // Without an address the local computation runs.
    auto local = twoChannelDocument();
    ASSERT_EQ(runFinalisation(local, {}).result, halvotoolbox::OK);
    EXPECT_EQ(local->getChannelFilters(1)->getTimeCorrFir(96000)->size, 1920);

    ASSERT_GT(service().port, 0);
    auto document = twoChannelDocument();
    const JobRun run = runFinalisation(document, service().url("/ok"));
    EXPECT_EQ(run.result, halvotoolbox::OK);
    EXPECT_TRUE(run.boxes.empty());
    for (std::uint32_t c = 0; c < 2; ++c) {
        auto filters = document->getChannelFilters(c);
        ASSERT_NE(filters->getTimeCorrFir(48000), nullptr);
        // 48000 * 20 / 1000 = 960 taps. At tap 5 the first channel holds 0.005 and the second
        // 0.010, so swapped channels would be noticed.
        EXPECT_EQ(filters->getTimeCorrFir(48000)->size, 960);
        EXPECT_FLOAT_EQ(filters->getTimeCorrFir(48000)->data[5], 0.005f * static_cast<float>(c + 1));
        EXPECT_EQ(filters->getTimeCorrFir(96000)->size, 1920);
        EXPECT_EQ(filters->getTimeCorrFir(22050), nullptr); // not asked for: ignored
        EXPECT_TRUE(filters->isValid()); // the manager clears the flags after the group
    }
}

TEST(FinalizeTimeCorrFilterJob, FailedCallsClearEveryChannel)
{
    ASSERT_GT(service().port, 0);
    // A toolbox code named by the service is translated back to its number, and an unknown name
    // gives 177. Failures outside the service's own status give -1, where only the reply with
    // unfit FIRs brings up a box and the oversized replies stay silent.
    const struct {
        std::string path;
        int result;
        const char* box; // the text id of the box's sentence; null: no box
    } cases[] = {
        {"/short", -1, "UM_ServerReplyUnfit"},
        {"/htb/FIR2FIIR_INVALID_INPUT", halvotoolbox::FIR2FIIR_INVALID_INPUT, "UM_OptimisationFailed"},
        {"/htb/no_such_code", 177, "UM_ServerFailed"},
        {"/bigheader", -1, nullptr},
        {"/bomb", -1, nullptr},
    };
    for (const auto& c : cases) {
        auto document = twoChannelDocument();
        // FIRs of an earlier run that a failed call must remove.
        halvotoolbox::Vector<float> old;
        old.assign(nullptr, 4);
        document->getChannelFilters(0)->setTimeCorrFir(48000, &old);
        const JobRun run = runFinalisation(document, service().url(c.path));
        EXPECT_EQ(static_cast<int>(run.result), c.result) << c.path;
        for (std::uint32_t k = 0; k < 2; ++k) {
            auto filters = document->getChannelFilters(k);
            // Both rates are checked in both channels although only one FIR was stored before the
            // run. A filter counts as removed whether the entry is gone or merely empty.
            for (const std::uint32_t rate : {48000u, 96000u}) {
                const auto* fir = filters->getTimeCorrFir(rate);
                EXPECT_TRUE(fir == nullptr || fir->size == 0) << c.path << " channel " << k << " rate " << rate;
            }
            EXPECT_FALSE(filters->isValid()) << c.path;
        }
        // Has to be an ASSERT, because the lines below read the first box and would reach into an
        // empty list.
        ASSERT_EQ(run.boxes.size(), c.box != nullptr ? 1u : 0u) << c.path;
        if (c.box != nullptr) {
            EXPECT_EQ(run.boxes[0].title, "DSP server processing failed");
            EXPECT_EQ(run.boxes[0].message, juce::translate(c.box)); // never the service's own text
        }
    }

    // The background run shows nothing.
    auto document = twoChannelDocument();
    // Uses /short because that path does show a box in the table above, so the empty list can only
    // come from reportErrors being false.
    EXPECT_EQ(runFinalisation(document, service().url("/short"), false).boxes.size(), 0u);
}
