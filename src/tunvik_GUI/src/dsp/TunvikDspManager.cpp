/*
 * Keeps the manager's listeners and shows its error messages; the job chains are defined
 * elsewhere.
 */
#include "dsp/TunvikDspManager.h"

#include <utility>

TunvikDspManager::TunvikDspManager() = default;

TunvikDspManager::~TunvikDspManager()
{
    // The manager may die off the message thread at shutdown: stop delivery before the members go.
    stopReceiving();
}

void TunvikDspManager::addChannelDataListener(boost::function<void()> listener)
{
    const juce::ScopedLock sl(lock);
    channelDataListeners.push_back(std::move(listener));
}

void TunvikDspManager::notifyChannelDataListeners()
{
    const juce::ScopedLock sl(lock);
    // Listeners must not add others from here: the lock is re-entrant, so the vector could grow
    // under this loop.
    for (const auto& listener : channelDataListeners)
        if (listener)
            listener();
}

void TunvikDspManager::setMeasurementListener(MeasurementsListenerAsync* listener)
{
    measurementListener.store(listener);
}

MeasurementsListenerAsync* TunvikDspManager::getMeasurementListener() const
{
    // Loaded once, so the null test and the result concern the same pointer.
    auto* listener = measurementListener.load();
    return listener != nullptr ? listener : &dummyAsyncListener;
}

juce::String TunvikDspManager::formatJobErrors(const JobResults& results)
{
    // Without the leading :: this would call itself endlessly.
    return ::formatJobErrors(results);
}

void TunvikDspManager::handleErrorMessage(const ErrorMessage& message)
{
    showErrorMessage(message);
}
