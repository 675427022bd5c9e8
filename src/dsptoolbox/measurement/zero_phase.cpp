/*
 * Runs one biquad section over the data forwards and then backwards, so that the phase shifts of
 * the two passes cancel; the section is owned by a handle that frees it on return.
 */
#include "dsptoolbox/measurement/zero_phase.h"

namespace halvotoolbox {

HbqSection makeUnitySection()
{
    Hbq* section = nullptr;
    if (!hbq_initUnity(&section))
        return nullptr;
    return HbqSection(section);
}

bool filterZeroPhase(float* data, std::int32_t count, std::int32_t sampleRate, float cornerHz, bool highPass)
{
    HbqSection section = makeUnitySection();
    if (!section)
        return false;
    if (highPass)
        hbq_designHighPass(section.get(), static_cast<float>(sampleRate), cornerHz, 0.7f);
    else
        hbq_designLowPass(section.get(), static_cast<float>(sampleRate), cornerHz, 0.7f);
    hbq_process(section.get(), data, static_cast<std::uint32_t>(count));
    // Keeps the forward pass's filter state out of the backward pass.
    hbq_reset(section.get());
    hbq_processReverse(section.get(), data, static_cast<std::uint32_t>(count));
    return true;
}

} // namespace halvotoolbox
