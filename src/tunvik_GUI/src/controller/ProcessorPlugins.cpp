/*
 * Gives the audio manager its two processor plug-in creators and words the outcome of a
 * hand-entered processor address. Installing creates no plug-in yet: it registers a creator for
 * the plug-and-play one and makeNetworkPluginHolder for the network one. The network holder gets a
 * scan note that fetches the plug-in's report when it is asked and passes it to manualAddressNote.
 */
#include "controller/ProcessorPlugins.h"

#include "audio/AudioManager.h"
#include "audio/TunvikPlugin.h"
#include "model/StringFormatter.h"
#include "utils/Utf8Text.h"

juce::String manualAddressNote(const halvo::halvoio::ManualAddressReport& report)
{
    using Outcome = halvo::halvoio::ManualAddressReport::Outcome;
    const juce::String device = halvo::lenientUtf8ToString(report.device);
    const juce::String target = halvo::lenientUtf8ToString(report.target);
    switch (report.outcome) {
    case Outcome::none:
    case Outcome::listed:
        return {};
    case Outcome::malformed:
        return StringFormatter(TRANS("DW_ManualAddressMalformed")).arg(device);
    case Outcome::unknownProtocol:
        return StringFormatter(TRANS("DW_ManualAddressProtocol"))
            .arg(halvo::lenientUtf8ToString(report.protocol))
            .arg(target);
    case Outcome::unreachable:
        return StringFormatter(TRANS("DW_ManualAddressUnreachable")).arg(target);
    case Outcome::silent:
        return StringFormatter(TRANS("DW_ManualAddressSilent")).arg(target);
    }
    // Reached when the outcome matches none of the cases. The switch has no default label, so a
    // compiler can still warn about an enumerator that lacks a case.
    return {};
}

void installProcessorPlugins(const juce::String& applicationVersion)
{
    using halvo::audio::PluginHolder;
    // The version is captured by value, since the creator runs after this call has returned. The
    // first creator ignores its argument.
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
        [applicationVersion](auto) {
            return std::make_unique<PluginHolder>(
                new halvo::audio::TunvikPlugin(applicationVersion), false, tunvik_io::currentInterfaceVersion);
        },
        makeNetworkPluginHolder);
}

std::unique_ptr<halvo::audio::PluginHolder> makeNetworkPluginHolder(
    std::shared_ptr<SettingsManager::SettingsFile> settings)
{
    auto* plugin = new halvo::halvoio::PluginImpl(std::move(settings));
    auto holder = std::make_unique<halvo::audio::PluginHolder>(plugin, false, tunvik_io::currentInterfaceVersion);
    // The holder owns the plug-in and asks it only while it holds it.
    holder->setScanNote([plugin] { return manualAddressNote(plugin->getManualAddressReport()); });
    return holder;
}
