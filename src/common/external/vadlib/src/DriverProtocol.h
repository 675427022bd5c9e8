#pragma once
// Client side of the virtual audio processor driver's control protocol: the records as
// they cross the transport (little-endian, packed, checked byte for byte), the transport
// interface that carries them, and registration, unregistration and the connected query.

#include "vadlib/WaveFormat.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo::vad {

/** Sample rates a registration may carry, in this order. */
inline constexpr std::array<std::uint32_t, 8> kSupportedSampleRates {
    44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
inline constexpr std::uint32_t kMaxRegisteredRates = 8;

/** Notification types. */
inline constexpr std::uint32_t kNotifyNewStream = 3;
inline constexpr std::uint32_t kNotifyStreamStopped = 4;
inline constexpr std::uint32_t kNotifyChannelConfig = 5;

/** Reply statuses. */
inline constexpr std::uint32_t kReplyAccepted = 1;
inline constexpr std::uint32_t kReplyRefused = 2;
inline constexpr std::uint32_t kReplyChannelConfig = 5;

/** Capture header flag bits. */
inline constexpr std::uint32_t kCaptureRestart = 0x100;
inline constexpr std::uint32_t kCaptureValidA = 0x02;
inline constexpr std::uint32_t kCaptureValidB = 0x04;
inline constexpr std::uint32_t kCaptureUnderrun = 0x08;
inline constexpr std::uint32_t kCaptureOverflow = 0x80;

/** Ids of the driver's private properties. */
inline constexpr std::uint32_t kPropertyStartStream = 4;
inline constexpr std::uint32_t kPropertyConnected = 5;

#pragma pack(push, 1)
/** Registration of a virtual device (52 bytes). */
struct RegistrationRecord {
    std::uint32_t channels;
    std::uint32_t rateCount;
    std::uint32_t rates[kMaxRegisteredRates];
    std::uint32_t reserved40; // 0x80000000
    std::uint32_t reserved44; // 5
    std::uint8_t flag;
    std::uint8_t padding[3];
};

/** A property request: property-set GUID, id, flags (1 get, 2 set). */
struct PropertyRequest {
    std::uint8_t set[16];
    std::uint32_t id;
    std::uint32_t flags;
};

/** The driver's notification of a stream event (48 bytes). */
struct StreamNotification {
    WaveFormatExtensible format;
    std::uint32_t type;
    std::uint32_t unused;
};

/** The client's answer to the previous notification (8 bytes). */
struct NotificationReply {
    std::uint32_t status;
    std::uint32_t answer;
};

/** Header of a capture block (32 bytes); the interleaved samples follow it. */
struct CaptureHeader {
    std::uint32_t flags;
    std::uint32_t bytes;
    std::uint8_t driverOnly8[12];
    std::uint32_t frames;
    std::uint16_t channels;
    std::uint16_t driverOnly26;
    std::uint32_t framesPerBlock;
};
#pragma pack(pop)

static_assert(sizeof(RegistrationRecord) == 52);
static_assert(offsetof(RegistrationRecord, rateCount) == 4);
static_assert(offsetof(RegistrationRecord, rates) == 8);
static_assert(offsetof(RegistrationRecord, reserved40) == 40);
static_assert(offsetof(RegistrationRecord, reserved44) == 44);
static_assert(offsetof(RegistrationRecord, flag) == 48);
static_assert(sizeof(PropertyRequest) == 24);
static_assert(offsetof(PropertyRequest, id) == 16);
static_assert(offsetof(PropertyRequest, flags) == 20);
static_assert(sizeof(StreamNotification) == 48);
static_assert(offsetof(StreamNotification, type) == 40);
static_assert(sizeof(NotificationReply) == 8);
static_assert(offsetof(NotificationReply, answer) == 4);
static_assert(sizeof(CaptureHeader) == 32);
static_assert(offsetof(CaptureHeader, bytes) == 4);
static_assert(offsetof(CaptureHeader, frames) == 20);
static_assert(offsetof(CaptureHeader, channels) == 24);
static_assert(offsetof(CaptureHeader, framesPerBlock) == 28);

/**
 * Fills a registration record: the given rates that the driver supports, in the caller's
 * order and repeats included, up to 8; other rates are skipped. False (record undefined)
 * when no rate was taken or channels is 0.
 */
bool buildRegistrationRecord(
    const std::vector<std::uint32_t>& rates, std::uint32_t channels, bool flag, RegistrationRecord& record);

/**
 * What carries the records to a driver: its control side (registration) and, once a
 * device is registered, its filter (properties, the pending notification, capture blocks).
 * The notification request is sent and then waited for, so one thread can keep it pending
 * while others send properties and capture requests.
 */
class DriverTransport {
public:
    virtual ~DriverTransport() = default;

    enum class Unregistered { AtOnce, AfterWait, TimedOut, Failed };
    enum class Wait { Signalled, TimedOut, Failed };

    /** Sends a registration; false when the driver did not take it. */
    virtual bool sendRegistration(const RegistrationRecord& record) = 0;
    /** Withdraws the registration, waiting at most `timeout` for a pending completion. */
    virtual Unregistered sendUnregistration(std::chrono::milliseconds timeout) = 0;
    /** Finds and opens the registered device's filter; false when there is none. */
    virtual bool openFilter() = 0;
    virtual void closeFilter() = 0;
    virtual bool getProperty(std::uint32_t id, std::uint32_t& value) = 0;
    virtual bool setProperty(std::uint32_t id, std::uint32_t value) = 0;
    /** Sends the next notification request, with the reply to the previous one or none. */
    virtual bool sendNotifyRequest(const NotificationReply* reply) = 0;
    /**
     * Waits at most `timeout` for the pending request. Signalled: `out` and `bytes` hold
     * the completed notification (bytes 0 when it completed with an error or was cancelled).
     */
    virtual Wait waitNotification(std::chrono::milliseconds timeout, StreamNotification& out, std::size_t& bytes) = 0;
    /** Withdraws the pending notification request; it has completed when this returns. */
    virtual void cancelNotifyRequest() = 0;
    /** One capture request: `block` holds the header and room for `bytes - 32` sample bytes. */
    virtual bool capture(std::uint8_t* block, std::size_t bytes) = 0;
};

/**
 * Registers a device of `channels` channels: logs "Halvo device register", builds the
 * record (refusing with "No sample rates, or no channels" and sending nothing), sends it
 * (a failure is logged and registration goes on) and opens the filter. False after
 * "Failed to create Halvo Processor filter (installation failed !?)" when there is none.
 */
bool registerDevice(
    DriverTransport& transport, const std::vector<std::uint32_t>& rates, std::uint32_t channels, bool flag);

/** Withdraws the registration, waiting at most 1000 ms; the outcome is only logged. */
void unregisterDevice(DriverTransport& transport);

/** The driver's connected property; false when the request fails. */
bool isDeviceConnected(DriverTransport& transport);

} // namespace halvo::vad
