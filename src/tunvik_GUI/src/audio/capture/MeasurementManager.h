#pragma once
// The entry point of the measurement road: checks that project, device and recording input
// fit together, fetches a device's own stimulus description, switches the device's
// correction filtering off and queues one measurement job on a pool of its own. Every report
// of the job and of the processing chain reaches the registered listeners on the message
// thread (MeasurementEventRelay).

#include "dsp/MeasurementEventRelay.h"
#include "utils/Singleton.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace halvo::audio {

/**
 * Process-wide (Halvo::Singleton). One measurement at a time: a start while a job is queued
 * or running is refused.
 *
 * Threading: startMeasurementSequence, stopMeasurement and the listener list on the message
 * thread; the MeasurementsListenerAsync operations from any thread. One lock serialises
 * starting and stopping; the boxes of a refused start are shown under it.
 */
class MeasurementManager : public Halvo::Singleton<MeasurementManager>,
                           public MeasurementEventRelay,
                           public juce::ThreadPool {
public:
    MeasurementManager();
    /** Removes every job (interrupting a running one, waiting up to 5 s) and stops the pool. */
    ~MeasurementManager() override;

    /** Queues a measurement to be stored under measurementId; false (with a box for most causes) when refused. */
    bool startMeasurementSequence(std::uint32_t measurementId);
    /** Tells a running job to end and waits up to 5 s for it; nothing when idle. */
    void stopMeasurement();
    bool isBusy() const { return const_cast<MeasurementManager*>(this)->getNumJobs() > 0; }

private:
    juce::CriticalSection lock;
};

} // namespace halvo::audio
