/*
 * Obtains time-correction filters for a list of channel records, either from the toolbox in this
 * process or by posting the encoded records to a configured address with libcurl.
 * createTimeCorrService reads the settings and picks the implementation, after which the caller
 * needs only compute(). On the HTTP path the request is encoded, the reply is gathered in a
 * BodySink, readReplyBody checks it and decodeReply turns it into records. A failed transfer or
 * refused reply throws, so partial records are not returned. Calls share no changing state apart
 * from the one-time libcurl initialisation.
 */
#include "dsp/jobs/TimeCorrService.h"

#include "dsptoolbox/primitives/htb_errors.h"
#include "utils/Log.h"
#include "utils/Settings.h"
#include "utils/Utf8Text.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace halvo::timecorr {

namespace {

/** Owns the vectors that apZerosToImpulseResponses made. */
struct OwnedRateMap {
    halvotoolbox::RateFilterMap map;
    ~OwnedRateMap()
    {
        // Entries may still be null, and deleting null does nothing. This also runs when compute
        // throws, so vectors made before a toolbox failure are freed.
        for (auto& [rate, fir] : map)
            delete fir;
    }
};

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
// libcurl keeps only a pointer to the header list and does not free it with the handle, so the
// list needs its own owner that outlives the transfer.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Gathers the reply during the transfer. libcurl reports a refused chunk as a plain write error;
// tooLarge lets compute tell that case from a network failure.
struct BodySink {
    std::string text;
    std::uint64_t limit = 0;
    bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    // The limit itself is allowed: with a limit of 1000 and 900 bytes held, a chunk of 100 is
    // taken and one of 101 is refused whole.
    if (sink->text.size() + bytes > sink->limit) {
        sink->tooLarge = true;
        return 0; // ends the transfer
    }
    sink->text.append(data, bytes);
    return bytes;
}

void initialiseCurl()
{
    static std::once_flag once;
    // Several pool threads may make their first call together; call_once makes the others wait
    // until the global set-up has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/** Ends the transfer when the pool job that runs the call is asked to stop (a shutdown). */
int abortWhenJobStops(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // The pointer is null when compute runs outside a pool job; the transfer then ends only by
    // itself or by time-out.
    const auto* job = static_cast<juce::ThreadPoolJob*>(user);
    return job != nullptr && job->shouldExit() ? 1 : 0;
}

bool isHttps(const std::string& url)
{
    return halvo::lenientUtf8ToString(url).trim().startsWithIgnoreCase("https://");
}

} // namespace

OutputRecords LocalTimeCorrService::compute(const InputRecords& request)
{
    // Reply records match the request by index, so a skipped channel keeps its place as an empty
    // record.
    OutputRecords reply(request.size());
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto& record = request[i];
        if (record.desiredSampleRates.empty())
            continue; // nothing asked for this channel
        OwnedRateMap firs;
        for (const std::uint32_t rate : record.desiredSampleRates)
            firs.map.emplace(rate, nullptr);
        const halvotoolbox::ERR_CODE code = halvotoolbox::apZerosToImpulseResponses(firs.map, record.excessPhaseZeros,
            record.sampleRate, record.filterLengthMs, record.reverseSign, record.winLengthMs, record.magnDistThreshold);
        // One failing channel fails the whole call, and the filters already collected for earlier
        // channels are dropped with the reply.
        if (code != halvotoolbox::OK)
            throw SError {22, juce::String("HTB:") + halvotoolbox::errCodeToString(code), "DSPERROR"};
        // A rate whose vector stayed null is left out of the reply. The contents are moved from,
        // but the vector object still belongs to firs, which deletes it.
        for (auto& [rate, fir] : firs.map)
            if (fir != nullptr)
                reply[i].timeCorrFilterMap.emplace(rate, std::move(*fir));
    }
    return reply;
}

HttpTimeCorrService::HttpTimeCorrService(Config configuration) : config(std::move(configuration)) { }

std::string HttpTimeCorrService::formBody(const std::string& parameterName, const juce::String& payload)
{
    return formEncode(juce::String(parameterName)) + "=" + formEncode(payload);
}

std::int32_t HttpTimeCorrService::statusCode(const juce::String& status)
{
    const juce::String word = status.trim();
    if (word.equalsIgnoreCase("OK"))
        return 0;
    // Nine digits at most keep the value within 32 bits. "17" gives 17, while "0", "-5" and "12a"
    // fall through to 22, so a numeric zero does not count as success.
    if (word.isNotEmpty() && word.length() <= 9 && word.containsOnly("0123456789") && word.getIntValue() > 0)
        return word.getIntValue();
    return 22;
}

OutputRecords HttpTimeCorrService::compute(const InputRecords& request)
{
    // Tested before the payload is encoded or a connection opened, so a refused setup sends
    // nothing.
    if (!config.credential.empty() && !isHttps(config.url))
        throw SError {24, "a credential is sent only over https", "Service configuration refused"};

    // Must live until the transfer ends, because CURLOPT_POSTFIELDS stores the pointer without
    // copying the text.
    const std::string body = formBody(config.parameterName, encodeRequest(request));

    initialiseCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (curl == nullptr)
        throw SError {21, {}, "Internet down!"};
    BodySink sink;
    sink.limit = config.limits.maxBodyBytes;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    if (!config.credential.empty()) {
        const std::string authorization = "Authorization: Bearer " + config.credential;
        // curl_slist_append copies the string, so authorization may go out of scope here.
        headers.reset(curl_slist_append(nullptr, authorization.c_str()));
    }
    // With a credential every hop, redirects included, must stay on https.
    const char* protocols = config.credential.empty() ? "http,https" : "https";

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, config.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // Without this libcurl would turn the POST into a GET on a 301, 302 or 303 redirect and lose
    // the payload.
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, config.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, config.timeoutMs);
    // This limit covers the whole call, connecting included, so the two time-outs do not add up:
    // the default ends a call after 30 seconds, not 60.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, config.timeoutMs);
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
    // with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Catches a reply whose announced length is too large; appendBody enforces the same limit
    // while data arrives, for replies that announce none.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config.limits.maxBodyBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (headers != nullptr)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // A stalled server must not hold up a shutdown for the whole time-out: the progress
    // callback runs about once a second even while nothing arrives.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenJobStops);
    // Looked up on the calling thread, which is the pool thread when a job runs this call.
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, juce::ThreadPoolJob::getCurrentThreadPoolJob());

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        throw halvotoolbox::ERR_OPERATION_CANCELED;
    // Must come before the general failure test, or a reply stopped by appendBody would be
    // reported as "Internet down!".
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw PayloadError("the reply is larger than " + std::to_string(config.limits.maxBodyBytes) + " bytes");
    // A time-out after part of the body has arrived is not caught here and ends as code 21 below.
    if (result == CURLE_OPERATION_TIMEDOUT && sink.text.empty())
        throw SError {20, {}, "Server timeout!"};
    if (result != CURLE_OK) {
        HALVO_LOG(halvo::log::Debug, "DSP server call: " << curl_easy_strerror(result));
        throw SError {21, {}, "Internet down!"};
    }
    long httpStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &httpStatus);
    const std::string bytes = std::move(sink.text);
    return decodeReply(readReplyBody(bytes, httpStatus).rest, config.limits);
}

ReplyText HttpTimeCorrService::readReplyBody(std::string_view bytes, long httpStatus)
{
    // The body stays bytes until it is known to be UTF-8: the framework's text functions
    // read and write past the end of anything else.
    if (httpStatus != 200)
        throw SError {22, {}, "HTTP status " + juce::String(httpStatus)};
    const std::optional<juce::String> text = utf8ToString(bytes);
    if (!text)
        throw SError {22, {}, "The reply is not UTF-8 text"};
    // A blank reply with HTTP status 200 gets the same code and text as a time-out without data.
    if (text->trim().isEmpty())
        throw SError {20, {}, "Server timeout!"};
    ReplyText reply = splitReply(*text);
    // On failure the part after the status holds the server's details instead of a payload, so it
    // becomes the info text.
    if (const std::int32_t code = statusCode(reply.status); code != 0) {
        // The server's own words go to the log and a message box: a short excerpt only.
        throw SError {code, reply.rest.substring(0, maxServerTextChars), reply.status.substring(0, maxServerTextChars)};
    }
    return reply;
}

std::string readCredentialFile(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat info { };
    // lstat does not follow links, so a symbolic link is refused even when it points to a regular
    // file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("the credential file is not a regular file");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("the credential file belongs to another user");
    // Any group or other bit is enough to refuse, execute included: 640 and 601 fail, 600 and 700
    // pass.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error("the credential file may be read or written by others (use mode 600)");
    std::ifstream in(path);
    std::string line;
    // If the file cannot be opened or read, line stays empty and the call ends in the "empty"
    // error below.
    std::getline(in, line);
    // Trimmed as bytes: a credential is passed on as it stands, never re-encoded.
    constexpr const char* blanks = " \t\r\n\v\f";
    // For "  abc " first is 2 and the last non-blank is 4, so 4 - 2 + 1 = 3 characters are kept. A
    // line of blanks gives npos, which substr would reject by throwing.
    const auto first = line.find_first_not_of(blanks);
    const std::string credential
        = first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(blanks) - first + 1);
    if (credential.empty())
        throw std::runtime_error("the credential file is empty");
    return credential;
}

std::unique_ptr<ITimeCorrService> createTimeCorrService()
{
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    const juce::String url = settings->getValue(serviceUrlKey, {}).trim();
    if (url.isEmpty())
        return std::make_unique<LocalTimeCorrService>();

    HttpTimeCorrService::Config config;
    config.url = url.toStdString();
    const juce::String parameter = settings->getValue(serviceParameterKey, "data").trim();
    // A setting saved as blank keeps the default name from Config.
    if (parameter.isNotEmpty())
        config.parameterName = parameter.toStdString();
    const juce::String credentialFile = settings->getValue(serviceCredentialFileKey, {}).trim();
    if (credentialFile.isNotEmpty()) {
        try {
            // A relative path is resolved against the working directory; getChildFile takes an
            // absolute one as it is.
            config.credential
                = readCredentialFile(juce::File::getCurrentWorkingDirectory().getChildFile(credentialFile));
        } catch (const std::exception& e) {
            // Turned into SError so that a bad credential file reaches the caller in the same form
            // as compute's https refusal.
            throw SError {24, e.what(), "Service configuration refused"};
        }
    }
    return std::make_unique<HttpTimeCorrService>(std::move(config));
}

} // namespace halvo::timecorr
