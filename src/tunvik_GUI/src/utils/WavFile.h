#pragma once
// Our own reader of RIFF WAVE files from outside (replacement recordings, dumps). The
// framework's WAV reader allocates whatever a chunk header claims (4 GB from a 54-byte
// file) and loads enumerations from unchecked header bits, so it is not used on such
// files. This reader walks the chunks within the bytes present and takes only the format
// and the sample data.
//
// Threading: pure functions; any thread.

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

namespace halvo {

/**
 * Reads the first channel of a RIFF WAVE file (chunks word-aligned; "fmt " before or after
 * other chunks; the first "data" chunk) into vector (its block from htb_alloc, the old one
 * freed). Formats: integer PCM of 8 (unsigned), 16, 24 or 32 bits, each sample as its
 * value aligned to 32 bits times 2^-31 (16-bit v gives v / 32768); IEEE float of 32 or 64
 * bits as it is; WAVE_FORMAT_EXTENSIBLE with either as its sub-format (the channel mask is
 * not read). False, with the vector unchanged and error saying why, for any other file, a
 * chunk that runs past the end of the stream, more than 2^31 - 1 frames, or no memory.
 * The stream must know its length.
 */
bool readWavFirstChannel(juce::InputStream& stream, halvotoolbox::Vector<float>& vector, juce::String& error);

} // namespace halvo
