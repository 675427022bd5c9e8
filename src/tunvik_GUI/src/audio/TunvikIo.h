#pragma once
// The boundary between the tool and every audio device it drives: the PC's sound cards, the
// processors of the built-in plug-ins and plug-ins compiled apart from the tool (shared
// libraries built with another compiler). It is a set of abstract classes called through
// their tables of virtual functions in the order declared here; the order is the ABI and
// must not change. Arguments and results are plain integers, booleans, floats and
// zero-terminated UTF-8 texts in caller-owned buffers. No exception crosses the boundary:
// an implementation catches its own failures and answers a result code.
//
// This header uses nothing but <cstdint>, so a plug-in library can implement it with any
// C++ compiler of the platform's C++ ABI.
//
// Ownership:
// - A plug-in owns its devices. A Device pointer from getDevice stays valid until that
//   plug-in's next scanForDevices or its destruction; callers never delete a device.
// - A device owns the filter sets in its slots, a filter set owns its filters; pointers from
//   getFilterSet and getFilter are borrowed.
// - Callback objects belong to the caller. A device keeps a capture callback from start
//   until stop (or until the callback answers non-zero), a stimulus callback until its
//   sequence completed or was stopped, a progress callback for the one call.
// - Texts answered as const char* live as long as the object that answers them.
//
// Texts that cross the boundary (the formats callers rely on):
// - Device description (Device::getName): three fields "manufacturer|model|name", a JSON
//   object ("manufacturer", "model_name", "name", "system_name", "mic_filter" {"fs",
//   "fir_taps"}, "attenuation_step_size", "volume_step_size", "skip_post_rec_delay"), or a
//   bare device name.
// - Output channel description: a plain name; a name followed by the tags "#SUB", "#IDX"
//   with two lower-case hexadecimal digits, "#GRP" with one, and "#NOEQ"; or a JSON object
//   with "name", "subwoofer", "group_id" and the optional "index" and "no_dsp".
// - Stimulus description (queryStimulus): "key=value" pairs joined by ";": a sweep gives
//   "StartFreq=", "EndFreq=", "Length=", "Silence=", "Periods=", "FadeOutTailHz=" in this
//   order, noise gives "Length=" alone.
// - Topology information: "key=value" pairs joined by ";"; for "FIIR"
//   "NbrOfFIRTaps=%u;NbrOfIIRSections=%u".
// - Volume text (getVolume): the master level as "%.1f dB".
// - Filter-set text (loadFilter): the filter-file text of the project's filter export.
//
// Threading: device operations come from the message thread, the measurement job's thread
// and DSP job threads; an implementation guards its own state against its own threads.
// Callbacks arrive on the device's threads (the first onStimulusStarted may come on the
// caller's thread before the arming call returns); they only queue work and never call
// back into the device.

#include <cstdint>

namespace tunvik_io {

/** Result of device operations. The values are part of the ABI. */
enum EResult : std::int32_t {
    Result_kOk = 0,
    Result_kFailed = 1, // also: filter slot number out of range in loadFilter
    Result_kOutOfMemory = 2, // also: the device failed to build its stimulus
    Result_kIndexOutOfRange = 3,
    Result_kParameterNull = 4,
    Result_kNotImplemented = 5, // the answer of every operation a device does not offer
    Result_kFileNotFound = 6,
    Result_kChannelOverlap = 7, // the filter slot already holds a filter set
    Result_kParsingFailed = 8,
    Result_kTopologyNotSupported = 9,
    Result_kBufferTooSmall = 10, // the text was still written, truncated and terminated
    Result_kSamplerateNotSupported = 11,
    Result_kNoOfChannelsNotSupported = 12,
    Result_kNoErrors = 13, // getLastErrorMessage: no error text is pending
};

/** Capability bits of Device::getCapabilities. All other bits are zero. */
enum ECapability : std::uint32_t {
    Capability_kAudioCapture = 0x1, // records the microphone itself (ICaptureCallback given to start)
    Capability_kStimulusBuffer = 0x2, // plays stimuli the tool generates (playStimulusBuffer)
    Capability_kVolume = 0x4, // master volume can be set and read
    Capability_kControlPanel = 0x8, // showControlPanel opens the driver's panel
    Capability_kFilterSlots = 0x10, // holds filter slots that the export page fills
    Capability_kVirtualDevice = 0x80000000u, // bound to the PC's virtual audio processor
};

/** Stimulus kinds of playStimulus and queryStimulus. */
enum EStimulus : std::int32_t {
    Stimulus_kSineLogSweep = 0, // the measurement sweep
    Stimulus_kNoise = 1, // level-setting noise
    Stimulus_kSubwooferLevelCal = 2, // short low-frequency sweep of subwoofer level calibration
};

/** Recording side of a device that records itself. Implemented by the capture manager. */
class ICaptureCallback {
public:
    virtual ~ICaptureCallback() = default;
    /** The device input channel to record; asked by start. */
    virtual std::int32_t getCaptureChannel() = 0;
    /**
     * Once before the first block, by devices that know their block size in advance (may be
     * omitted). Again before a later block when the stream broke off in between (audio was
     * lost): the blocks from there on do not continue the earlier ones.
     */
    virtual void onCaptureStarted(std::uint32_t samplesPerBlock) = 0;
    /** One block of recorded mono samples (full scale 1.0); non-zero stops delivery until the next start. */
    virtual std::int32_t onCapturedAudio(const float* samples, std::uint32_t count) = 0;
};

/**
 * Progress of one stimulus sequence: for each listed channel in list order started then
 * finished with that channel (an index into start's channel list), then completed once.
 */
class IStimulusCallback {
public:
    virtual ~IStimulusCallback() = default;
    virtual void onStimulusStarted(std::int32_t channel) = 0;
    virtual void onStimulusFinished(std::int32_t channel) = 0;
    /** The whole sequence has ended; the answer is not used. */
    virtual std::int32_t onStimulusCompleted() = 0;
};

/** Progress of a long device operation (filter download). */
class IProgressCallback {
public:
    virtual ~IProgressCallback() = default;
    /** A status text of length bytes for the user; false asks the device to cancel. */
    virtual bool setStatusText(const char* text, std::uint32_t length) = 0;
    /** Progress 0..1; false asks the device to cancel the operation. */
    virtual bool setProgress(float fraction) = 0;
};

/** One channel's filter in a filter set. */
class Filter {
public:
    virtual ~Filter() = default;
    virtual const char* getName() = 0; // channel name
    virtual const char* getDescription() = 0; // may be empty
    virtual std::uint32_t getChannelIndex() = 0; // device output channel, from 0
    virtual EResult reservedOp4() = 0; // Result_kNotImplemented
    virtual EResult reservedOp5() = 0; // Result_kNotImplemented
    virtual float getGain() = 0; // dB
    virtual EResult reservedOp7() = 0; // Result_kNotImplemented
    virtual EResult reservedOp8() = 0; // Result_kNotImplemented
    virtual float getDelay() = 0; // ms
    virtual void reservedOp10() = 0; // does nothing
};

/** The filters held in one device slot. */
class FilterSet {
public:
    virtual ~FilterSet() = default;
    virtual const char* getName() = 0; // the filter set's project name
    virtual const char* getTechnology() = 0; // technology text of the filter file
    /** index-th channel filter into out; false past the end. out may be null to test an index. */
    virtual bool getFilter(std::uint32_t index, Filter** out) = 0;
};

/** One audio device. */
class Device {
public:
    virtual ~Device() = default;
    /** Device description text (see the header comment). */
    virtual const char* getName() = 0;
    /** ECapability bits. */
    virtual std::uint32_t getCapabilities() = 0;
    /** Input (microphone) channels of the device itself; 0 for devices that record nothing. */
    virtual std::uint32_t getNumInputChannels() = 0;
    /** Input channel name into buf (len bytes, terminator included); Result_kIndexOutOfRange for a bad index. */
    virtual EResult getInputChannelName(std::uint32_t index, char* buf, std::uint32_t len) = 0;
    /** Output (loudspeaker) channels. */
    virtual std::uint32_t getNumOutputChannels() = 0;
    /** Output channel description into buf; Result_kIndexOutOfRange for a bad index. */
    virtual EResult getOutputChannelName(std::uint32_t index, char* buf, std::uint32_t len) = 0;
    /** index-th offered rate in Hz into out; false past the end or for a null out. */
    virtual bool getSampleRate(std::uint32_t index, std::int32_t* out) = 0;
    virtual std::int32_t getDefaultSampleRate() = 0;
    /**
     * Opens the stream at sampleRate with the output channel list (device output channel
     * numbers; their order defines the stimulus channel indices). With Capability_kAudioCapture
     * the device records the input that capture->getCaptureChannel() names; capture may be null.
     */
    virtual EResult start(
        std::int32_t sampleRate, const std::int32_t* channels, std::uint32_t count, ICaptureCallback* capture)
        = 0;
    /** Closes the stream; harmless when not started. */
    virtual bool stop() = 0;
    /** Plays the device's own stimulus (EStimulus) once on each listed channel (indices into start's list). */
    virtual EResult playStimulus(
        std::int32_t kind, const std::int32_t* channels, std::uint32_t count, IStimulusCallback* cb)
        = 0;
    /** As playStimulus with length mono samples (full scale 1.0) that the device copies before it returns. */
    virtual EResult playStimulusBuffer(const float* samples, std::uint32_t length, const std::int32_t* channels,
        std::uint32_t count, IStimulusCallback* cb)
        = 0;
    /** Ends stimulus playback; returns when the device has stopped (or after its own time-out). */
    virtual void stopStimulus() = 0;
    /** True from a successful arming call until the sequence completed or was stopped. */
    virtual bool isStimulusPlaying() = 0;
    /** The device's own stimulus of that kind at that rate as stimulus description text. */
    virtual EResult queryStimulus(std::int32_t kind, std::uint32_t sampleRate, char* buf, std::uint32_t len) = 0;
    /** Output latency in ms; 0 when not reported. */
    virtual double getLatency() = 0;
    virtual std::uint32_t getNumFilterSlots() = 0;
    virtual bool setActiveFilterSlot(std::int32_t slot) = 0;
    virtual std::int32_t getActiveFilterSlot() = 0;
    /** index-th filter set held in slot; false when there is none. */
    virtual bool getFilterSet(std::uint32_t slot, std::uint32_t index, FilterSet** out) = 0;
    /** Reserved, no caller: Result_kNotImplemented. */
    virtual EResult reloadFilter(std::uint32_t slot, const char* text) = 0;
    /** Parses the filter-set text into the slot and places it on the device. */
    virtual EResult loadFilter(std::uint32_t slot, const char* text, std::uint32_t length) = 0;
    /** Removes the set from its slot (on the device too) and deletes it; false when no slot holds it. */
    virtual bool discardFilter(FilterSet* set) = 0;
    virtual void setFilteringEnabled(bool on) = 0;
    virtual bool isFilteringEnabled() = 0;
    /** Master volume as a position 0..1 between the device's minimum and maximum. */
    virtual bool setVolume(float position) = 0;
    /** Master volume position 0..1 (-1 when not offered); the volume text into text when not null. */
    virtual float getVolume(char* text, std::uint32_t len) = 0;
    /** Largest per-channel attenuation in dB. */
    virtual float getMaxChannelAttenuation() = 0;
    virtual bool setChannelAttenuation(std::uint32_t channel, float dB) = 0;
    virtual float getChannelAttenuation(std::uint32_t channel) = 0;
    /** The device's label of a channel in a layout of channelCount channels. */
    virtual EResult getChannelLabel(std::uint32_t channelCount, std::uint32_t channel, char* buf, std::uint32_t len)
        = 0;
    virtual EResult showControlPanel() = 0;
    /** Reserved, no caller: answers at once. */
    virtual EResult reservedOp33(std::int32_t a, std::int32_t b, void* c) = 0;
    /** Parameters of a filter topology at a rate as topology information text. */
    virtual EResult getTopologyInformation(const char* topology, std::uint32_t sampleRate, char* buf, std::uint32_t len)
        = 0;
    /** Copies the pending error text (truncated, terminated); Result_kNoErrors or an empty text when none. */
    virtual EResult getLastErrorMessage(char* buf, std::uint32_t len) = 0;
};

/** A device with five more operations; callers test for it at run time and fall back to Device. */
class Device2 : public Device {
public:
    /** The device is still reachable. */
    virtual bool isConnected() = 0;
    /** Reserved, no caller: Result_kNotImplemented. */
    virtual EResult reservedOp37() = 0;
    /** loadFilter with progress reports; the audio manager prefers it whenever a device offers it. */
    virtual EResult loadFilterWithProgress(
        std::uint32_t slot, const char* text, std::uint32_t length, IProgressCallback* progress)
        = 0;
    virtual bool discardFilterWithProgress(FilterSet* set, IProgressCallback* progress) = 0;
    /** Serial number or unique identifier text; Result_kNotImplemented when there is none. */
    virtual EResult getSerialNumber(char* buf, std::uint32_t len) = 0;
};

/** A device plug-in: scans for devices and hands them out. */
class Plugin {
public:
    /** Deletes the plug-in's devices. */
    virtual ~Plugin() = default;
    virtual const char* getName() = 0; // shown beside its devices
    virtual const char* getManufacturer() = 0;
    virtual const char* getVersion() = 0;
    virtual const char* getBuildDate() = 0;
    /** Discards the previous scan's devices and lists the devices anew; callers ignore the answer. */
    virtual bool scanForDevices() = 0;
    /** index-th device of the last scan into out; false past the end (out untouched). */
    virtual bool getDevice(std::uint32_t index, Device** out) = 0;
};

/** The device interface version of this header (devices may implement Device2). */
inline constexpr std::uint32_t currentInterfaceVersion = 5;

} // namespace tunvik_io
