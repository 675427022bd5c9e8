#pragma once
// Spectrum export files: the spectra of all channels as XML, each a list of levels in dB
// over a list of abscissae (frequencies in Hz), written as text number lists. The reader
// also accepts the binary form (Base64 of 32-bit IEEE floats, little- or big-endian). A
// file is parsed with halvo::readUntrustedXmlFile (utils/UntrustedXml.h), never with the
// framework's parser, and its root handed to SpectrumXML::readFromXml.
//
// Threading: plain values; the exporting page uses them on the message thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

/** One spectrum of the file. */
struct SingleSpectrum {
    std::vector<float> freqVectHz; // abscissa of each point
    std::vector<float> dBSpectrum; // level of each point, dB
    std::int32_t nbrOfPoints = 0; // as stated in the file; the writer writes the list lengths' values
    std::int32_t type = -1; // kind of spectrum; the exporting page leaves it at -1
    bool isLogFreqScale = false;
    bool isBinaryData = false;
    bool isBigEndian = false;

    /** A new "SingleSpectrum" element (owned by the caller) with the two lists as text number lists. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /**
     * Reads the attributes (absent ones give 0/false) and both lists, each sized to
     * "nbrOfPoints". False, with the lists unspecified, when "dBSpectrum" or "freqVectHz"
     * is missing, or when "nbrOfPoints" is negative or more than either list holds.
     */
    bool readFromXml(const juce::XmlElement& element);
};

/** A whole spectrum file. */
struct SpectrumXML {
    juce::String CreationDate; // "%Y-%m-%d" from the exporting page
    juce::String FileName; // name of the exported file
    std::int32_t SpectrumCount = 0; // as stated; the writer writes the stored value
    std::vector<SingleSpectrum> spectra;

    /** The root element "Halvo" with everything below it; owned by the caller. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /**
     * Reads the header of the first "SpectrumXML" child of root and, unless headerOnly,
     * every "SingleSpectrum" of its "Spectra". False when "SpectrumXML" is missing, when
     * "Spectra" is missing (not asked for with headerOnly) or when a spectrum fails; the
     * spectra list is then empty.
     */
    bool readFromXml(const juce::XmlElement& root, bool headerOnly);

    /** The spectrum at index, for filling; index must lie within the list. */
    SingleSpectrum& getSpectrum(std::size_t index) { return spectra.at(index); }

    /** Count 0, both texts empty, no spectra. */
    void clear();
};

namespace halvo {

/**
 * Text form: "[" + the values with nine significant digits (C-locale "%.9g") separated by
 * single blanks + "]", the empty text for no values. Binary form: Base64 of the values as
 * little-endian 32-bit floats.
 */
juce::String encodeFloatList(const float* values, std::size_t count, bool binary);

/**
 * Fills count values of destination from text. Text form: leading "[" dropped, pieces
 * split at every blank and semicolon, value i the leading decimal number of piece i (0
 * when it has none or does not exist). Binary form: at most count*4 Base64-decoded bytes
 * (characters outside the alphabet skipped), each value's bytes reversed when bigEndian;
 * values beyond the decoded bytes are 0.
 */
void decodeFloatList(float* destination, std::size_t count, const juce::String& text, bool binary, bool bigEndian);

/**
 * How many values the text holds: the decoded bytes / 4 in binary form; in text form the
 * number of pieces, not counting a last piece that holds only the closing "]".
 */
std::size_t countFloatListValues(const juce::String& text, bool binary);

} // namespace halvo
