// The target and file actions of the filter design page: target curve files loaded into and
// saved from the active channel group, the automatic (or toggled flat) target, the filter
// file of the project and the spectrum export.

#include "view/pages/GraphPage.h"

#include "dsp/DataProxy.h"
#include "dsptoolbox/design/auto_target.h"
#include "model/HalvoFileManager.h"
#include "model/TargetComparison.h"
#include "utils/ApplicationFolders.h"
#include "utils/AtomicFileWriter.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/Settings.h"
#include "utils/SpectrumXml.h"
#include "utils/TargetCurveFile.h"
#include "utils/Utf8Text.h"
#include "view/components/MessageBoxes.h"

#include <cmath>
#include <map>

namespace {

const char* const minXSetting = "SpectrumDisplay_minX_FreqHz";
const char* const maxXSetting = "SpectrumDisplay_maxX_FreqHz "; // the key ends in a blank
/** Switch the optional XML copies that Save Filter writes beside the filter file. */
const char* const filterXmlCopySetting = "9c41e7d2a05b38f6";
const char* const filterModelCopySetting = "e2d86b0f71c4a935";
/** Below minX + this margin a breakpoint lies too close to the display's lower end to be edited. */
constexpr float lowEndMarginHz = 5.0f;
/** A breakpoint added at the top only when the curve would otherwise end this far below maxX. */
constexpr float highEndGapHz = 400.0f;
/** A target whose every breakpoint lies within this many dB of 0 counts as flat. */
constexpr float flatGainDb = 0.1f;

struct DisplayRange {
    float minX, maxX;
};

DisplayRange displayRange()
{
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    return {static_cast<float>(settings->getDoubleValue(minXSetting, 10.0)),
        static_cast<float>(settings->getDoubleValue(maxXSetting, 22050.0))};
}

void warn(const juce::String& title, const juce::String& text)
{
    showMessageBox(juce::MessageBoxIconType::WarningIcon, title, text);
}

juce::XmlElement::TextFormat fileFormat()
{
    juce::XmlElement::TextFormat format;
    format.dtd = {};
    format.lineWrapLength = 60;
    return format;
}

/** Writes xml through a temporary file; false (the old file untouched, no temporary file left) on failure. */
bool writeXmlFile(const juce::File& file, const juce::XmlElement& xml)
{
    return halvo::replaceFileAtomically(file, [&xml](juce::FileOutputStream& stream) {
        xml.writeTo(stream, fileFormat());
        stream.flush();
        return stream.getStatus().wasOk();
    });
}

void setProjectName(juce::XmlElement& xml, const juce::String& name)
{
    if (auto* tunvik = xml.getChildByName("Tunvik"))
        tunvik->setAttribute("ProjectName", name);
}

} // namespace

juce::File GraphPage::getTargetFolder()
{
    const bool projects = FeatureHolder::getFeature(GraphPageFeatures::targetFolder, "Projects")
                              .toString()
                              .equalsIgnoreCase("projects");
    return getApplicationDirectory(projects ? ApplicationDirectory::Projects : ApplicationDirectory::Targets);
}

const ChannelsContainer::Group& GraphPage::activeGroup() const
{
    static const ChannelsContainer::Group none;
    if (strip == nullptr || strip->getActiveChannel() == nullptr)
        return none;
    return strip->getGroup(strip->getActiveGroupId());
}

void GraphPage::loadTarget()
{
    const auto folder = getTargetFolder();
    folder.createDirectory();
    const auto file = halvo::messageBoxes()->chooseFileToOpen("Load Target File...", folder, "*");
    if (file && file->existsAsFile())
        loadTargetFile(*file);
}

void GraphPage::loadTargetFile(const juce::File& file)
{
    // Without an active group there is no channel to give the target to.
    const auto& group = activeGroup();
    if (group.empty())
        return;
    const auto range = displayRange();
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    // A first channel without a stored target lends the cutoffs and orders of the default target.
    const auto current = document->findChannelTarget(group.front()->getIndex()).value_or(halvotoolbox::targetParamS {});
    if (!file.existsAsFile())
        return;
    juce::FileInputStream stream(file);
    if (!stream.openedOk()) {
        warn("Read error", "Could not open file " + file.getFileName());
        return;
    }
    halvotoolbox::targetParamS target;
    target.tilt_per_oct = -0.5f;
    target.specStartMode = target.specEndMode = target.type_LP = target.type_HP = 0;
    target.HPSlopeOn = target.LPSlopeOn = false;
    bool complete = false;
    try {
        if (!halvo::parseTargetCurve(stream, target, complete))
            return; // the reader has shown its reason
    } catch (const std::exception& e) {
        // Nothing the reader lets out may end the click: the user hears why, nothing changes.
        warn("Read error", halvo::lenientUtf8ToString(e.what()));
        return;
    }
    if (!complete) {
        target.f_HP = current.f_HP;
        target.f_LP = current.f_LP;
        target.HPorder = current.HPorder;
        target.LPorder = current.LPorder;
        target.HPSlopeOn = target.LPSlopeOn = false;
        target.lowLimitHz = (target.tgtBreakPoints.front().freq + range.minX) * 0.5f;
        target.highLimitHz = (target.tgtBreakPoints.back().freq + range.maxX) * 0.5f;
    }
    applyTargetToGroup(target);
}

void GraphPage::applyTargetToGroup(halvotoolbox::targetParamS target)
{
    const auto& group = activeGroup();
    if (group.empty())
        return;
    const auto range = displayRange();
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const auto nyquist = static_cast<float>(document->getPlaybackSampleRate() / 2);

    auto& points = target.tgtBreakPoints;
    if (!points.empty() && points.back().freq > nyquist) {
        std::optional<halvotoolbox::targetBreakPointS> removed;
        while (points.size() > 1 && points.back().freq > nyquist) {
            removed = points.back();
            points.pop_back();
        }
        if (removed && range.maxX - points.back().freq > highEndGapHz)
            points.push_back({(range.maxX + points.back().freq) * 0.5f, removed->gain});
    }
    while (!points.empty() && points.front().freq < range.minX + lowEndMarginHz)
        points.erase(points.begin());

    for (const auto& channel : group) {
        const auto index = channel->getIndex();
        if (auto* chart = channel->getFrequencyChart()) {
            const auto measured = chart->getAvgSpectrumBefore();
            auto valueAt = [&measured](float x) {
                return measured != nullptr ? static_cast<float>(measured->valueAt(x)) : 0.0f;
            };
            target.auxBreakPoints.clear();
            target.auxBreakPoints.push_back({target.lowLimitHz, valueAt(target.lowLimitHz)});
            target.auxBreakPoints.insert(target.auxBreakPoints.end(), points.begin(), points.end());
            target.auxBreakPoints.push_back({target.highLimitHz, valueAt(target.highLimitHz)});
        }
        const auto stored = document->findChannelTarget(index);
        if (!stored || !isSameTarget(*stored, target)) {
            document->setChannelTarget(index, target);
            document->getChannelFilters(index)->setValid(false);
        }
    }

    // The reload rebuilds every chart; the active charts' modes and zoom are put back after it.
    chart::ChartControlsConfig frequencyConfig, impulseConfig;
    const auto activeChannel = strip->getActiveChannel();
    if (auto* chart = activeChannel->getFrequencyChart())
        frequencyConfig = chart->getConfig();
    if (auto* chart = activeChannel->getImpulseChart())
        impulseConfig = chart->getConfig();
    DataProxy::getInstance()->reload();
    if (strip != nullptr)
        strip->applyChartConfigs(frequencyConfig, impulseConfig);
}

void GraphPage::saveTarget()
{
    const auto folder = getTargetFolder();
    folder.createDirectory();
    if (const auto file = halvo::messageBoxes()->chooseFileToSave("Save targets as...", folder, "*.txt"))
        saveTargetFile(file->withFileExtension("txt"));
}

bool GraphPage::saveTargetFile(const juce::File& file)
{
    const auto& group = activeGroup();
    if (group.empty())
        return true;
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const auto target = document->findChannelTarget(group.front()->getIndex());
    if (!target)
        return true;
    // Through a temporary file: a failed save keeps the old file as it was.
    if (halvo::saveTargetCurveFile(file, *target))
        return true;
    warn("Write error", "Could not write file " + file.getFullPathName());
    return false;
}

void GraphPage::autoTarget()
{
    if (!isToggleTarget()
        && !showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "Auto Target",
            "Loading auto target, this will reset the current target."))
        return;
    applyAutoTarget();
}

void GraphPage::applyAutoTarget()
{
    const auto& group = activeGroup();
    if (group.empty())
        return;
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    bool flat = true;
    if (const auto stored = document->findChannelTarget(group.front()->getIndex()))
        for (const auto& point : stored->tgtBreakPoints)
            if (std::fabs(point.gain) > flatGainDb)
                flat = false;

    // The channel data is held for the call: the spectra point into it.
    std::vector<halvo::ChannelData::Ptr> data;
    std::map<std::uint32_t, const halvotoolbox::Vector<float>*> spectra;
    std::map<std::uint32_t, halvotoolbox::targetParamS*> targets;
    for (std::uint32_t position = 0; position < group.size(); ++position) {
        auto channelData = document->getChannelData(group[position]->getIndex());
        if (channelData == nullptr)
            return;
        spectra[position] = &channelData->getAvgSpectrum();
        targets[position] = nullptr;
        data.push_back(std::move(channelData));
    }
    const auto code = halvotoolbox::createAutoTarget(
        targets, spectra, static_cast<std::int32_t>(document->getPlaybackSampleRate()), true, -1.0f);
    std::vector<std::unique_ptr<halvotoolbox::targetParamS>> owned;
    for (auto& entry : targets)
        owned.emplace_back(entry.second);
    if (code != halvotoolbox::OK || targets[0] == nullptr)
        return;
    halvotoolbox::targetParamS target = *targets[0];
    if (isToggleTarget() && !flat)
        for (auto& point : target.tgtBreakPoints)
            point.gain = 0.0f;
    applyTargetToGroup(target);
}

void GraphPage::saveFilter()
{
    const auto folder = getApplicationDirectory(ApplicationDirectory::Filters);
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    std::optional<juce::File> chosen;
    juce::String name;
    for (;;) {
        chosen = halvo::messageBoxes()->chooseFileToSave(
            "Save filter as...", folder.getChildFile(document->getDocumentTitle()), "*.filter");
        if (!chosen)
            return;
        name = chosen->getFileName();
        if (name.endsWith(".filter"))
            name = name.dropLastCharacters(7);
        if (chosen->getParentDirectory().getFullPathName().equalsIgnoreCase(folder.getFullPathName()))
            break;
        warn("Non default folder selected", "The Halvo Audio Processor needs filter to be saved in default location");
    }
    document->setTitle(name);
    auto xml = document->exportFilterFile("FIIR", false, -1);
    if (xml == nullptr)
        return;
    const juce::String fileBase = name.replaceCharacter('.', '_');
    const auto target
        = name.containsChar('.') ? folder.getChildFile(fileBase + ".filter") : chosen->withFileExtension("filter");
    // Through a temporary file that is renamed over the old filter file only once complete.
    if (!writeXmlFile(target, *xml)) {
        warn("Write error", "Could not write file " + target.getFullPathName());
        return;
    }

    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    if (settings->getBoolValue(filterXmlCopySetting, false)) {
        setProjectName(*xml, name + "_xml");
        if (!writeXmlFile(folder.getChildFile(fileBase + ".xml"), *xml))
            HALVO_LOG(halvo::log::Error, "Save Filter: the XML copy could not be written");
        if (settings->getBoolValue(filterModelCopySetting, false)) {
            if (auto model = document->exportFilterFile("FIIR", true, -1)) {
                setProjectName(*model, name + "_model");
                if (!writeXmlFile(folder.getChildFile(fileBase + "_model.xml"), *model))
                    HALVO_LOG(halvo::log::Error, "Save Filter: the model copy could not be written");
            }
        }
    }

    // The file is outside input like every settings file: read by the settings store's own
    // bounded reader (a broken file reads as empty and stays as it is), written at once when the
    // entry goes.
    SettingsManager::SettingsFile filterSettings(folder.getChildFile("filter.settings"), false);
    filterSettings.removeValue(name);
}

void GraphPage::exportSpectrum()
{
    const auto folder = getApplicationDirectory(ApplicationDirectory::Filters);
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const auto file = halvo::messageBoxes()->chooseFileToSave(
        "Export spectrum as...", folder.getChildFile(document->getDocumentTitle() + "_spectrum"), "*.xml");
    if (!file)
        return;
    SpectrumXML record;
    record.CreationDate = juce::Time::getCurrentTime().formatted("%Y-%m-%d");
    record.FileName = file->getFileName();
    const auto count = document->getNumChannels();
    for (std::uint32_t c = 0; c < count; ++c) {
        SingleSpectrum spectrum;
        // A channel without channel data yet is exported as an empty spectrum.
        if (const auto data = document->getChannelData(c)) {
            const auto& values = data->getAvgSpectrum();
            if (values.data != nullptr && values.size > 0)
                spectrum.dBSpectrum.assign(values.data, values.data + values.size);
        }
        for (std::size_t i = 0; i < spectrum.dBSpectrum.size(); ++i)
            spectrum.freqVectHz.push_back(static_cast<float>(i));
        spectrum.nbrOfPoints = static_cast<std::int32_t>(spectrum.dBSpectrum.size());
        record.spectra.push_back(std::move(spectrum));
    }
    record.SpectrumCount = static_cast<std::int32_t>(record.spectra.size());
    if (const auto xml = record.createXml())
        if (!writeXmlFile(*file, *xml))
            warn("Write error", "Could not write file " + file->getFullPathName());
}
