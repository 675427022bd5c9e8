#pragma once
// Debug dumps for diagnosis: float vectors as text files with one number per line, and
// recordings as 16-bit mono WAV files, in the audio-dump folder ("Wav" of the application
// folders). The callers decide by the settings "DataDump" and "WavDump" whether to dump;
// these functions always write. The same folder supplies WAV files that can replace a
// recording.
//
// Threading: any thread; no shared state. Two writers of the same name at once are not
// coordinated (callers use distinct names).

#include "dsptoolbox/primitives/Vector.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/**
 * Writes count values to "<name>.txt" in the dump folder (an extension of name is
 * replaced): each value with six significant digits and "." as the decimal point (0.5,
 * -0.000123457, 1e-07) followed by CR LF. The file is replaced as a whole through a
 * temporary file; a folder or file that cannot be written yields no dump, silently.
 */
void dumpSamplesToTextFile(const juce::String& name, const float* values, std::uint32_t count);

/** dumpSamplesToTextFile with the vector's samples. */
void dumpVectorToTextFile(const juce::String& name, const halvotoolbox::Vector<float>& vector);

/**
 * Writes count samples to "<name>.wav" in the dump folder: RIFF WAVE, PCM, one channel,
 * 16 bits at sampleRate, no metadata; each sample scaled to the full integer range with
 * rounding, clipped at -1 and 1. Replaced as a whole; failures yield no dump, silently.
 */
void writeWavToWavFolder(const juce::String& name, const float* samples, std::uint32_t count, std::uint32_t sampleRate);

/**
 * Reads the first channel of "<name>.wav" in the dump folder into vector with our own WAV
 * reader (halvo::readWavFirstChannel: integer formats as the sample aligned to 32 bits
 * times 2^-31, so 16-bit v gives v / 32768; float formats as they are). False, with the
 * vector unchanged and the reason logged, when the file is missing or is not a WAV file
 * that reader takes (a chunk running past the end of the file, more than 2^31 - 1
 * frames, no memory).
 */
bool readWavFromWavFolder(const juce::String& name, halvotoolbox::Vector<float>& vector);
