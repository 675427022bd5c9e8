#pragma once
// Topology handlers: each turns the channels of a filter set into the byte block (blob)
// that a device filter slot of one topology takes for one sample rate. Handlers are made
// by name from a fixed registry of four ("FIIR", "FIR", "ZKFIR", "ZKFIR2").
//
// Threading: the registry is immutable and may be read from any thread; a handler is used
// by one thread at a time and keeps nothing between calls besides its callback.

#include "halvoioapi/topology/FilterSource.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace halvo::topology {

/**
 * Progress from 0 to 1 with a text (may be empty); returning true asks the work to stop,
 * and throwing stops it too. May be empty: a handler then reports nothing.
 */
using ProgressCallback = std::function<bool(float progress, const juce::String& text)>;

/** Abstract topology handler; created on the heap by a factory, owned by the caller. */
class ITopology {
public:
    virtual ~ITopology() = default;
    /**
     * Replaces blob with the filter block of all channels of source for sampleRate. A failed
     * result carries a text for the user; the blob is then left as it was. settings may be
     * null (no dump folders, no attenuation cap).
     */
    virtual juce::Result createBlob(IFIRSource& source, const juce::StringPairArray& parameters,
        unsigned int sampleRate, juce::MemoryBlock& blob, const juce::PropertySet* settings)
        = 0;
    /** Tap count the handler would use for a filter of length taps (not called by the program). */
    virtual int getTapCount(const juce::StringPairArray& parameters, unsigned int length) = 0;
    /** Latency the topology adds, in ms. */
    virtual float getLatency(const juce::StringPairArray& parameters, unsigned int sampleRate) = 0;
};

/** Creates a new handler holding (or dropping) the callback; the caller owns it. */
using TopologyFactory = std::function<ITopology*(ProgressCallback)>;

/** One entry of the registry. */
struct TopologyRegistration {
    const char* name;
    TopologyFactory factory;
};

/** The registry entry whose name equals name without regard to ASCII case, else null. No trimming, no prefixes. */
const TopologyRegistration* findTopology(const juce::String& name);

/** A new handler for the named topology (the caller deletes it), or null for an unknown name. */
ITopology* createTopology(const juce::String& name, ProgressCallback callback);

ITopology* createFIIRHandler(ProgressCallback callback);
ITopology* createFIRHandler(ProgressCallback callback);
ITopology* createZKFIRHandler(ProgressCallback callback);
ITopology* createZKFIR2Handler(ProgressCallback callback);

} // namespace halvo::topology
