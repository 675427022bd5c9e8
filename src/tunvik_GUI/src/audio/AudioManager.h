#pragma once
// The one place that knows which audio devices exist and which one is in use: it creates
// the device plug-ins, lists their devices, holds the current device and its stream rate,
// and starts and stops the current device's stream.

#include "audio/AudioDeviceInfo.h"
#include "audio/PluginHolder.h"
#include "audio/TunvikIo.h"
#include "dsp/IDeviceCapabilities.h"
#include "utils/Settings.h"
#include "utils/Singleton.h"

#include <juce_data_structures/juce_data_structures.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvo::audio {

/** Progress of a rescan, reported by the audio manager on the rescan's thread. */
class IRescanProgress {
public:
    virtual ~IRescanProgress() = default;
    /** Fraction 0..1 of the plug-ins scanned so far. */
    virtual void setProgress(float fraction) = 0;
};

/**
 * The entry of wanted in an ascending, non-empty list: the nearer of the first entry above
 * wanted and its predecessor (the predecessor on a tie), the last entry when none is above,
 * the first when the first is above.
 */
std::int32_t findNearestValue(const std::vector<std::int32_t>& ascending, std::int32_t wanted);

/**
 * Process-wide (Halvo::Singleton). Creating it does not scan: the device list stays empty
 * until the first rescanDevices.
 *
 * Plug-in order (also the order of the device list): the sound cards (JACK, then ALSA;
 * only with the setting "Soundcards", which defaults to true on Linux; JACK unless
 * "ExcludedHostAPIs" contains "ASIO" or "JACK", ALSA unless it contains "ALSA"), the
 * plug-and-play processors, the network processors. The latter two come from other parts of
 * the program through setProcessorPluginCreators; until a creator is set its position stays
 * empty. With the networkPlugin switch off, plug-in libraries (audio/PluginLibraries.h) take
 * the place of the network processors.
 *
 * Device list: replaced whole by each rescan and read through a snapshot, so a reader never
 * sees a half-built list; it is empty from the start of a rescan until the new list is in.
 * Entries borrow plug-ins and devices: from the start of a rescan until its end
 * (isRescanning), entries taken before refer to released plug-ins and must not be used.
 *
 * Threading: rescanDevices runs on a job thread; the other operations are called from the
 * message thread and from job threads. The list snapshot, the current index and rate and
 * the running-stream record are guarded; device calls and message boxes happen outside any
 * lock. The signals fire on the thread that made the change.
 */
class AudioManager : public Halvo::Singleton<AudioManager> {
public:
    // Build switches.
    static constexpr bool soundCardsAlways = false; // create the sound-card plug-ins whatever "Soundcards" says
    static constexpr bool networkPlugin = true; // the network plug-in takes the place of plug-in libraries
    static constexpr bool libraryFolders = true; // with networkPlugin off: plug-in libraries are searched
    static constexpr bool manifestSearch = false; // the "Plugins" folder is searched with one manifest per folder

    /** Device type selectors of createSoundCardHolder. */
    enum SoundCardKind : int { selfRecordingSoundCards = 0, sharedSoundCards = 1, exclusiveSoundCards = 2 };

    /** Makes the holder of a plug-in that lives in another part of the program; null for none. */
    using PluginCreator = std::function<std::unique_ptr<PluginHolder>(std::shared_ptr<SettingsManager::SettingsFile>)>;
    /** The capture manager when it records through the current device (it answers null otherwise). */
    using DeviceCaptureProvider = std::function<tunvik_io::ICaptureCallback*()>;

    /** Opens the shared plug-in settings file "halvoio.settings" beside the user settings; no plug-in yet. */
    AudioManager();
    /** Releases every plug-in in list order, then the shared settings. */
    ~AudioManager() override;
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    boost::signals2::signal<void()> deviceChanged; // the current device index changed
    boost::signals2::signal<void()> sampleRateChanged; // on every setSampleRate
    boost::signals2::signal<void()> streamStarted; // a stream was started successfully

    /**
     * Releases the plug-ins, creates them anew and lists their devices; progress (may be
     * null) hears i/n before and (i+1)/n after plug-in i of n. The project's channel-to-
     * output map is cleared. The current index and rate are kept. firstScan changes nothing.
     */
    void rescanDevices(IRescanProgress* progress, bool firstScan);
    bool isRescanning() const { return rescanning.load(); }

    int getNumDevices() const;
    /** A copy of the entry; an empty entry past the end. */
    AudioDeviceInfo getDevice(std::uint32_t index) const;
    /** A copy of the current entry; an empty entry when none is current. */
    AudioDeviceInfo getCurrentDevice() const;
    std::int32_t getCurrentDeviceIndex() const { return currentIndex.load(); }
    std::int32_t getSampleRate() const { return sampleRate.load(); }
    /** manufacturer ":" modelName of the entry; empty for an index past the end. */
    juce::String getDeviceKey(std::uint32_t index) const;
    /** The entries whose manufacturer and model name equal the key's two ":"-separated parts (exactly two). */
    std::vector<AudioDeviceInfo> findDevicesByKey(const juce::String& key) const;
    /** Index of the first entry with the same device; -1 when none. */
    std::int32_t indexOfDevice(const AudioDeviceInfo& device) const;
    /** setCurrentDevice of the first entry with the same plug-in and device; false (nothing done) when none. */
    bool selectDevice(const AudioDeviceInfo& device);
    /**
     * Makes index the current device: a different index stops the old device's stream,
     * resets the rate to 0 and fires deviceChanged. Answers tryStartAudioStream (which
     * starts nothing while the rate is 0).
     */
    bool setCurrentDevice(std::int32_t index);
    /** Sets the stream rate, fires sampleRateChanged and answers tryStartAudioStream. */
    bool setSampleRate(std::int32_t rate);
    /**
     * Starts the current device at the current rate on the project's channel outputs (in
     * channel order), unless it already runs with the same channels, rate and capture
     * callback (then false). False without channels or when a channel has no output. A
     * failed start shows "Device Error" with the device's error text and answers false.
     * True without a device or rate (nothing to do).
     */
    bool tryStartAudioStream();
    /** True while the current device's stream runs (tryStartAudioStream started it and nothing stopped it). */
    bool isStreamRunning() const;
    /** The same as tryStartAudioStream. */
    bool startAudioStream() { return tryStartAudioStream(); }
    /** Stops the current device and forgets the running stream. */
    void stopAudioStream();

    /**
     * True when a device is current and its capabilities hold Capability_kFilterSlots; false
     * while a rescan runs (the entries then refer to released plug-ins).
     */
    bool currentDeviceHasFilterSlots() const;
    std::vector<std::int32_t> getCurrentDeviceSampleRates() const;
    std::uint32_t getNumOutputChannels() const;
    /** The current device's pending error text (also when truncated); empty without one. */
    juce::String getLastErrorMessage() const;
    std::shared_ptr<SettingsManager::SettingsFile> getSharedSettings() const { return sharedSettings; }

    // Operations without a caller in this program.
    /** Entries that record themselves and were connected when listed. */
    std::vector<AudioDeviceInfo> getCaptureDevices() const;
    AudioDeviceInfo getCaptureDevice(std::uint32_t index) const;
    bool hasCaptureDevice() const;
    /** The key of the entry holding device; empty when none does. */
    juce::String getDeviceKeyOf(const tunvik_io::Device* device) const;
    /** Under its own lock: stop on every entry connected when listed. */
    void stopAllDevices();
    /** The folders in or below the "Plugins" folder that hold a shared library, each once. */
    static std::vector<juce::File> findPluginFolders();
    /** True when the device lists rate among its rates. */
    static bool deviceOffersSampleRate(tunvik_io::Device* device, std::int32_t rate);
    /** Forwards to the current device's reserved operation; Result_kNotImplemented without one. */
    tunvik_io::EResult reservedOp33(std::int32_t a, std::int32_t b, void* c) const;

    /**
     * The holder of a new sound-card plug-in: selfRecordingSoundCards (JACK, plain channel
     * names, listed as "JACK"), sharedSoundCards or exclusiveSoundCards (ALSA, "Sound cards
     * (ALSA)"). Null when the framework lacks the type.
     */
    static std::unique_ptr<PluginHolder> createSoundCardHolder(int kind);

    /** Sets who makes the plug-and-play and the network plug-ins at the next rescan (either may be empty). */
    void setProcessorPluginCreators(PluginCreator plugAndPlay, PluginCreator network);
    /** Sets who decides whether the capture manager records through the current device. */
    void setDeviceCaptureProvider(DeviceCaptureProvider provider);

    /**
     * Scans one plug-in and appends an entry per usable device to list: the description
     * parsed, include and exclude patterns and the model-name remapping applied, devices
     * without rates listed only with an error text. Faults and exceptions inside the plug-in
     * are logged and cost that plug-in (or device) its entries.
     */
    static void addPluginDevices(std::vector<AudioDeviceInfo>& list, const std::shared_ptr<PluginHolder>& holder);
    /** The same with entries that only borrow the holder's devices (the caller keeps the holder alive). */
    static void addPluginDevices(std::vector<AudioDeviceInfo>& list, const PluginHolder& holder);

protected:
    /** The process-wide manager answers the DSP side's device questions (dsp/IDeviceCapabilities.h). */
    void initSingleton() override;

private:
    using DeviceList = std::vector<AudioDeviceInfo>;

    void loadPlugins();
    void releasePlugins();
    std::shared_ptr<const DeviceList> snapshot() const;
    /** Empties the running-stream record. */
    void forgetStream();

    mutable std::mutex stateLock; // guards devices (the pointer), the running-stream record and the creators
    std::atomic<std::int32_t> currentIndex {-1};
    std::atomic<std::int32_t> sampleRate {0};
    std::vector<std::int32_t> startedChannels;
    std::int32_t startedRate = 0;
    tunvik_io::ICaptureCallback* startedCallback = nullptr;
    std::vector<std::shared_ptr<PluginHolder>> plugins; // rescan thread only; entries share them
    std::shared_ptr<const DeviceList> devices;
    std::mutex stopAllLock;
    std::atomic<bool> rescanning {false};
    std::shared_ptr<SettingsManager::SettingsFile> sharedSettings;
    PluginCreator plugAndPlayCreator;
    PluginCreator networkCreator;
    DeviceCaptureProvider deviceCaptureProvider;
    std::shared_ptr<halvo::IDeviceCapabilities> installedCapabilities; // what initSingleton installed
};

} // namespace halvo::audio
