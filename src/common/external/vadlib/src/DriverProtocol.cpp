/*
 * Turns device registration, withdrawal and the connected query into calls on the DriverTransport
 * the caller passes in, keeping no state between calls. Registering fills a record, sends it and
 * then opens the filter, which later carries property requests such as the connected query.
 * Withdrawal does not call closeFilter itself.
 */
#include "vadlib/DriverProtocol.h"

#include "utils/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvo::vad {

bool buildRegistrationRecord(
    const std::vector<std::uint32_t>& rates, std::uint32_t channels, bool flag, RegistrationRecord& record)
{
    // Clears the padding and unused rate slots, which are sent too, and starts rateCount at 0, as
    // the loop uses it as its write index.
    std::memset(&record, 0, sizeof record);
    record.reserved44 = 5;
    record.flag = flag ? 1 : 0;
    record.channels = channels;
    for (const std::uint32_t rate : rates) {
        if (record.rateCount == kMaxRegisteredRates)
            break;
        // Skipped rates take no slot: 44100, 22050, 48000 gives rateCount 2 with 48000 in
        // rates[1].
        if (std::find(kSupportedSampleRates.begin(), kSupportedSampleRates.end(), rate) != kSupportedSampleRates.end())
            record.rates[record.rateCount++] = rate;
    }
    record.reserved40 = 0x80000000u;
    return record.rateCount != 0 && channels != 0;
}

bool registerDevice(
    DriverTransport& transport, const std::vector<std::uint32_t>& rates, std::uint32_t channels, bool flag)
{
    HALVO_LOG(log::Info, "Halvo device register");
    RegistrationRecord record;
    if (!buildRegistrationRecord(rates, channels, flag, record)) {
        HALVO_LOG(log::Error, "No sample rates, or no channels");
        return false;
    }
    if (!transport.sendRegistration(record))
        HALVO_LOG(log::Error, "DeviceIoControl: @ERR = " << errno);
    // The filter alone decides the result, so a failed send still returns true if one opens.
    if (transport.openFilter())
        return true;
    HALVO_LOG(log::Error, "Failed to create Halvo Processor filter (installation failed !?)");
    return false;
}

void unregisterDevice(DriverTransport& transport)
{
    HALVO_LOG(log::Info, "Halvo device unregister");
    switch (transport.sendUnregistration(std::chrono::milliseconds(1000))) {
    case DriverTransport::Unregistered::AtOnce:
        HALVO_LOG(log::Info, "Halvo device unregister completed!");
        break;
    case DriverTransport::Unregistered::AfterWait:
        // Logged only after the wait has ended, so its time does not mark the start.
        HALVO_LOG(log::Info, "Halvo device unregister pending...");
        HALVO_LOG(log::Info, "Halvo device unregister completed!");
        break;
    case DriverTransport::Unregistered::TimedOut:
        HALVO_LOG(log::Info, "Halvo device unregister pending...");
        HALVO_LOG(log::Error, "Halvo device unregister timeout!");
        break;
    case DriverTransport::Unregistered::Failed:
        HALVO_LOG(log::Error, "Unregister failed, GetLastError() = " << errno);
        break;
    }
}

bool isDeviceConnected(DriverTransport& transport)
{
    std::uint32_t value = 0;
    if (!transport.getProperty(kPropertyConnected, value))
        return false;
    // Any non-zero value counts as connected.
    return value != 0;
}

} // namespace halvo::vad
