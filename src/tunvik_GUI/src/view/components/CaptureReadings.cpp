/*
 * Answers the meters' questions from the current capture manager, or with "no input" and zeros
 * while there is none. The pointer is fetched anew in each getter and not kept, so a manager
 * created later is picked up by the next poll.
 */
#include "view/components/CaptureReadings.h"

#include "audio/capture/CaptureManager.h"

namespace {

/** Reads the manager without creating one: a meter must not start the capture machinery. */
class LiveCaptureReadings final : public CaptureReadings {
public:
    bool hasInputDevice() const override
    {
        const auto* manager = halvo::audio::CaptureManager::current();
        return manager != nullptr && manager->hasInputDevice();
    }
    float getInputPeakLevel() const override
    {
        const auto* manager = halvo::audio::CaptureManager::current();
        return manager != nullptr ? manager->getInputPeakLevel() : 0.0f;
    }
    std::uint32_t getInputClipCount() const override
    {
        const auto* manager = halvo::audio::CaptureManager::current();
        return manager != nullptr ? manager->getInputClipCount() : 0;
    }
    std::int32_t getCapturedFrames() const override
    {
        const auto* manager = halvo::audio::CaptureManager::current();
        return manager != nullptr ? manager->getCapturedFrames() : 0;
    }
};

} // namespace

CaptureReadings& CaptureReadings::live()
{
    // Built on the first call and shared by every caller; it has no data members of its own.
    static LiveCaptureReadings readings;
    return readings;
}
