#pragma once
// An in-process driver behind the transport interface, for tests: it records what the
// client sends, completes notification requests with what a test queues, and answers
// capture requests through a test's responder.

#include "vadlib/DriverProtocol.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace halvo::vad {

class FakeDriver : public DriverTransport {
public:
    /** Fills the header's flags and bytes and up to `room` sample bytes; false fails the request. */
    using CaptureResponder = std::function<bool(CaptureHeader& header, std::uint8_t* samples, std::size_t room)>;

    bool sendRegistration(const RegistrationRecord& record) override;
    Unregistered sendUnregistration(std::chrono::milliseconds timeout) override;
    bool openFilter() override;
    void closeFilter() override;
    bool getProperty(std::uint32_t id, std::uint32_t& value) override;
    bool setProperty(std::uint32_t id, std::uint32_t value) override;
    bool sendNotifyRequest(const NotificationReply* reply) override;
    Wait waitNotification(std::chrono::milliseconds timeout, StreamNotification& out, std::size_t& bytes) override;
    void cancelNotifyRequest() override;
    bool capture(std::uint8_t* block, std::size_t bytes) override;

    // Test side.
    void setFilterAvailable(bool available);
    void setRegistrationAccepted(bool accepted);
    void setUnregistrationOutcome(Unregistered outcome);
    void setPropertyValue(std::uint32_t id, std::uint32_t value);
    void setCaptureResponder(CaptureResponder responder);
    /** Completes the pending notification request with `notification` of `bytes` bytes. */
    void queueNotification(const StreamNotification& notification, std::size_t bytes = sizeof(StreamNotification));
    /** Makes the next `count` waits fail. */
    void failWaits(int count);

    std::vector<RegistrationRecord> registrations() const;
    /** Replies sent with each notification request; none for a request without a reply. */
    std::vector<std::optional<NotificationReply>> replies() const;
    /** Waits at most `timeout` until `count` notification requests have been sent. */
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> propertySets() const;
    /** Header flags of each capture request as the client sent them. */
    std::vector<std::uint32_t> captureFlagsSent() const;
    bool filterOpen() const;
    int unregistrations() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool filterAvailable_ = true;
    bool filterOpen_ = false;
    bool registrationAccepted_ = true;
    Unregistered unregisterOutcome_ = Unregistered::AtOnce;
    int unregistrations_ = 0;
    int failingWaits_ = 0;
    bool requestPending_ = false;
    std::map<std::uint32_t, std::uint32_t> properties_;
    std::vector<RegistrationRecord> registrations_;
    std::vector<std::optional<NotificationReply>> replies_;
    std::deque<std::pair<StreamNotification, std::size_t>> notifications_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> propertySets_;
    std::vector<std::uint32_t> captureFlags_;
    CaptureResponder responder_;
};

} // namespace halvo::vad
