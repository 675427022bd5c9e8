#pragma once
// The filter file: the exchange format of a finished filter set. For every channel with
// filters it carries the name and output number, the gain and delay corrections, a
// crossover estimate and the coefficient sets at every filter sample rate of the project
// (or, in measurement mode, the measured impulse responses). The export builds the XML
// tree; callers turn it into text (filterFileText) and save it or hand it to a device.
//
// Threading: any thread; the export holds the document's lock while it reads.

#include "model/HalvoDocument.h"

#include "dsptoolbox/primitives/Vector.h"
#include "dsptoolbox/runtime/fiir.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace halvo {

/**
 * The filter file of the document as a new tree (root named by the feature
 * "3a227709aa65b0fe", default "Halvo"). topology "FIIR" or "FIR" (exact case) selects the
 * coefficient form; any other name writes the channels without coefficients.
 * includeMeasurement false is filter mode, true measurement mode (the impulse responses of
 * measurement 0 in binary form). channelNumberBase -1 numbers the channels from their
 * outputs (output + 1); another value numbers them from that base. creationDate and
 * creationTime are the document's filter creation stamp; an empty date stamps the current
 * local date and time. Null only in measurement mode without a measurement 0. Reads the
 * document only; adds nothing to it.
 */
std::unique_ptr<juce::XmlElement> exportFilterFile(HalvoDocument& document, const juce::String& topology,
    bool includeMeasurement, std::int32_t channelNumberBase, const juce::String& creationDate,
    const juce::String& creationTime);

/** Fills a "Coefficients" element in the FIR form: Topology, Fs, MinPhase and the taps. */
void addFirCoefficients(
    juce::XmlElement& element, const halvotoolbox::Vector<float>& taps, std::uint32_t fs, bool minPhase);

/** Fills a "Coefficients" element with samples as Base64 little-endian floats (measurement mode). */
void addBinaryFirCoefficients(juce::XmlElement& element, const halvotoolbox::Vector<float>& samples, std::uint32_t fs);

/**
 * Fills a "Coefficients" element in the FIIR form: the "Extra" text (the FIR's gain and
 * delay at a quarter of the rate, or "SubSampled=n;" when the filter was designed at 88200
 * or 96000 for the higher rate fs; empty when the estimate fails), the FIR taps and the IIR
 * sections.
 */
void addFiirCoefficients(juce::XmlElement& element, const halvotoolbox::Fiir& filter, std::uint32_t fs, bool minPhase,
    std::uint32_t designRate);

/** "[" + each value with nine significant digits and a blank after it + "]"; "[]" when empty. */
juce::String formatNumberList(const float* values, std::int32_t count);

/** The tree as filter-file text: XML declaration (UTF-8), no DTD, lines wrapped at 60, CR LF line ends. */
juce::String filterFileText(const juce::XmlElement& root);

} // namespace halvo
