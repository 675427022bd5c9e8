#pragma once
// Second-order filtering helpers shared by the measurement routines: an owning handle for
// biquad sections and a zero-phase (forwards, then backwards) pass of one section.

#include "dsptoolbox/runtime/hbq.h"

#include <cstdint>
#include <memory>

namespace halvotoolbox {

struct HbqDeleter {
    void operator()(Hbq* section) const noexcept { hbq_free(section); }
};

/** A biquad section released with hbq_free when the handle goes. */
using HbqSection = std::unique_ptr<Hbq, HbqDeleter>;

/** A pass-through section, or an empty handle when memory is short. */
HbqSection makeUnitySection();

/**
 * Filters count samples in place with a second-order high-pass (or low-pass) at cornerHz,
 * Q 0.7, forwards and then backwards (zero phase, the magnitude applied twice). False,
 * with the data unchanged, when the section cannot be made.
 */
bool filterZeroPhase(float* data, std::int32_t count, std::int32_t sampleRate, float cornerHz, bool highPass);

} // namespace halvotoolbox
