#pragma once
// How measurement progress travels: workers call a MeasurementsListenerAsync (any thread),
// the measurement side turns each call into a message, and on the message thread every
// registered MeasurementsListener hears it.

#include "model/MultiChannelMeasurement.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * Measurement events, callable from any thread and concurrently; an implementation only
 * records or posts and returns at once. A measurement argument is the callee's own reference,
 * released when the call returns unless the callee keeps it.
 */
class MeasurementsListenerAsync {
public:
    virtual ~MeasurementsListenerAsync() = default;
    /** The stimulus has begun on a system channel. */
    virtual void stimulusStarted(std::int32_t channel) = 0;
    /** The stimulus of the current channel has ended. */
    virtual void stimulusStopped() = 0;
    /** Playback and recording have started. */
    virtual void measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    /** The measurement ended without a clean result (stopped, failed, or completed with a warning). */
    virtual void measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    /** The recording is complete (or the measurement gave up before recording). */
    virtual void measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    /** Processing of the measurement has ended; failed when it ended with errors or never ran. */
    virtual void processingCompleted(std::uint32_t measurementId, bool failed) = 0;
    /** A line for the measurement log. */
    virtual void logEntry(const juce::String& text) = 0;
};

/** The message-thread twin of MeasurementsListenerAsync; its operations run on the message thread only. */
class MeasurementsListener {
public:
    virtual ~MeasurementsListener() = default;
    virtual void stimulusStarted(std::int32_t channel) = 0;
    virtual void stimulusStopped() = 0;
    virtual void measurementStarted(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    virtual void measurementStopped(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    virtual void measurementFinished(halvo::MultiChannelMeasurement::Ptr measurement, std::uint32_t measurementId) = 0;
    virtual void processingCompleted(std::uint32_t measurementId, bool failed) = 0;
    virtual void logEntry(const juce::String& text) = 0;
};

/** Stands in where nobody listens: every call does nothing (measurement references are released). */
class DummyAsyncListener final : public MeasurementsListenerAsync {
public:
    constexpr DummyAsyncListener() = default;
    void stimulusStarted(std::int32_t) override { }
    void stimulusStopped() override { }
    void measurementStarted(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementStopped(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void measurementFinished(halvo::MultiChannelMeasurement::Ptr, std::uint32_t) override { }
    void processingCompleted(std::uint32_t, bool) override { }
    void logEntry(const juce::String&) override { }
};

/** The process's one no-op listener, constant-initialised, alive until exit. */
extern constinit DummyAsyncListener dummyAsyncListener;
