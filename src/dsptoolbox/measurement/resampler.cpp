#include "dsptoolbox/measurement/resampler.h"

#include "dsptoolbox/primitives/diagnostics.h"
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
    std::vector<float> taps; // down-conversion's rows of gathered table entries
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

constexpr int kGroup = 4;

// The table entries of the wings of up to kGroup output samples, in wing order: the left
// wing walks the input back from the output's sample, the right one forward from the next.
struct GroupWings {
    const float* left[kGroup];
    const float* right[kGroup];
    int nl[kGroup];
    int nr[kGroup];
};

// Writes g * (left + right) for each output of the group. The eight running sums stay in
// registers, and each still adds its terms in wing order, one float at a time, as a
// single output computed alone would.
void sumGroup(int count, const GroupWings& w, const float* const* xl, const float* const* xr, float g, float* y)
{
    int common = std::numeric_limits<int>::max();
    for (int j = 0; j < count; ++j)
        common = std::min({common, w.nl[j], w.nr[j]});
    float vl[kGroup] = {}, vr[kGroup] = {};
    if (count == kGroup) {
        float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f, r0 = 0.0f, r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
        const float *hl0 = w.left[0], *hl1 = w.left[1], *hl2 = w.left[2], *hl3 = w.left[3];
        const float *hr0 = w.right[0], *hr1 = w.right[1], *hr2 = w.right[2], *hr3 = w.right[3];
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
        for (int k = common; k < w.nl[j]; ++k)
            vl[j] += w.left[j][k] * xl[j][-k];
        for (int k = common; k < w.nr[j]; ++k)
            vr[j] += w.right[j][k] * xr[j][k];
        y[j] = g * (vl[j] + vr[j]);
    }
}

// Output samples for the positions time, time + dt, ... below end, kGroup at a time;
// wingsOf(pos, count, wings) supplies the table entries of each group.
// Returns the number produced, or -1 when they would not fit in `capacity`.
template <typename WingsOf>
int convertGroups(
    const float* x, double& time, double end, double dt, float g, float* y, int capacity, WingsOf&& wingsOf)
{
    int produced = 0;
    double p = time;
    while (p < end) {
        double pos[kGroup];
        int count = 0;
        for (; count < kGroup && p < end; ++count, p += dt)
            pos[count] = p;
        if (produced + count > capacity)
            return -1;
        GroupWings wings;
        wingsOf(pos, count, wings);
        const float* xl[kGroup];
        const float* xr[kGroup];
        for (int j = 0; j < count; ++j) {
            xl[j] = x + static_cast<int>(pos[j]);
            xr[j] = xl[j] + 1;
        }
        sumGroup(count, wings, xl, xr, g, y + produced);
        produced += count;
    }
    time = p;
    return produced;
}

// Up-conversion (factor >= 1): the table is walked a whole crossing per input sample, so
// each wing reads one row of the phase-major table.
int convertUp(
    const KaiserTable& table, const float* x, double& time, double end, double dt, float g, float* y, int capacity)
{
    const int perRow = table.perRow;
    const float* rows = table.rows.data();
    const int wing = table.wing;
    return convertGroups(x, time, end, dt, g, y, capacity, [&](const double* pos, int count, GroupWings& w) {
        for (int j = 0; j < count; ++j) {
            const double lPhase = pos[j] - std::floor(pos[j]);
            const double rPhase = 1.0 - lPhase;
            // Left wing from (int)(phase*4096) up to the wing's end.
            const int l0 = static_cast<int>(lPhase * kPerCrossing);
            w.left[j] = rows + static_cast<std::ptrdiff_t>(l0 % kPerCrossing) * perRow + l0 / kPerCrossing;
            w.nl[j] = (wing - 1 - l0) / kPerCrossing + 1;
            // Right wing one entry shorter.
            const int r0 = static_cast<int>(rPhase * kPerCrossing);
            w.right[j] = rows + static_cast<std::ptrdiff_t>(r0 % kPerCrossing) * perRow + r0 / kPerCrossing;
            w.nr[j] = r0 <= wing - 2 ? (wing - 2 - r0) / kPerCrossing + 1 : 0;
        }
    });
}

// Table entries of a stretched wing in wing order: the integer parts of start, start + d,
// ... below limit (the running position is summed, as the stretched walk defines it).
int gatherWing(const float* h, double start, double d, int limit, float* c)
{
    int n = 0;
    int index = 0;
    for (double at = start; (index = static_cast<int>(at)) < limit; at += d)
        c[n++] = h[index];
    return n;
}

// Down-conversion (factor < 1): the table is stretched by the factor, d = factor*4096
// entries per input sample, and read at the integer part of the running table position.
// The entries of both wings depend on the output's phase alone; they are gathered into
// contiguous rows, and the rows of the last few phases are kept: the outputs of a simple
// ratio repeat a few phases (every output of 96 -> 48 kHz has phase 0), so most outputs
// only multiply and add. `taps` is the state's scratch for those rows.
int convertDown(const KaiserTable& table, const float* x, double& time, double end, double dt, double d, float g,
    float* y, int capacity, std::vector<float>& taps)
{
    constexpr int kSlots = 2 * kGroup; // a group pins at most kGroup of them
    const float* h = table.values.data();
    const int wing = table.wing;
    const int maxTaps = static_cast<int>(wing / d) + 2;
    if (taps.size() < static_cast<std::size_t>(2 * kSlots * maxTaps))
        taps.resize(static_cast<std::size_t>(2 * kSlots * maxTaps));
    struct Slot {
        double phase = -1.0; // none
        int nl = 0, nr = 0;
        const float *left = nullptr, *right = nullptr;
    } slots[kSlots];
    int nextSlot = 0;

    return convertGroups(x, time, end, dt, g, y, capacity, [&](const double* pos, int count, GroupWings& w) {
        bool pinned[kSlots] = {};
        for (int j = 0; j < count; ++j) {
            const double lPhase = pos[j] - std::floor(pos[j]);
            int s = 0;
            while (s < kSlots && slots[s].phase != lPhase)
                ++s;
            if (s == kSlots) {
                while (pinned[nextSlot])
                    nextSlot = (nextSlot + 1) % kSlots;
                s = nextSlot;
                nextSlot = (nextSlot + 1) % kSlots;
                float* row = taps.data() + static_cast<std::ptrdiff_t>(2 * s) * maxTaps;
                slots[s].phase = lPhase;
                slots[s].nl = gatherWing(h, lPhase * d, d, wing, row);
                slots[s].nr = gatherWing(h, (1.0 - lPhase) * d, d, wing - 1, row + maxTaps);
                slots[s].left = row;
                slots[s].right = row + maxTaps;
            }
            pinned[s] = true;
            w.left[j] = slots[s].left;
            w.nl[j] = slots[s].nl;
            w.right[j] = slots[s].right;
            w.nr[j] = slots[s].nr;
        }
    });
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
            : convertDown(*s.table, history, s.time, end, dt, d, g, s.out.data(), s.outSize, s.taps);
        if (produced < 0) {
            diagnostic("libresample: Output array overflow!");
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

    std::unique_ptr<ResamplerState, StateCloser> state(resamplerOpen(1, factor, factor));
    if (!state)
        return RESAMPL_OPEN_MEM_ALLOC_ERR;
    HtbBuffer<float> fresh;
    float* target = output == input ? nullptr : *output;
    if (target == nullptr) {
        fresh = htbAllocArray<float>(outputLength);
        if (!fresh)
            return RESAMPL_MEM_ALLOC_ERR;
        target = fresh.get();
    }

    // The converter reads the caller's samples and writes straight into the result: it
    // takes its input a history buffer at a time whatever the call offers, so handing it
    // everything at once converts exactly as block-wise feeding of that size would, without
    // a copy of the input or of the whole output. Only the n real samples go in; the
    // converter's own end padding supplies the zeros. Output past `want` would be cut, so
    // the conversion stops there.
    const int want = std::min(produced, outputLength);
    int used = 0;
    int done = 0;
    while (done < want) {
        int taken = 0;
        const int got
            = resamplerProcess(state.get(), factor, *input + used, n - used, 1, &taken, target + done, want - done);
        used += taken;
        if (got < 0)
            return RESAMPL_OPEN_MEM_ALLOC_ERR; // a failed conversion is never delivered as a result
        done += got;
        if (got == 0 && used == n)
            break;
    }
    std::fill(target + done, target + outputLength, 0.0f);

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
