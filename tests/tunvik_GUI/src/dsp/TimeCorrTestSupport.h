#pragma once
// Test-side writer of time-correction replies (the service's side of the exchange).

#include "dsp/jobs/TimeCorrPayload.h"

#include <juce_core/juce_core.h>

#include <string>

namespace timecorrtest {

/** The three header lines of an archive of library version 13. */
inline constexpr const char* replyHeader
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
      "<!DOCTYPE boost_serialization>\n"
      "<boost_serialization signature=\"serialization::archive\" version=\"13\">\n";

/** text as a zlib stream at level 9. */
juce::MemoryBlock compress(const std::string& text);

/** The reply archive of records, compressed, as framework base-64 text. */
juce::String encodeReply(const halvo::timecorr::OutputRecords& records);

} // namespace timecorrtest
