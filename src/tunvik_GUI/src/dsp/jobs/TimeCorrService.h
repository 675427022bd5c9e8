#pragma once
// Where the final time-correction FIRs are computed: in this process (the default), or by a
// DSP computation service over HTTP when the user has configured one.

#include "dsp/jobs/TimeCorrPayload.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace halvo::timecorr {

/** A failed call: code chooses the message, response is a short description, info the details. */
struct SError {
    std::int32_t code = 0;
    juce::String info;
    juce::String response;
};

/** The longest excerpt of a server's own text that reaches the log or a message box. */
inline constexpr int maxServerTextChars = 200;

/** Setting: the address of the service; empty (the default) computes in this process. */
inline constexpr const char* serviceUrlKey = "TimeCorrServiceUrl";
/**
 * Setting: a file holding the credential (a bearer token on its first line) for the service.
 * The file must be a regular file of the current user that nobody else may read or write;
 * the credential is sent only over https and never logged.
 */
inline constexpr const char* serviceCredentialFileKey = "TimeCorrServiceCredentialFile";
/** Setting: the name of the form parameter that carries the payload (default "data"). */
inline constexpr const char* serviceParameterKey = "TimeCorrServiceParameter";

/**
 * One computation of the final time-correction FIRs of every channel.
 * compute() returns the reply records (the caller checks their number); it throws SError for a
 * failed call, PayloadError or another std::exception for a reply that cannot be used, and
 * halvotoolbox::ERR_OPERATION_CANCELED when the pool job running it is asked to stop.
 */
class ITimeCorrService {
public:
    virtual ~ITimeCorrService() = default;
    virtual OutputRecords compute(const InputRecords& request) = 0;
};

/**
 * Computes, for every record and every rate of its desiredSampleRates, the time-reversed
 * all-pass of its zeros as the toolbox makes it (apZerosToImpulseResponses): what a service
 * reply holds. A toolbox failure is a failed call whose info is "HTB:" and the code's name.
 */
class LocalTimeCorrService : public ITimeCorrService {
public:
    OutputRecords compute(const InputRecords& request) override;
};

/**
 * Posts the payload as one form parameter to the configured address and reads the reply.
 * Status rule: a status part "OK" (any case) is success; a status part that is a positive
 * decimal number is a failure with that code; any other is failure 22.
 */
class HttpTimeCorrService : public ITimeCorrService {
public:
    struct Config {
        std::string url;
        std::string parameterName = "data";
        std::string credential; // empty: none; sent only over https
        long timeoutMs = 30000;
        long maxRedirects = 5;
        ReplyLimits limits;
    };

    explicit HttpTimeCorrService(Config configuration);
    OutputRecords compute(const InputRecords& request) override;

    /** The form body of a request: parameterName=<percent-encoded payload>. */
    static std::string formBody(const std::string& parameterName, const juce::String& payload);

    /**
     * The status rule: 0 for success, else the failure code (a positive number given as the
     * status, or 22).
     */
    static std::int32_t statusCode(const juce::String& status);

    /**
     * The reply body as it came off the wire, checked: an HTTP status other than 200, bytes that
     * are not UTF-8 text and a failure status part each throw SError (the server's texts cut to
     * maxServerTextChars); an empty body is SError 20. Returns the status part and the payload.
     */
    static ReplyText readReplyBody(std::string_view bytes, long httpStatus);

private:
    Config config;
};

/**
 * Reads the credential file: its first line, trimmed. Throws std::runtime_error (without the
 * file's contents) when the file is not a regular file of the current user or others may
 * read or write it.
 */
std::string readCredentialFile(const juce::File& file);

/** The service the settings ask for: HTTP when an address is set, else the local one. Throws SError on a bad setup. */
std::unique_ptr<ITimeCorrService> createTimeCorrService();

} // namespace halvo::timecorr
