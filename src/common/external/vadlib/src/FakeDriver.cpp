/*
 * Stands in for the driver behind DriverTransport: it keeps everything in memory, answers with
 * values set beforehand and records what it is sent. One mutex guards the whole state. A
 * notification gets through when two things meet: a request made by sendNotifyRequest and an entry
 * added by queueNotification. One condition variable announces both, waking waitNotification and
 * waitForRequests.
 */
#include "vadlib/FakeDriver.h"

#include <cstring>

namespace halvo::vad {

bool FakeDriver::sendRegistration(const RegistrationRecord& record)
{
    std::lock_guard lock(mutex_);
    // Recorded before the answer is given, so refused registrations appear in registrations() as
    // well.
    registrations_.push_back(record);
    return registrationAccepted_;
}

DriverTransport::Unregistered FakeDriver::sendUnregistration(std::chrono::milliseconds /*timeout*/)
{
    std::lock_guard lock(mutex_);
    ++unregistrations_;
    return unregisterOutcome_;
}

bool FakeDriver::openFilter()
{
    std::lock_guard lock(mutex_);
    // Availability is read only at opening; setFilterAvailable(false) does not close a filter that
    // is already open.
    filterOpen_ = filterAvailable_;
    return filterOpen_;
}

void FakeDriver::closeFilter()
{
    std::lock_guard lock(mutex_);
    filterOpen_ = false;
}

bool FakeDriver::getProperty(std::uint32_t id, std::uint32_t& value)
{
    std::lock_guard lock(mutex_);
    const auto found = properties_.find(id);
    // A closed filter hides values that are set, and value stays untouched on failure.
    if (!filterOpen_ || found == properties_.end())
        return false;
    value = found->second;
    return true;
}

bool FakeDriver::setProperty(std::uint32_t id, std::uint32_t value)
{
    std::lock_guard lock(mutex_);
    // Recorded even while the filter is closed. properties_ is not changed, so getProperty goes on
    // returning what setPropertyValue stored.
    propertySets_.emplace_back(id, value);
    return filterOpen_;
}

bool FakeDriver::sendNotifyRequest(const NotificationReply* reply)
{
    std::lock_guard lock(mutex_);
    // A request without a reply is stored as an empty entry, so the size of replies_ equals the
    // number of requests made.
    replies_.push_back(reply ? std::optional(*reply) : std::nullopt);
    requestPending_ = true;
    changed_.notify_all();
    return filterOpen_;
}

DriverTransport::Wait FakeDriver::waitNotification(
    std::chrono::milliseconds timeout, StreamNotification& out, std::size_t& bytes)
{
    std::unique_lock lock(mutex_);
    // Forced failures come before any waiting and use up one count per call; queued notifications
    // and a pending request stay as they are.
    if (failingWaits_ > 0) {
        --failingWaits_;
        return Wait::Failed;
    }
    // Both conditions are needed: a queued notification without a pending request lets the wait
    // time out and stays in the queue.
    if (!changed_.wait_for(lock, timeout, [&] { return requestPending_ && !notifications_.empty(); }))
        return Wait::TimedOut;
    // Clearing first means that a notification queued with a short size leaves the rest of out at
    // zero.
    std::memset(&out, 0, sizeof out);
    const auto [notification, size] = notifications_.front();
    notifications_.pop_front();
    std::memcpy(&out, &notification, std::min(size, sizeof out));
    // Reports the queued size even when it exceeds the structure and the copy above was cut to
    // fit.
    bytes = size;
    // A delivery uses up the request, so the next notification needs another sendNotifyRequest.
    requestPending_ = false;
    return Wait::Signalled;
}

void FakeDriver::cancelNotifyRequest()
{
    std::lock_guard lock(mutex_);
    // Queued notifications are kept for a later request. A wait in progress is not woken and runs
    // until its timeout unless a new request comes.
    requestPending_ = false;
}

bool FakeDriver::capture(std::uint8_t* block, std::size_t bytes)
{
    CaptureResponder responder;
    CaptureHeader header;
    // The block must hold at least a whole header, since the payload size is found by subtracting
    // it from bytes.
    std::memcpy(&header, block, sizeof header);
    {
        std::lock_guard lock(mutex_);
        captureFlags_.push_back(header.flags);
        // Copied so that it can run without the mutex: a responder may then call this object's
        // methods without deadlock. The flags are recorded even if no responder is set.
        responder = responder_;
    }
    if (!responder || !responder(header, block + sizeof header, bytes - sizeof header))
        return false;
    // The responder was given a local copy of the header, which goes back into the block only on
    // success.
    std::memcpy(block, &header, sizeof header);
    return true;
}

void FakeDriver::setFilterAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    filterAvailable_ = available;
}

void FakeDriver::setRegistrationAccepted(bool accepted)
{
    std::lock_guard lock(mutex_);
    registrationAccepted_ = accepted;
}

void FakeDriver::setUnregistrationOutcome(Unregistered outcome)
{
    std::lock_guard lock(mutex_);
    unregisterOutcome_ = outcome;
}

void FakeDriver::setPropertyValue(std::uint32_t id, std::uint32_t value)
{
    std::lock_guard lock(mutex_);
    properties_[id] = value;
}

void FakeDriver::setCaptureResponder(CaptureResponder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeDriver::queueNotification(const StreamNotification& notification, std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(notification, bytes);
    changed_.notify_all();
}

void FakeDriver::failWaits(int count)
{
    std::lock_guard lock(mutex_);
    // Replaces the remaining count and does not add to it; 0 ends forced failures.
    failingWaits_ = count;
}

std::vector<RegistrationRecord> FakeDriver::registrations() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // recording.
    return registrations_;
}

std::vector<std::optional<NotificationReply>> FakeDriver::replies() const
{
    std::lock_guard lock(mutex_);
    return replies_;
}

bool FakeDriver::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts the requests since construction, not since this call: after two requests, a count of
    // 2 returns at once and a third needs 3.
    return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeDriver::propertySets() const
{
    std::lock_guard lock(mutex_);
    return propertySets_;
}

std::vector<std::uint32_t> FakeDriver::captureFlagsSent() const
{
    std::lock_guard lock(mutex_);
    return captureFlags_;
}

bool FakeDriver::filterOpen() const
{
    std::lock_guard lock(mutex_);
    return filterOpen_;
}

int FakeDriver::unregistrations() const
{
    std::lock_guard lock(mutex_);
    return unregistrations_;
}

} // namespace halvo::vad
