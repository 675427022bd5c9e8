#include "audio/AudioManager.h"

#include "audio/DeviceDescription.h"
#include "audio/DummyCaptureCallback.h"
#include "audio/JuceAudioDevicePlugin.h"
#include "audio/PluginLibraries.h"
#include "audio/TunvikPlugin.h"
#include "model/HalvoFileManager.h"
#include "utils/ApplicationFolders.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "utils/NativeException.h"
#include "utils/Settings.h"
#include "utils/UserMessages.h"
#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace halvo::audio {

using namespace tunvik_io;

namespace {

constexpr const char* includePatternKey = "faf8bf3ca12efe75";
constexpr const char* includePatternDefault = "VESKO.*|Brontel.*|Quastor.*";
constexpr const char* excludePatternKey = "faf8bb787b90ce23";
constexpr int releaseSettleMs = 1000; // drivers let go of their devices before they are opened again

DummyCaptureCallback dummyCaptureCallback;

juce::String hexCode(std::uint32_t code)
{
    return juce::String::toHexString(static_cast<juce::int64>(code));
}

/**
 * The warning box of a failed stream start, from any thread: on the message thread (or
 * where no message loop exists) at once, from another thread through the message thread,
 * blocking until it was closed.
 */
/** A device that failed to start: its own text to the log, what happened in words to the user. */
void showDeviceError(EResult result, const juce::String& text, const juce::String& device)
{
    HALVO_LOG(halvo::log::Error, "Failed to initialize device '" << logText(device) << "': " << logText(text));
    showMessageFromAnyThread(
        MessageBoxService::Icon::Warning, "Device Error", halvo::userText::forDeviceFailure(result, text, device));
}

/** Texts a plug-in answers as const char*. */
juce::String pluginText(const char* text)
{
    return text == nullptr ? juce::String() : fromDeviceText(text);
}

/** The DSP side's view of the process-wide manager's current device. */
class ManagerCapabilities final : public halvo::IDeviceCapabilities {
public:
    explicit ManagerCapabilities(const AudioManager& audio) : manager(audio) { }
    bool currentDeviceHasFilterSlots() override { return manager.currentDeviceHasFilterSlots(); }

private:
    const AudioManager& manager;
};

} // namespace

std::int32_t findNearestValue(const std::vector<std::int32_t>& ascending, std::int32_t wanted)
{
    const auto above = std::upper_bound(ascending.begin(), ascending.end(), wanted);
    if (above == ascending.end())
        return ascending.back();
    if (above == ascending.begin())
        return *above;
    const auto below = std::prev(above);
    const std::int64_t distanceAbove = static_cast<std::int64_t>(*above) - wanted;
    const std::int64_t distanceBelow = static_cast<std::int64_t>(wanted) - *below;
    return distanceBelow <= distanceAbove ? *below : *above;
}

AudioManager::AudioManager() : devices(std::make_shared<DeviceList>())
{
    // Read with the settings store's own reader: the file is outside input like the user
    // settings beside it, and the framework's properties file would parse it with its own
    // XML parser.
    sharedSettings = std::make_shared<SettingsManager::SettingsFile>(
        SettingsManager::Props::getUserSettingsFile().getSiblingFile("halvoio.settings"), false);
}

AudioManager::~AudioManager()
{
    halvo::removeDeviceCapabilities(installedCapabilities);
    releasePlugins();
    sharedSettings.reset();
    const std::lock_guard<std::mutex> lock(stateLock);
    devices.reset();
}

void AudioManager::initSingleton()
{
    installedCapabilities = std::make_shared<ManagerCapabilities>(*this);
    halvo::setDeviceCapabilities(installedCapabilities);
}

std::unique_ptr<PluginHolder> AudioManager::createSoundCardHolder(int kind)
{
    const bool selfRecording = kind == selfRecordingSoundCards;
    // The devices that record themselves are listed under their type's own name ("JACK").
    auto plugin = std::make_unique<JuceAudioDevicePlugin>(kind, selfRecording ? "" : "Sound cards (ALSA)");
    if (!plugin->hasDeviceType())
        return nullptr;
    return std::make_unique<PluginHolder>(plugin.release(), selfRecording, currentInterfaceVersion);
}

void AudioManager::setProcessorPluginCreators(PluginCreator plugAndPlay, PluginCreator network)
{
    const std::lock_guard<std::mutex> lock(stateLock);
    plugAndPlayCreator = std::move(plugAndPlay);
    networkCreator = std::move(network);
}

void AudioManager::setDeviceCaptureProvider(DeviceCaptureProvider provider)
{
    const std::lock_guard<std::mutex> lock(stateLock);
    deviceCaptureProvider = std::move(provider);
}

void AudioManager::loadPlugins()
{
    auto* settings = SettingsManager::Props::getInstance()->getUserSettings();
    // Without the sound cards a new user would see no device at all on this platform, so
    // they are created unless the user switched them off.
    if (soundCardsAlways || settings->getBoolValue("Soundcards", true)) {
        const juce::String excluded = settings->getValue("ExcludedHostAPIs", {});
        // The word of the kind that records itself, and the name of its type here.
        if (!excluded.contains("ASIO") && !excluded.contains("JACK"))
            if (auto holder = createSoundCardHolder(selfRecordingSoundCards)) {
                HALVO_LOG(halvo::log::Debug, "Loaded JACK plugin");
                plugins.push_back(std::move(holder));
            }
        if (!excluded.contains("ALSA"))
            if (auto holder = createSoundCardHolder(exclusiveSoundCards)) {
                HALVO_LOG(halvo::log::Debug, "Loaded ALSA plugin");
                plugins.push_back(std::move(holder));
            }
    }

    PluginCreator plugAndPlay;
    PluginCreator network;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        plugAndPlay = plugAndPlayCreator;
        network = networkCreator;
    }
    auto append = [this](PluginCreator& creator) {
        if (!creator)
            return;
        if (auto holder = creator(sharedSettings); holder != nullptr && holder->getPlugin() != nullptr)
            plugins.push_back(std::move(holder));
    };
    append(plugAndPlay);
    if (networkPlugin) {
        append(network);
        return; // the network plug-in takes the place of plug-in libraries
    }
    if (libraryFolders) {
        std::vector<std::unique_ptr<PluginHolder>> libraries;
        loadPluginLibraries(manifestSearch, libraries);
        for (auto& holder : libraries)
            plugins.push_back(std::move(holder));
    }
}

void AudioManager::releasePlugins()
{
    // A plug-in whose devices are still held by entries (a running job, a poller, a page
    // built for the device) goes with the last of them; the others go now.
    plugins.clear();
}

std::shared_ptr<const AudioManager::DeviceList> AudioManager::rescanningView(const DeviceList& list)
{
    auto view = std::make_shared<DeviceList>();
    for (const auto& entry : list) {
        AudioDeviceInfo shown;
        shown.description = entry.description;
        shown.plainChannelNames = entry.plainChannelNames;
        shown.builtIn = entry.builtIn;
        shown.connected = false;
        shown.rescanning = true;
        view->push_back(std::move(shown));
    }
    return view;
}

void AudioManager::rescanDevices(IRescanProgress* progress, bool)
{
    rescanning.exchange(true);
    struct ClearOnExit {
        std::atomic<bool>& flag;
        ~ClearOnExit() { flag.store(false); }
    } clearOnExit {rescanning};

    if (auto* files = HalvoFileManager::getInstance(); files->hasDocument())
        files->getDocument()->clearChannelInfo();
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        startedChannels.clear();
    }
    // Only the current device's name is kept: a copy of its entry would keep its plug-in.
    juce::String previousKey, previousName;
    if (const auto current = getCurrentDevice(); !current.isEmpty()) {
        previousKey = current.getKey();
        previousName = current.getDisplayName();
    }
    if (!plugins.empty()) {
        // The list's own entries share the plug-ins: while they lived, the old plug-ins kept
        // their processors' connections open through the new scan, and a processor that
        // serves one connection at a time did not answer the new one. The list shows the old
        // entries without their devices instead; only copies a job or a page still holds keep
        // their plug-in (the pages let go of theirs when they hear of the rescan).
        std::shared_ptr<const DeviceList> old;
        {
            const std::lock_guard<std::mutex> lock(stateLock);
            old = std::exchange(devices, rescanningView(*devices));
        }
        old.reset();
        rescanStateChanged(true);
        releasePlugins();
        juce::Thread::sleep(releaseSettleMs);
    }
    loadPlugins();

    auto list = std::make_shared<DeviceList>();
    juce::StringArray notes;
    const auto count = static_cast<float>(plugins.size());
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (progress != nullptr)
            progress->setProgress(static_cast<float>(i) / count);
        addPluginDevices(*list, plugins[i]);
        try {
            if (const juce::String note = plugins[i]->getScanNote(); note.isNotEmpty())
                notes.add(note);
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, "Exception when reading a plug-in's scan note ('" << e.what() << "')");
        }
        if (progress != nullptr)
            progress->setProgress(static_cast<float>(i + 1) / count);
    }
    // The index follows the device: after a rescan it may stand elsewhere in the list, and the
    // place it held may now hold another device, which must not become current unasked.
    std::int32_t index = -1;
    if (previousKey.isNotEmpty())
        for (std::size_t i = 0; i < list->size() && index < 0; ++i)
            if ((*list)[i].getKey() == previousKey && (*list)[i].getDisplayName() == previousName)
                index = static_cast<std::int32_t>(i);
    std::shared_ptr<const DeviceList> old;
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        old = std::exchange(devices, std::move(list));
        scanNotes = notes;
        currentIndex.store(index);
        if (index < 0)
            sampleRate.store(0);
    }
    old.reset(); // the old entries go with the last snapshot that still holds them
    rescanStateChanged(false);
}

void AudioManager::addPluginDevices(std::vector<AudioDeviceInfo>& list, const PluginHolder& holder)
{
    // An aliasing pointer without an owner: the entries share nothing.
    addPluginDevices(list, std::shared_ptr<PluginHolder>(std::shared_ptr<void>(), const_cast<PluginHolder*>(&holder)));
}

void AudioManager::addPluginDevices(std::vector<AudioDeviceInfo>& list, const std::shared_ptr<PluginHolder>& shared)
{
    const PluginHolder& holder = *shared;
    Plugin* plugin = holder.getPlugin();
    if (plugin == nullptr)
        return;
    const ScopedSeTranslator translator; // a fault inside the plug-in arrives as NativeException
    try {
        callGuarded([plugin] { plugin->scanForDevices(); });
    } catch (const NativeException& e) {
        HALVO_LOG(halvo::log::Error,
            "Exception " << hexCode(e.getCode()) << " when scanning for devices ('" << e.what() << "')");
        return;
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "Exception when scanning for devices ('" << e.what() << "')");
        return;
    }

    juce::String pluginName;
    juce::String includePattern;
    juce::String excludePattern;
    NameRemap remap;
    try {
        pluginName = pluginText(callGuarded([plugin] { return plugin->getName(); }));
        includePattern = FeatureHolder::getFeature(includePatternKey, juce::String(includePatternDefault)).toString();
        excludePattern = FeatureHolder::getFeature(excludePatternKey, juce::String()).toString();
        remap = readNameRemapSetting();
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "Exception when reading the device filters ('" << e.what() << "')");
        return;
    }
    // The PC's own sound cards are not a brand's processors: the include pattern, which
    // picks the processors a build serves, does not hide them.
    const bool pcSoundCards = dynamic_cast<JuceAudioDevicePlugin*>(plugin) != nullptr;

    for (std::uint32_t index = 0;; ++index) {
        Device* device = nullptr;
        try {
            if (!callGuarded([&] { return plugin->getDevice(index, &device); }))
                break;
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, "Exception ('device " << index << "') code = " << e.what());
            break;
        }
        if (device == nullptr)
            continue;
        juce::String key;
        try {
            auto description
                = parseDeviceDescription(pluginText(callGuarded([device] { return device->getName(); })), pluginName);
            // Names come from processors on the network: each is shown on one line, whatever it holds.
            for (juce::String* shown :
                {&description.manufacturer, &description.modelName, &description.name, &description.systemName})
                *shown = displayName(*shown);
            Device2* device2 = holder.getInterfaceVersion() >= 5 ? dynamic_cast<Device2*>(device) : nullptr;
            AudioDeviceInfo entry(
                plugin, device, device2, holder.hasPlainChannelNames(), !holder.hasLibrary(), description);
            key = entry.getKey();
            if (!pcSoundCards && includePattern.isNotEmpty() && !matchesRegex(key, includePattern)) {
                HALVO_LOG(halvo::log::Trace, "AudioManager: '" << logText(key) << "' not included");
                continue;
            }
            if (excludePattern.isNotEmpty() && matchesRegex(key, excludePattern)) {
                HALVO_LOG(halvo::log::Trace, "AudioManager: '" << logText(key) << "' excluded");
                continue;
            }
            HALVO_LOG(halvo::log::Info, "Loading '" << logText(key) << "'...");

            std::int32_t firstRate = 0;
            if (!callGuarded([&] { return device->getSampleRate(0, &firstRate); })) {
                HALVO_LOG(halvo::log::Error, "Device '" << logText(key) << "' supports NO samplerates, disabled!");
                std::array<char, 1032> buffer {};
                const EResult result = callGuarded([&] { return device->getLastErrorMessage(buffer.data(), 1024); });
                const juce::String text = fromDeviceText(std::string_view(buffer.data(), strnlen(buffer.data(), 1024)));
                if (result != Result_kOk || text.isEmpty())
                    continue;
                HALVO_LOG(halvo::log::Error, "Device '" << logText(key) << "' last error: '" << logText(text) << "'");
                entry.description.modelName += " (" + displayName(text) + ")";
                if (text.contains("invalid device"))
                    continue;
            }
            if (device2 != nullptr)
                entry.connected = callGuarded([device2] { return device2->isConnected(); });
            entry.description.modelName = remapModelName(remap, entry.description.modelName);
            entry.owner = shared;
            list.push_back(std::move(entry));
        } catch (const std::exception& e) {
            HALVO_LOG(halvo::log::Error, "Exception ('" << logText(key) << "') code = " << logText(e.what()));
        } catch (...) {
            HALVO_LOG(halvo::log::Error, "Unknown exception ('" << logText(key) << "')");
        }
    }
}

std::shared_ptr<const AudioManager::DeviceList> AudioManager::snapshot() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    return devices;
}

int AudioManager::getNumDevices() const
{
    return static_cast<int>(snapshot()->size());
}

AudioDeviceInfo AudioManager::getDevice(std::uint32_t index) const
{
    const auto list = snapshot();
    return index < list->size() ? (*list)[index] : AudioDeviceInfo();
}

AudioDeviceInfo AudioManager::getCurrentDevice() const
{
    const std::int32_t index = currentIndex.load();
    return index < 0 ? AudioDeviceInfo() : getDevice(static_cast<std::uint32_t>(index));
}

bool AudioManager::currentDeviceHasFilterSlots() const
{
    if (rescanning.load())
        return false;
    return getCurrentDevice().hasFilterSlots();
}

juce::String AudioManager::getDeviceKey(std::uint32_t index) const
{
    const auto list = snapshot();
    return index < list->size() ? (*list)[index].getKey() : juce::String();
}

std::vector<AudioDeviceInfo> AudioManager::findDevicesByKey(const juce::String& key) const
{
    juce::StringArray parts;
    parts.addTokens(key, ":", "");
    std::vector<AudioDeviceInfo> found;
    if (parts.size() != 2)
        return found;
    for (const auto& entry : *snapshot())
        if (entry.getManufacturer() == parts[0] && entry.getModelName() == parts[1])
            found.push_back(entry);
    return found;
}

AudioDeviceInfo AudioManager::findDevice(const juce::String& key, const juce::String& displayName) const
{
    for (const auto& entry : *snapshot())
        if (!entry.isEmpty() && entry.getKey() == key && entry.getDisplayName() == displayName)
            return entry;
    return {};
}

std::int32_t AudioManager::indexOfDevice(const AudioDeviceInfo& device) const
{
    if (device.getDevice() == nullptr)
        return -1;
    const auto list = snapshot();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].getDevice() == device.getDevice())
            return static_cast<std::int32_t>(i);
    return -1;
}

bool AudioManager::selectDevice(const AudioDeviceInfo& device)
{
    if (device.getDevice() == nullptr)
        return false;
    const auto list = snapshot();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].getPlugin() == device.getPlugin() && (*list)[i].getDevice() == device.getDevice())
            return setCurrentDevice(static_cast<std::int32_t>(i));
    return false;
}

juce::StringArray AudioManager::getScanNotes() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    return scanNotes;
}

bool AudioManager::refreshConnections()
{
    if (rescanning.load())
        return false;
    const auto list = snapshot();
    std::vector<bool> now;
    bool changed = false;
    for (const auto& entry : *list) {
        // Only the built-in plug-ins' devices answer this from their own state, safely beside a
        // job that uses the device; a plug-in library's device is asked nothing it did not expect.
        bool connected = entry.connected;
        if (entry.device2 != nullptr && entry.builtIn) {
            try {
                connected = callGuarded([&] { return entry.device2->isConnected(); });
            } catch (const std::exception& e) {
                HALVO_LOG(
                    halvo::log::Error, "Device::isConnected exception ('" << entry.getKey() << "'): " << e.what());
                connected = false;
            }
        }
        changed = changed || connected != entry.connected;
        now.push_back(connected);
    }
    if (!changed)
        return false;
    auto updated = std::make_shared<DeviceList>(*list);
    for (std::size_t i = 0; i < updated->size(); ++i)
        (*updated)[i].connected = now[i];
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        if (devices != list)
            return false; // a rescan came in between: its list is newer
        devices = std::move(updated);
    }
    connectionsChanged();
    return true;
}

void AudioManager::forgetStream()
{
    const std::lock_guard<std::mutex> lock(stateLock);
    startedChannels.clear();
    startedRate = 0;
    startedCallback = nullptr;
}

bool AudioManager::setCurrentDevice(std::int32_t index)
{
    if (index != currentIndex.load()) {
        const auto old = getCurrentDevice();
        if (Device* device = old.getDevice()) {
            device->stop();
            // A plug-and-play processor is told when it stops and starts being the chosen one.
            if (auto* processor = dynamic_cast<TunvikPluginDevice*>(device))
                processor->setHostSelection(false);
        }
        forgetStream();
        currentIndex.store(index);
        sampleRate.store(0);
        deviceChanged();
    }
    // Also for the index it already had: after a rescan the processor there is a new
    // connection, which has not heard it yet.
    if (auto* processor = dynamic_cast<TunvikPluginDevice*>(getCurrentDevice().getDevice()))
        processor->setHostSelection(true);
    return tryStartAudioStream();
}

bool AudioManager::setSampleRate(std::int32_t rate)
{
    sampleRate.store(rate);
    sampleRateChanged();
    return tryStartAudioStream();
}

bool AudioManager::tryStartAudioStream()
{
    try {
        auto entry = getCurrentDevice();
        const std::int32_t rate = sampleRate.load();
        Device* device = entry.getDevice();
        if (device == nullptr || rate == 0)
            return true;

        ICaptureCallback* capture = nullptr;
        DeviceCaptureProvider provider;
        {
            const std::lock_guard<std::mutex> lock(stateLock);
            provider = deviceCaptureProvider;
        }
        if (provider)
            capture = provider();
        if (capture == nullptr && (entry.getCapabilities() & Capability_kAudioCapture) != 0)
            capture = &dummyCaptureCallback;

        const auto document = HalvoFileManager::getInstance()->getDocument();
        const std::uint32_t numChannels = document->getNumChannels();
        if (numChannels == 0)
            return false;
        std::vector<std::int32_t> channels;
        for (std::uint32_t channel = 0; channel < numChannels; ++channel) {
            const std::int32_t output = document->getChannelOutput(channel);
            if (output < 0)
                return false;
            channels.push_back(output);
        }

        bool running = false;
        {
            const std::lock_guard<std::mutex> lock(stateLock);
            if (channels == startedChannels && rate == startedRate && capture == startedCallback)
                return false; // already runs as wanted
            running = !startedChannels.empty();
        }
        if (running) {
            device->stop();
            forgetStream(); // whatever happens next, the old stream no longer runs
        }

        const EResult result
            = device->start(rate, channels.data(), static_cast<std::uint32_t>(channels.size()), capture);
        HALVO_LOG(halvo::log::Trace, "tryStartAudioStream: Calling Device::start(...) returned " << result);
        if (result == Result_kOk) {
            {
                const std::lock_guard<std::mutex> lock(stateLock);
                startedChannels = channels;
                startedRate = rate;
                startedCallback = capture;
            }
            streamStarted();
            return true;
        }
        if (const juce::String error = getLastErrorMessage(); error.isNotEmpty())
            showDeviceError(result, error, entry.getModelName());
        return false;
    } catch (const std::exception& e) {
        HALVO_LOG(halvo::log::Error, "tryStartAudioStream exception code = " << e.what());
        return true;
    }
}

bool AudioManager::isStreamRunning() const
{
    const std::lock_guard<std::mutex> lock(stateLock);
    return !startedChannels.empty();
}

void AudioManager::stopAudioStream()
{
    const auto entry = getCurrentDevice();
    if (Device* device = entry.getDevice()) {
        device->stop();
        forgetStream();
    }
}

std::vector<std::int32_t> AudioManager::getCurrentDeviceSampleRates() const
{
    return getCurrentDevice().getSampleRates();
}

std::uint32_t AudioManager::getNumOutputChannels() const
{
    return getCurrentDevice().getNumOutputChannels();
}

juce::String AudioManager::getLastErrorMessage() const
{
    const auto entry = getCurrentDevice();
    Device* device = entry.getDevice();
    if (device == nullptr)
        return {};
    try {
        std::array<char, 1024> buffer {};
        const EResult result = device->getLastErrorMessage(buffer.data(), 1023);
        if (result != Result_kOk && result != Result_kBufferTooSmall)
            return {};
        return fromDeviceText(std::string_view(buffer.data(), strnlen(buffer.data(), 1023)));
    } catch (const std::exception& e) {
        return "Device::getLastErrorMessage exception: " + halvo::lenientUtf8ToString(e.what());
    }
}

std::vector<AudioDeviceInfo> AudioManager::getCaptureDevices() const
{
    std::vector<AudioDeviceInfo> found;
    for (auto entry : *snapshot())
        if (entry.wasConnectedWhenListed() && (entry.getCapabilities() & Capability_kAudioCapture) != 0)
            found.push_back(entry);
    return found;
}

AudioDeviceInfo AudioManager::getCaptureDevice(std::uint32_t index) const
{
    const auto found = getCaptureDevices();
    return index < found.size() ? found[index] : AudioDeviceInfo();
}

bool AudioManager::hasCaptureDevice() const
{
    return !getCaptureDevices().empty();
}

juce::String AudioManager::getDeviceKeyOf(const Device* device) const
{
    for (const auto& entry : *snapshot())
        if (entry.getDevice() == device)
            return entry.getKey();
    return {};
}

void AudioManager::stopAllDevices()
{
    const std::lock_guard<std::mutex> lock(stopAllLock);
    for (const auto& entry : *snapshot())
        if (entry.wasConnectedWhenListed() && entry.getDevice() != nullptr)
            entry.getDevice()->stop();
}

std::vector<juce::File> AudioManager::findPluginFolders()
{
    const juce::File root = getApplicationDirectory(ApplicationDirectory::Plugins);
    std::set<juce::String> seen;
    std::vector<juce::File> folders;
    for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*.so", juce::File::findFiles)) {
        const juce::File folder = entry.getFile().getParentDirectory();
        if (seen.insert(folder.getFullPathName()).second)
            folders.push_back(folder);
    }
    return folders;
}

bool AudioManager::deviceOffersSampleRate(Device* device, std::int32_t rate)
{
    if (device == nullptr)
        return false;
    std::int32_t offered = 0;
    for (std::uint32_t i = 0; device->getSampleRate(i, &offered); ++i)
        if (offered == rate)
            return true;
    return false;
}

EResult AudioManager::reservedOp33(std::int32_t a, std::int32_t b, void* c) const
{
    return getCurrentDevice().reservedOp33(a, b, c);
}

} // namespace halvo::audio
