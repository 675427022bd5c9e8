#pragma once
// The automatic target of every channel group from the channels' average spectra.

#include "dsp/jobs/DspJobBase.h"
#include "model/ChannelGroupMap.h"
#include "model/HalvoDocument.h"

#include <cstdint>

/**
 * For every channel group of the data proxy (ascending group id, empty groups skipped) one
 * createAutoTarget call; every channel of a group gets the target computed for the group's
 * first channel. Stops at the first failing group (earlier groups' targets stay). A group
 * naming a channel outside the document or without channel data fails with
 * CREATEAUTOTARGET_INVALID_INPUT.
 *
 * Threading: one pool thread, alone in its group; writes targets through the document's lock.
 */
class AutoTargetJob : public DspJob<AutoTargetJob> {
public:
    AutoTargetJob(std::uint64_t groupId, halvo::HalvoDocument::Ptr document);

    halvotoolbox::ERR_CODE run() override;

    /** Jobs this accounts for in its group: 1. */
    static std::int32_t getNumberOfJobs(std::uint32_t channels, std::uint32_t designRates);

    /** run() for the given groups (run() passes a copy of the data proxy's groups). */
    halvotoolbox::ERR_CODE runForGroups(const ChannelGroupMap& groups);

private:
    halvo::HalvoDocument::Ptr document;
};
