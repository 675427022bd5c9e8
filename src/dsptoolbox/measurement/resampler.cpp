#include "dsptoolbox/measurement/resampler.h"

#include "dsptoolbox/primitives/htb_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace halvotoolbox {

namespace {

constexpr int kPerCrossing = 4096;
constexpr double kCutoff = 0.4762; // cycles per sample: 0.9524 of Nyquist
constexpr double kBeta = 6.0;
constexpr double kBesselStop = 1e-21;
// Two ulps below the double nearest to pi; the table is built with this value.
constexpr double kTablePi = 3.1415926535897922;
constexpr unsigned kHighQualityCrossings = 71;
constexpr unsigned kLowQualityCrossings = 11;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x)
{
    double sum = 1.0;
    double u = 1.0;
    double k = 1.0;
    do {
        const double v = (x / 2.0) / k;
        k += 1.0;
        u = u * (v * v);
        sum += u;
    } while (u >= kBesselStop * sum);
    return sum;
}

// One wing of the filter, as stored (float). `rows` holds the same values phase-major:
// rows[r * perRow + k] = values[r + 4096 k] (zero past the wing), so that up-conversion,
// which walks the wing in steps of a whole crossing, reads one contiguous row.
struct KaiserTable {
    int wing = 0;
    int perRow = 0;
    std::vector<float> values;
    std::vector<float> rows;
};

std::shared_ptr<const KaiserTable> makeTable(unsigned crossings)
{
    auto table = std::make_shared<KaiserTable>();
    table->wing = static_cast<int>(kPerCrossing * (crossings - 1) / 2);
    table->perRow = (table->wing + kPerCrossing - 1) / kPerCrossing;
    std::vector<double> c(static_cast<std::size_t>(table->wing));
    kaiserLowpassTable(c.data(), table->wing, kCutoff, kBeta, kPerCrossing);
    table->values.assign(c.begin(), c.end());
    table->rows.assign(static_cast<std::size_t>(kPerCrossing) * table->perRow, 0.0f);
    for (int i = 0; i < table->wing; ++i)
        table->rows[static_cast<std::size_t>(i % kPerCrossing) * table->perRow + i / kPerCrossing] = table->values[i];
    return table;
}

// The tables are read-only once built, so every state of one quality shares one.
std::shared_ptr<const KaiserTable> sharedTable(bool highQuality)
{
    if (highQuality) {
        static const std::shared_ptr<const KaiserTable> high = makeTable(kHighQualityCrossings);
        return high;
    }
    static const std::shared_ptr<const KaiserTable> low = makeTable(kLowQualityCrossings);
    return low;
}

bool isAcceptedFactor(double factor)
{
    return factor >= kResamplerMinFactor && factor <= kResamplerMaxFactor; // false for NaN
}

} // namespace

struct ResamplerState {
    std::shared_ptr<const KaiserTable> table;
    float gain = 1.0f;
    unsigned crossings = 0;
    int wing = 0;
    double minFactor = 1.0;
    double maxFactor = 1.0;
    int inSize = 0; // capacity of the history, which has reach more values for the end padding
    std::vector<float> in;
    int inNow = 0;
    int inWrite = 0;
    int reach = 0;
    int outSize = 0;
    std::vector<float> out;
    int outPending = 0;
    double time = 0.0; // position in input samples inside the history
};

void kaiserLowpassTable(double* c, int n, double cutoff, double beta, int perCrossing)
{
    if (c == nullptr || n < 1)
        return;
    c[0] = 2.0 * cutoff;
    for (int i = 1; i < n; ++i) {
        const double t = kTablePi * i / perCrossing;
        c[i] = std::sin(2.0 * t * cutoff) / t;
    }
    const double i0Beta = besselI0(beta);
    for (int i = 1; i < n; ++i) {
        const double r = static_cast<double>(i) / (n - 1);
        const double w = std::max(0.0, 1.0 - r * r);
        c[i] = c[i] * besselI0(beta * std::sqrt(w)) / i0Beta;
    }
}

ResamplerState* resamplerOpen(int highQuality, double minFactor, double maxFactor)
{
    if (!isAcceptedFactor(minFactor) || !isAcceptedFactor(maxFactor) || minFactor > maxFactor)
        return nullptr;
    try {
        auto state = std::make_unique<ResamplerState>();
        state->crossings = highQuality != 0 ? kHighQualityCrossings : kLowQualityCrossings;
        state->gain = 1.0f;
        state->table = sharedTable(highQuality != 0);
        state->wing = state->table->wing;
        state->minFactor = minFactor;
        state->maxFactor = maxFactor;
        for (double f : {minFactor, maxFactor})
            state->reach
                = std::max(state->reach, static_cast<int>((state->crossings + 1) / 2 * std::max(1.0, 1.0 / f) + 10));
        state->inSize = std::max(2 * state->reach + 10, 4096);
        state->in.assign(static_cast<std::size_t>(state->inSize + state->reach), 0.0f);
        state->inNow = state->inWrite = state->reach;
        state->outSize = static_cast<int>(state->inSize * maxFactor + 2.0);
        state->out.assign(static_cast<std::size_t>(state->outSize), 0.0f);
        state->outPending = 0;
        state->time = state->reach;
        return state.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int resamplerFilterWidth(const ResamplerState* state)
{
    return state != nullptr ? state->reach : -1;
}

namespace {

// Moves up to `room` pending values to output and the rest to the front; returns how many moved.
int deliverPending(ResamplerState& s, float* output, int room)
{
    const int n = std::min(s.outPending, room);
    if (n <= 0)
        return 0;
    std::copy(s.out.begin(), s.out.begin() + n, output);
    std::copy(s.out.begin() + n, s.out.begin() + s.outPending, s.out.begin());
    s.outPending -= n;
    return n;
}

// Up-conversion (factor >= 1): the table is walked a whole crossing per input sample, so
// each wing reads one row of the phase-major table. Four output positions are worked on
// together to keep the multiply-adds of eight independent sums in flight; every sum still
// adds its terms in wing order, one float at a time.
// Returns the number produced, or -1 when they would not fit in `capacity`.
int convertUp(
    const KaiserTable& table, const float* x, double& time, double end, double dt, float g, float* y, int capacity)
{
    constexpr int kGroup = 4;
    const int perRow = table.perRow;
    const float* rows = table.rows.data();
    const int wing = table.wing;
    int produced = 0;
    double p = time;
    while (p < end) {
        double pos[kGroup];
        int count = 0;
        for (; count < kGroup && p < end; ++count, p += dt)
            pos[count] = p;
        if (produced + count > capacity)
            return -1;
        const float* left[kGroup];
        const float* right[kGroup];
        const float* xl[kGroup];
        const float* xr[kGroup];
        int nl[kGroup], nr[kGroup];
        int common = std::numeric_limits<int>::max();
        for (int j = 0; j < count; ++j) {
            const int xi = static_cast<int>(pos[j]);
            const double lPhase = pos[j] - std::floor(pos[j]);
            const double rPhase = 1.0 - lPhase;
            // Left wing from (int)(phase*4096) up to the wing's end, walking the input back.
            const int l0 = static_cast<int>(lPhase * kPerCrossing);
            left[j] = rows + static_cast<std::ptrdiff_t>(l0 % kPerCrossing) * perRow + l0 / kPerCrossing;
            nl[j] = (wing - 1 - l0) / kPerCrossing + 1;
            xl[j] = x + xi;
            // Right wing one entry shorter, walking the input forward from the next sample.
            const int r0 = static_cast<int>(rPhase * kPerCrossing);
            right[j] = rows + static_cast<std::ptrdiff_t>(r0 % kPerCrossing) * perRow + r0 / kPerCrossing;
            nr[j] = r0 <= wing - 2 ? (wing - 2 - r0) / kPerCrossing + 1 : 0;
            xr[j] = x + xi + 1;
            common = std::min({common, nl[j], nr[j]});
        }
        float vl[kGroup] = {}, vr[kGroup] = {};
        if (count == kGroup) {
            // Eight running sums in registers; each still adds its terms in wing order.
            float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f, r0 = 0.0f, r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
            const float *hl0 = left[0], *hl1 = left[1], *hl2 = left[2], *hl3 = left[3];
            const float *hr0 = right[0], *hr1 = right[1], *hr2 = right[2], *hr3 = right[3];
            const float *xl0 = xl[0], *xl1 = xl[1], *xl2 = xl[2], *xl3 = xl[3];
            const float *xr0 = xr[0], *xr1 = xr[1], *xr2 = xr[2], *xr3 = xr[3];
            for (int k = 0; k < common; ++k) {
                l0 += hl0[k] * xl0[-k];
                l1 += hl1[k] * xl1[-k];
                l2 += hl2[k] * xl2[-k];
                l3 += hl3[k] * xl3[-k];
                r0 += hr0[k] * xr0[k];
                r1 += hr1[k] * xr1[k];
                r2 += hr2[k] * xr2[k];
                r3 += hr3[k] * xr3[k];
            }
            vl[0] = l0, vl[1] = l1, vl[2] = l2, vl[3] = l3;
            vr[0] = r0, vr[1] = r1, vr[2] = r2, vr[3] = r3;
        } else {
            common = 0;
        }
        for (int j = 0; j < count; ++j) {
            for (int k = common; k < nl[j]; ++k)
                vl[j] += left[j][k] * xl[j][-k];
            for (int k = common; k < nr[j]; ++k)
                vr[j] += right[j][k] * xr[j][k];
            y[produced++] = g * (vl[j] + vr[j]);
        }
    }
    time = p;
    return produced;
}

// Down-conversion (factor < 1): the table is stretched by the factor, d = factor*4096
// entries per input sample, and read at the integer part of the running table position.
int convertDown(const KaiserTable& table, const float* x, double& time, double end, double dt, double d, float g,
    float* y, int capacity)
{
    const float* h = table.values.data();
    const int wing = table.wing;
    int produced = 0;
    double p = time;
    for (; p < end; p += dt) {
        if (produced == capacity)
            return -1;
        const int xi = static_cast<int>(p);
        const double lPhase = p - std::floor(p);
        const double rPhase = 1.0 - lPhase;
        float vl = 0.0f;
        const float* xp = x + xi;
        int index = 0;
        for (double at = lPhase * d; (index = static_cast<int>(at)) < wing; at += d, --xp)
            vl += h[index] * *xp;
        float vr = 0.0f;
        xp = x + xi + 1;
        for (double at = rPhase * d; (index = static_cast<int>(at)) < wing - 1; at += d, ++xp)
            vr += h[index] * *xp;
        y[produced++] = g * (vl + vr);
    }
    time = p;
    return produced;
}

} // namespace

int resamplerProcess(ResamplerState* state, double factor, const float* input, int inputLength, int last,
    int* inputUsed, float* output, int outputCapacity)
{
    if (inputUsed != nullptr)
        *inputUsed = 0;
    if (state == nullptr || inputUsed == nullptr || inputLength < 0 || outputCapacity < 0
        || (inputLength > 0 && input == nullptr) || (outputCapacity > 0 && output == nullptr))
        return -1;
    ResamplerState& s = *state;
    if (!(factor >= s.minFactor && factor <= s.maxFactor))
        return -1;

    int written = deliverPending(s, output, outputCapacity);
    if (s.outPending > 0)
        return written;

    // The stretched filter of a down-conversion has 1/factor times the gain.
    const float g = factor < 1.0 ? static_cast<float>(s.gain * factor) : s.gain;
    const double dt = 1.0 / factor;
    const double d = std::min(static_cast<double>(kPerCrossing), factor * kPerCrossing);
    float* history = s.in.data();
    for (;;) {
        const int take = std::min(s.inSize - s.inWrite, inputLength - *inputUsed);
        std::copy(input + *inputUsed, input + *inputUsed + take, history + s.inWrite);
        *inputUsed += take;
        s.inWrite += take;

        int count = 0;
        if (last != 0 && *inputUsed == inputLength) {
            // No more input: convert up to the last sample, reading zeros past it.
            count = s.inWrite - s.reach;
            std::fill(history + s.inWrite, history + s.inWrite + s.reach, 0.0f);
        } else {
            count = s.inWrite - 2 * s.reach;
        }
        if (count <= 0)
            break;

        const double end = s.time + count;
        const int produced = factor >= 1.0
            ? convertUp(*s.table, history, s.time, end, dt, g, s.out.data(), s.outSize)
            : convertDown(*s.table, history, s.time, end, dt, d, g, s.out.data(), s.outSize);
        if (produced < 0) {
            std::fputs("libresample: Output array overflow!\n", stderr);
            return -1;
        }

        s.time -= count;
        s.inNow += count;
        // Whole samples the position has run past the block go to the read position.
        const int creep = static_cast<int>(s.time) - s.reach;
        if (creep != 0) {
            s.time -= creep;
            s.inNow += creep;
        }
        // Keep reach samples of history before the new position, and whatever follows it.
        const int keepFrom = s.inNow - s.reach;
        std::copy(history + keepFrom, history + s.inWrite, history);
        s.inWrite -= keepFrom;
        s.inNow = s.reach;

        s.outPending = produced;
        written += deliverPending(s, output + written, outputCapacity - written);
        if (s.outPending > 0)
            break;
    }
    return written;
}

void resamplerClose(ResamplerState* state)
{
    delete state;
}

ResamplerState* resamplerClone(const ResamplerState* state)
{
    if (state == nullptr)
        return nullptr;
    try {
        return new ResamplerState(*state);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

struct StateCloser {
    void operator()(ResamplerState* state) const noexcept { resamplerClose(state); }
};

} // namespace

ERR_CODE resampl(float** input, int* length, double factor, float** output, int outputLength)
{
    if (input == nullptr || length == nullptr || output == nullptr || *input == nullptr)
        return RESAMPL_INVALID_INPUT;
    const int n = *length;
    if (n < 100 || !(factor >= 0.01) || !std::isfinite(factor) || outputLength < 1)
        return RESAMPL_INVALID_INPUT;
    const double producedExact = std::ceil(static_cast<double>(n) * factor);
    if (producedExact > static_cast<double>(std::numeric_limits<int>::max() - 1100))
        return RESAMPL_INVALID_INPUT;
    // A factor the converter cannot take fails as its opening would, before the work
    // buffers (sized by the factor) are allocated.
    if (!isAcceptedFactor(factor))
        return RESAMPL_OPEN_MEM_ALLOC_ERR;
    const int produced = static_cast<int>(producedExact);
    const int capacity = produced + 1000;

    HtbBuffer<float> work = htbAllocArray<float>(static_cast<std::int64_t>(n) + 100);
    HtbBuffer<float> converted = htbAllocZeroed<float>(static_cast<std::int64_t>(produced) + 1100);
    if (!work || !converted)
        return RESAMPL_MEM_ALLOC_ERR;
    std::memcpy(work.get(), *input, sizeof(float) * static_cast<std::size_t>(n));
    std::fill(work.get() + n, work.get() + n + 100, 0.0f);
    std::unique_ptr<ResamplerState, StateCloser> state(resamplerOpen(1, factor, factor));
    if (!state)
        return RESAMPL_OPEN_MEM_ALLOC_ERR;

    // Only the n real samples go to the converter; its own end padding supplies the zeros.
    int used = 0;
    int done = 0;
    for (;;) {
        int taken = 0;
        const int got = resamplerProcess(
            state.get(), factor, work.get() + used, n - used, 1, &taken, converted.get() + done, capacity - done);
        used += taken;
        if (got < 0)
            return RESAMPL_OPEN_MEM_ALLOC_ERR; // a failed conversion is never delivered as a result
        done += got;
        if ((got == 0 && used == n) || done == capacity)
            break;
    }

    HtbBuffer<float> fresh;
    float* target = output == input ? nullptr : *output;
    if (target == nullptr) {
        fresh = htbAllocArray<float>(outputLength);
        if (!fresh)
            return RESAMPL_MEM_ALLOC_ERR;
        target = fresh.get();
    }
    const int copied = std::min(produced, outputLength);
    std::memcpy(target, converted.get(), sizeof(float) * static_cast<std::size_t>(copied));
    std::fill(target + copied, target + outputLength, 0.0f);

    if (output == input) {
        htb_free(*input);
        *input = fresh.release();
        *length = outputLength;
    } else if (fresh) {
        *output = fresh.release();
    }
    return OK;
}

} // namespace halvotoolbox
