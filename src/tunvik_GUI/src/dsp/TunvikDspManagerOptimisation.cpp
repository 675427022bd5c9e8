// The filter optimisation chain of the DSP manager: the manager's entry points hand over to one
// OptimisationChain whose host is the manager itself.

#include "dsp/ErrorMessage.h"
#include "dsp/IDeviceCapabilities.h"
#include "dsp/OptimisationChain.h"
#include "dsp/TunvikDspManager.h"
#include "dsp/jobs/TimeCorrFilterDesignJob.h"
#include "model/HalvoFileManager.h"

namespace {

/** The manager as the chain's host. */
class ManagerHost final : public halvo::IOptimisationHost {
public:
    // Asks the file manager on each call instead of keeping a document, so the chain gets the one
    // that is current at that moment.
    halvo::HalvoDocument::Ptr getCurrentDocument() override
    {
        return halvo::HalvoFileManager::getInstance()->getDocument();
    }

    // The chain expects a reference, so a manager without a listener is covered by the shared
    // dummy.
    MeasurementsListenerAsync& getMeasurementListener() override
    {
        auto* listener = TunvikDspManager::getInstance()->getMeasurementListener();
        return listener != nullptr ? *listener : static_cast<MeasurementsListenerAsync&>(dummyAsyncListener);
    }

    // Returns a newly allocated job to which the host keeps no pointer.
    DspJobBase* createTimeCorrFilterDesignJob(
        std::uint64_t groupId, halvo::HalvoDocument::Ptr document, std::uint32_t channel) override
    {
        return new TimeCorrFilterDesignJob(groupId, std::move(document), channel);
    }

    void postErrorMessage(const juce::String& title, const juce::String& text) override
    {
        TunvikDspManager::getInstance()->postMessage(new ErrorMessage(title, text));
    }

    bool currentDeviceHasFilterSlots() override { return halvo::deviceCapabilities()->currentDeviceHasFilterSlots(); }

    void optimisationDone() override
    {
        // Bound by reference, so the callback set at this moment runs; an empty one is skipped.
        if (auto& done = TunvikDspManager::getInstance()->onOptimizationDone)
            done();
    }
};

// Both statics are built on the first call, and the language makes that safe across threads. The
// host must be declared first: the chain is constructed with a reference to it, and statics are
// destroyed in reverse order, so the host outlives the chain. The entry points below share this
// one instance and therefore its state.
halvo::OptimisationChain& chain()
{
    static ManagerHost host;
    static halvo::OptimisationChain instance(host);
    return instance;
}

} // namespace

bool TunvikDspManager::startOptimization(DspJobBase* followUpJob)
{
    return chain().startOptimization(followUpJob);
}

bool TunvikDspManager::startTimeCorrFilterDesign(DspJobBase* followUpJob)
{
    return chain().startTimeCorrFilterDesign(followUpJob);
}

bool TunvikDspManager::startTimeCorrFinalization(bool continueWithMagnitudeDesign, DspJobBase* followUpJob)
{
    return chain().startTimeCorrFinalization(continueWithMagnitudeDesign, followUpJob);
}

bool TunvikDspManager::startMagnCorrFilterDesign(DspJobBase* followUpJob)
{
    return chain().startMagnCorrFilterDesign(followUpJob);
}
