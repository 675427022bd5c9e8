/*
 * Turns a document into the XML tree of a filter file, and that tree into text. exportFilterFile
 * holds the document's lock, writes the general attributes and adds a Channel element for each
 * channel with an entry in the document's filter map. In filter mode addCoefficientSets walks the
 * project's rates, asks designRateFor which design belongs to a rate and passes it to the FIR or
 * FIIR writer. In measurement mode the impulse response goes to the binary writer instead.
 * HalvoDocument::exportFilterFile is the entry that adds the stored creation stamp.
 */
#include "model/FilterFileExport.h"

#include "utils/EditionConstants.h"
#include "utils/FeatureHolder.h"
#include "utils/NumberText.h"
#include "utils/XmlNamespace.h"

#include "dsptoolbox/design/filter_estimate.h"
#include "dsptoolbox/measurement/spectra.h"
#include "dsptoolbox/primitives/htb_alloc.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

using namespace halvotoolbox;

namespace halvo {
namespace {

// Upper limit for a design rate when no usable SubSampling value is known: 192000 is halved to
// 96000, 176400 to 88200.
constexpr std::uint32_t highestDesignRate = 96000;
constexpr std::int32_t noLowestOutput = 666; // start of the search for the lowest output

/** "%g": at most six significant digits, C locale. */
juce::String shortFloat(float value)
{
    return numtext::formatGeneral(value, 6);
}

/** "%f": six decimals, C locale. */
juce::String sixDecimals(float value)
{
    // The longest float needs a sign, 39 digits, the point and six decimals, 47 characters, so the
    // conversion cannot run out of room.
    std::array<char, 64> buffer {};
    const auto r = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), static_cast<double>(value), std::chars_format::fixed, 6);
    // std::to_chars writes no terminating zero, so the length has to come from r.ptr.
    return juce::String(buffer.data(), static_cast<std::size_t>(r.ptr - buffer.data()));
}

juce::String rootName()
{
    // The feature text is free text, and an invalid element name would make the file unreadable as
    // XML.
    const juce::String name = FeatureHolder::getFeature("3a227709aa65b0fe").toString();
    return juce::XmlElement::isValidXmlName(name) ? name : juce::String("Halvo");
}

juce::String programVersion()
{
    // Without a running JUCE application object there is no version, and CreatorVersion is written
    // empty.
    auto* app = juce::JUCEApplicationBase::getInstance();
    return app != nullptr ? app->getApplicationVersion() : juce::String();
}

/** The channel's output; a channel without information counts as output 0. */
std::int32_t outputOf(const HalvoDocument& document, std::uint32_t channel)
{
    // Missing information is reported as -1, which would give channel number 0 and pull the lowest
    // output below the real ones.
    return std::max(document.getChannelOutput(channel), 0);
}

/**
 * The crossover estimate: from the target's first breakpoint downwards (last breakpoint
 * upwards for a subwoofer), the first frequency whose smoothed quick-validation level lies
 * 3 dB or more below the breakpoint's gain. The index of a spectrum value is its frequency.
 */
std::optional<std::int32_t> crossoverFrequency(const HalvoDocument& document, std::uint32_t channel, ChannelData& data)
{
    const auto target = document.findChannelTarget(channel);
    const halvotoolbox::Vector<float>& spectrum = data.getAvgQVSpectrum();
    // No result means that the caller leaves out the xoverFreq attribute.
    if (!target || target->tgtBreakPoints.empty() || spectrum.size <= 0)
        return std::nullopt;

    std::vector<float> smoothed(static_cast<std::size_t>(spectrum.size), 0.0f);
    float* out = smoothed.data();
    octMagnSmooth(spectrum.data, spectrum.size, &out, 0.5f); // on error the copy stays zeros

    const bool sub = document.isSubwoofer(channel);
    const auto& reference = sub ? target->tgtBreakPoints.back() : target->tgtBreakPoints.front();
    const auto limit = static_cast<std::int64_t>(sub ? target->highLimitHz : target->lowLimitHz); // truncated
    const std::int64_t last = spectrum.size - 1;
    // With a first breakpoint at 80.4 Hz and a low limit of 20.7 Hz the search tests 80, 79 and so
    // on down to 21; the truncated limit 20 itself is not tested.
    for (auto f = static_cast<std::int64_t>(std::nearbyint(reference.freq)); sub ? f < limit : f > limit;
         f += sub ? 1 : -1) {
        // Breakpoints and limits may lie outside the measured spectrum, so the index is checked on
        // each step, the first included.
        if (f < 0 || f > last)
            break;
        if (reference.gain - smoothed[static_cast<std::size_t>(f)] >= 3.0f)
            return static_cast<std::int32_t>(f);
    }
    return std::nullopt;
}

/** The rate at which the filters for rate were designed. */
std::uint32_t designRateFor(HalvoDocument& document, const juce::String& topology, std::uint32_t rate)
{
    // For FIIR at 192000 with SubSampling 4 the limit becomes 48000 and the result is 192000,
    // 96000, 48000. Without a usable value the limit stays at 96000 and one halving is enough.
    std::uint32_t highest = highestDesignRate;
    if (topology == "FIIR") {
        // A value that is missing, not a number or below 1 counts as no sub-sampling.
        const std::int32_t s = document.getTopologyIntValue("FIIR", rate, "SubSampling", 0);
        if (s >= 1)
            highest = rate / static_cast<std::uint32_t>(s);
    }
    std::uint32_t design = rate;
    while (design > highest)
        design /= 2;
    return design;
}

/** Coefficient sets of every filter rate; returns the largest mixed-phase FIIR spectrum peak. */
float addCoefficientSets(HalvoDocument& document, juce::XmlElement& channelElement, const ChannelFilters& filters,
    const juce::String& topology)
{
    // Starting at 0 means that filters which only attenuate, or a channel without designs, report
    // 0 and not a negative gain.
    float maxGain = 0.0f;
    const std::vector<std::uint32_t> designed = filters.getSampleRates();
    for (const std::uint32_t rate : document.getFilterSampleRates()) {
        const std::uint32_t design = designRateFor(document, topology, rate);
        // A rate without a finished design is left out of the file and does not count for the
        // peak.
        if (std::find(designed.begin(), designed.end(), design) == designed.end())
            continue;
        if (topology == "FIIR") {
            // rate is what the file announces as Fs, design is where the filter was found; the
            // writer needs both to describe sub-sampling.
            if (const Fiir* mixed = filters.getMixedPhaseFiir(design))
                addFiirCoefficients(*channelElement.createNewChildElement("Coefficients"), *mixed, rate, false, design);
            if (const Fiir* minimum = filters.getMinPhaseFiir(design))
                addFiirCoefficients(
                    *channelElement.createNewChildElement("Coefficients"), *minimum, rate, true, design);
        } else if (topology == "FIR") {
            // Unlike FIIR, a missing FIR still gets its element, with zero taps and the text "[]".
            const halvotoolbox::Vector<float> none;
            const auto* mixed = filters.getMixedPhaseFir(design);
            const auto* minimum = filters.getMinPhaseFir(design);
            addFirCoefficients(
                *channelElement.createNewChildElement("Coefficients"), mixed ? *mixed : none, rate, false);
            addFirCoefficients(
                *channelElement.createNewChildElement("Coefficients"), minimum ? *minimum : none, rate, true);
        }
        // The peak is taken for each exported rate whatever the topology, so FIR files also report
        // the peak of the FIIR spectrum.
        maxGain = std::max(maxGain, filters.getMixedPhaseFiirSpectrumPeak(design));
    }
    return maxGain;
}

void addTaps(juce::XmlElement& fir, const float* taps, std::int32_t count)
{
    // The attribute and the list use the same count, so a reader can rely on them to agree.
    fir.setAttribute("NbrOfTaps", count);
    fir.createNewChildElement("taps")->addTextElement(formatNumberList(taps, count));
}

} // namespace

juce::String formatNumberList(const float* values, std::int32_t count)
{
    std::string text = "[";
    for (std::int32_t i = 0; i < count; ++i) {
        // Nine significant digits are enough to read back exactly the same float. The values 0.5
        // and -1 give "[0.5 -1 ]", with the blank before the bracket.
        text += numtext::formatGeneral(values[i], 9);
        text += ' ';
    }
    text += ']';
    return text;
}

void addFirCoefficients(
    juce::XmlElement& element, const halvotoolbox::Vector<float>& taps, std::uint32_t fs, bool minPhase)
{
    element.setAttribute("Topology", "FIR");
    element.setAttribute("Fs", juce::String(fs));
    element.setAttribute("MinPhase", minPhase ? 1 : 0);
    // A negative size is written as an empty list.
    addTaps(*element.createNewChildElement("FIR"), taps.data, std::max(taps.size, 0));
}

void addBinaryFirCoefficients(juce::XmlElement& element, const halvotoolbox::Vector<float>& samples, std::uint32_t fs)
{
    element.setAttribute("Topology", "FIR");
    element.setAttribute("Fs", juce::String(fs));
    const std::int32_t count = std::max(samples.size, 0);
    auto* fir = element.createNewChildElement("FIR");
    fir->setAttribute("NbrOfTaps", count);
    fir->setAttribute("isBinaryData", 1);
    fir->setAttribute("isBigEndian", 0);
    // Each sample takes four bytes, which the fixed offsets in the loop rely on.
    juce::MemoryBlock bytes(static_cast<std::size_t>(count) * 4);
    for (std::int32_t i = 0; i < count; ++i) {
        // The bits are taken over without a numeric conversion and put in little-endian order, as
        // isBigEndian 0 promises on any host: 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
        const std::uint32_t le = juce::ByteOrder::swapIfBigEndian(std::bit_cast<std::uint32_t>(samples.data[i]));
        bytes.copyFrom(&le, static_cast<int>(i) * 4, 4);
    }
    // juce::Base64 writes standard Base64; MemoryBlock::toBase64Encoding uses a format of JUCE's
    // own that other readers cannot decode.
    fir->createNewChildElement("taps")->addTextElement(juce::Base64::toBase64(bytes.getData(), bytes.getSize()));
}

void addFiirCoefficients(
    juce::XmlElement& element, const Fiir& filter, std::uint32_t fs, bool minPhase, std::uint32_t designRate)
{
    element.setAttribute("Topology", "FIIR");
    element.setAttribute("Fs", juce::String(fs));
    element.setAttribute("MinPhase", minPhase ? 1 : 0);

    float* taps = nullptr;
    const auto count = static_cast<std::int32_t>(fiir_getFir(&filter, &taps));
    juce::String extra;
    // A filter designed at 96000 and written for 192000 gives "SubSampled=2;". A design at another
    // rate, such as 48000 for 192000, takes the estimate branch even though the rates differ.
    if (designRate != fs && (designRate == 88200 || designRate == 96000)) {
        extra = "SubSampled=" + juce::String(fs / designRate) + ";";
    } else {
        float gain = 0.0f;
        std::uint32_t delay = 0;
        if (estimateFilterDelayGain(taps, count, 0.5f, &gain, &delay) == OK)
            extra = "Gain=" + sixDecimals(gain) + ";Delay=" + juce::String(delay);
    }
    // The element is written even when its text is empty, so the layout stays the same for a
    // failed estimate.
    element.createNewChildElement("Extra")->addTextElement(extra);
    addTaps(*element.createNewChildElement("FIR"), taps, count);

    auto* iir = element.createNewChildElement("IIR");
    std::uint32_t sections = 0;
    // The sections are fetched by index until fiir_getBq reports that there is none; the counter
    // then holds their number, which is why NbrOfSections is set last.
    for (float* section = nullptr; fiir_getBq(&filter, sections, &section); ++sections)
        iir->createNewChildElement("section")->addTextElement(formatNumberList(section, 4));
    iir->setAttribute("NbrOfSections", juce::String(sections));
}

std::unique_ptr<juce::XmlElement> exportFilterFile(HalvoDocument& document, const juce::String& topology,
    bool includeMeasurement, std::int32_t channelNumberBase, const juce::String& creationDate,
    const juce::String& creationTime)
{
    const juce::ScopedLock sl(document.getLock()); // no other thread changes the tables meanwhile
    auto root = std::make_unique<juce::XmlElement>(rootName());
    root->setAttribute("xmlns", xmlNamespaceUri);

    const std::uint32_t channels = document.getNumChannels();
    const juce::String title = document.getDocumentTitle();
    // One reading serves both the date and the time, so they cannot fall on different sides of
    // midnight.
    const juce::Time now = juce::Time::getCurrentTime();
    auto* tunvik = root->createNewChildElement("Tunvik");
    tunvik->setAttribute("ChannelCount", juce::String(channels));
    tunvik->setAttribute("CreationDate", creationDate.isNotEmpty() ? creationDate : now.formatted("%d-%m-%Y"));
    // The date decides for both fields: a stored date with an empty time is written as it is and
    // never mixed with the current time.
    tunvik->setAttribute("CreationTime", creationDate.isNotEmpty() ? creationTime : now.formatted("%H:%M:%S"));
    tunvik->setAttribute("FileName", title + ".filter");
    tunvik->setAttribute("NumberRepresentation", "FloatingPoint");
    tunvik->setAttribute("ProjectName", title);
    tunvik->setAttribute("Technology", "Tunvik");
    tunvik->setAttribute("Creator", editionConstants.creatorId);
    tunvik->setAttribute("CreatorVersion", programVersion());

    // Channels without filters count here too, so a missing filter does not shift the other
    // numbers. Outputs 2 and 3 with base 10 become 11 and 12; with base -1 they become 3 and 4.
    std::int32_t lowest = noLowestOutput;
    for (std::uint32_t i = 0; i < channels; ++i)
        lowest = std::min(lowest, outputOf(document, i));

    // The map copy is used because getChannelFilters would create an entry for each channel asked
    // for and so change the document.
    const HalvoDocument::ChannelFiltersMap allFilters = document.getAllChannelFilters();
    const bool gainDelayInFilter = document.isGainDelayInFilter();
    for (std::uint32_t i = 0; i < channels; ++i) {
        const auto found = allFilters.find(i);
        if (found == allFilters.end() || found->second == nullptr)
            continue;
        const ChannelFilters& filters = *found->second;
        auto* channel = tunvik->createNewChildElement("Channel");
        const std::int32_t output = outputOf(document, i);
        channel->setAttribute("Name", document.getChannelName(i));
        channel->setAttribute("Number", channelNumberBase == -1 ? output + 1 : channelNumberBase + 1 + output - lowest);
        // A channel with filters but no channel data is written without the corrections
        // and the crossover estimate, which come from that data.
        const ChannelData::Ptr data = document.getChannelData(i);
        // With the corrections already in the filters, zeros keep a reader from applying them a
        // second time.
        if (gainDelayInFilter) {
            channel->setAttribute("GaindB", "0");
            channel->setAttribute("Delayms", "0");
        } else if (data != nullptr) {
            channel->setAttribute("GaindB", shortFloat(data->getGainCorrection()));
            channel->setAttribute("Delayms", shortFloat(data->getDelayCorrection()));
        }
        channel->setAttribute("Subwoofer", document.isSubwoofer(i) ? 1 : 0);
        if (data != nullptr)
            if (const auto xover = crossoverFrequency(document, i, *data))
                channel->setAttribute("xoverFreq", *xover);

        if (includeMeasurement) {
            const MultiChannelMeasurement::Ptr measurement = document.getMeasurement(0);
            // The tree built so far is dropped. The check sits inside the loop, so a document
            // without any filters still gives a tree when measurement 0 is missing.
            if (measurement == nullptr)
                return nullptr;
            // A channel missing from the measurement gets no coefficient set.
            if (ChannelMeasurement* m = measurement->getChannel(i))
                addBinaryFirCoefficients(
                    *channel->createNewChildElement("Coefficients"), m->getImpResp(), m->getSampleRate());
        } else {
            channel->setAttribute(
                "MaxFilterGaindB", shortFloat(addCoefficientSets(document, *channel, filters, topology)));
        }
    }
    return root;
}

juce::String filterFileText(const juce::XmlElement& root)
{
    juce::XmlElement::TextFormat format; // XML declaration, no DTD, wrap at 60, CR LF
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return root.toString(format);
}

std::unique_ptr<juce::XmlElement> HalvoDocument::exportFilterFile(
    const juce::String& topology, bool includeMeasurement, std::int32_t channelNumberBase)
{
    // The stamp is read under the same lock as the export so that both come from one state.
    const juce::ScopedLock sl(getLock());
    // The namespace is needed: the plain name would find this member function and not the free
    // one.
    return halvo::exportFilterFile(
        *this, topology, includeMeasurement, channelNumberBase, getFilterCreationDate(), getFilterCreationTime());
}

} // namespace halvo
