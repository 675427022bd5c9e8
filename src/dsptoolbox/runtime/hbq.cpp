/*
 * Filters blocks of samples through second-order sections created on the heap. Forward and reverse
 * processing both go through run, which loads the section's state into locals, calls step for each
 * sample, then stores the state back and flips the offset's sign. The coefficient setters and the
 * two designers leave the state alone, so a section can be retuned between blocks while its tail
 * carries on.
 */
#include "dsptoolbox/runtime/hbq.h"

#include "dsptoolbox/primitives/object_alloc.h"

#include <cmath>

namespace halvotoolbox {

struct Hbq {
    float a1;
    float a2;
    float b0;
    float b1;
    float b2;
    float w1; // internal value of the previous sample
    float w2; // internal value of the sample before that
    float offset;
};

namespace {

// Far above the smallest normal float (about 1.2e-38), yet lost in rounding beside audible
// samples: 0.5 + 1e-20 is still 0.5.
constexpr float initialOffset = 1e-20f;

// One direct-form-II step; the bracketing fixes the rounding of every caller.
inline float step(const Hbq& s, float x, float& w1, float& w2, float offset)
{
    const float w = ((x - w1 * s.a1) - w2 * s.a2) + offset;
    const float y = (w2 * s.b2 + w1 * s.b1) + w * s.b0;
    // The older value must take w1 before w1 is overwritten, or both delays would hold the same
    // sample.
    w2 = w1;
    w1 = w;
    return y;
}

// Walks count samples from data in direction dir (+1 or -1), four per loop round with
// the state kept in registers.
void run(Hbq* s, float* data, std::uint32_t count, std::ptrdiff_t dir)
{
    float w1 = s->w1;
    float w2 = s->w2;
    const float offset = s->offset;
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // With dir -1 and count 6 this loop covers offsets 0 to -3 and the tail loop covers -4 and
        // -5.
        float* p = data + dir * static_cast<std::ptrdiff_t>(i);
        p[0] = step(*s, p[0], w1, w2, offset);
        p[dir] = step(*s, p[dir], w1, w2, offset);
        p[2 * dir] = step(*s, p[2 * dir], w1, w2, offset);
        p[3 * dir] = step(*s, p[3 * dir], w1, w2, offset);
    }
    for (; i < count; ++i) {
        float* p = data + dir * static_cast<std::ptrdiff_t>(i);
        *p = step(*s, *p, w1, w2, offset);
    }
    s->w1 = w1;
    s->w2 = w2;
    // Alternating the sign from block to block keeps the offset from adding up as a one-sided DC
    // level.
    s->offset = -offset;
}

struct Design {
    float cosW0;
    float alpha;
    float g;
};

// Needs a non-zero rate and q. Example: 48000 Hz, corner 12000 Hz, q 0.5 give w0 = pi/2, cosW0
// about 0, alpha 1 and g 0.5; the low-pass then gets b0, b1, b2 = 0.25, 0.5, 0.25, which is gain 1
// at DC.
Design designCommon(float sampleRateHz, float cornerHz, float q)
{
    constexpr float pi = 3.1415927f;
    const float w0 = (2.0f * cornerHz) * pi / sampleRateHz;
    const float alpha = std::sin(w0) / (2.0f * q);
    return {std::cos(w0), alpha, 1.0f / (1.0f + alpha)};
}

} // namespace

bool hbq_init(Hbq** out, float b0, float b1, float b2, float a1, float a2)
{
    auto* s = static_cast<Hbq*>(halvotoolbox::detail::objectAlloc(sizeof(Hbq)));
    if (s == nullptr)
        return false;
    *s = Hbq {a1, a2, b0, b1, b2, 0.0f, 0.0f, initialOffset};
    *out = s;
    return true;
}

bool hbq_initUnity(Hbq** out)
{
    return hbq_init(out, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

void hbq_free(Hbq* section)
{
    halvotoolbox::detail::objectFree(section);
}

void hbq_setCoefficients(Hbq* section, float b0, float b1, float b2, float a1, float a2)
{
    section->b0 = b0;
    section->b1 = b1;
    section->b2 = b2;
    section->a1 = a1;
    section->a2 = a2;
}

void hbq_setNormalizedCoefficients(Hbq* section, float b0, float b1, float b2, float a0, float a1, float a2)
{
    // a0 must not be zero, since its reciprocal scales all five coefficients.
    const float g = 1.0f / a0;
    hbq_setCoefficients(section, b0 * g, b1 * g, b2 * g, a1 * g, a2 * g);
}

void hbq_designHighPass(Hbq* section, float sampleRateHz, float cornerHz, float q)
{
    const Design d = designCommon(sampleRateHz, cornerHz, q);
    const float b0 = (1.0f + d.cosW0) * 0.5f * d.g;
    hbq_setCoefficients(section, b0, -(1.0f + d.cosW0) * d.g, b0, -2.0f * d.cosW0 * d.g, (1.0f - d.alpha) * d.g);
}

void hbq_designLowPass(Hbq* section, float sampleRateHz, float cornerHz, float q)
{
    const Design d = designCommon(sampleRateHz, cornerHz, q);
    const float b0 = (1.0f - d.cosW0) * 0.5f * d.g;
    hbq_setCoefficients(section, b0, (1.0f - d.cosW0) * d.g, b0, -2.0f * d.cosW0 * d.g, (1.0f - d.alpha) * d.g);
}

void hbq_process(Hbq* section, float* data, std::uint32_t count)
{
    run(section, data, count, 1);
}

void hbq_processReverse(Hbq* section, float* data, std::uint32_t count)
{
    // The start is the last sample; the test for 0 keeps the unsigned count - 1 from wrapping to a
    // huge index.
    run(section, count == 0 ? data : data + (count - 1), count, -1);
}

void hbq_reset(Hbq* section)
{
    section->w1 = 0.0f;
    section->w2 = 0.0f;
}

} // namespace halvotoolbox
