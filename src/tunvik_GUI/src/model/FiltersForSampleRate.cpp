/*
 * Replaces and releases the FIIR references of one rate record.
 */
#include "model/FiltersForSampleRate.h"

#include <utility>

using namespace halvotoolbox;

namespace halvo {

namespace {

void replaceFiir(Fiir*& held, Fiir* filter)
{
    // Setting the held pointer again must not release it, or the record would keep a filter it no
    // longer owns.
    if (held == filter)
        return;
    if (Fiir* old = std::exchange(held, filter); old != nullptr)
        fiir_release(old);
}

} // namespace

FiltersForSampleRate::~FiltersForSampleRate()
{
    replaceFiir(mixedPhaseFIIR, nullptr);
    replaceFiir(minPhaseFIIR, nullptr);
}

void FiltersForSampleRate::replaceMixedPhaseFiir(Fiir* filter)
{
    replaceFiir(mixedPhaseFIIR, filter);
}

void FiltersForSampleRate::replaceMinPhaseFiir(Fiir* filter)
{
    replaceFiir(minPhaseFIIR, filter);
}

} // namespace halvo
