#pragma once
// Content of the first wizard page: the playback device (listed under manufacturer headings
// after a device scan job), the system configuration and channel count, optionally the
// filter sample rates and a manually entered device address. Changes that would discard the
// project's measurements are confirmed first.
//
// Threading: message thread. Scans run as jobs on the DSP pool and report by a posted
// DevicesRescannedMessage; the audio manager's device-change signal is answered by a posted
// message for the part that touches components.

#include "view/components/CompositeBoxLookAndFeel.h"
#include "view/components/IPSettingComponent.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/pages/SampleRatesComponent.h"
#include "view/windows/DeviceNotices.h"

#include "audio/capture/RescanAudioDevicesJob.h"
#include "dsp/MessageListenerHandler.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

/** Posted by applyChannelCount for a project without channels; its handler clears the modified flag. */
struct DocumentResetMessage : public juce::Message { };

/** Shows or hides the Settings button (posted by the device-change slot, which touches no component). */
struct EnableSettingsPanelButtonMessage : public juce::Message {
    explicit EnableSettingsPanelButtonMessage(bool show_) : show(show_) { }
    const bool show;
};

/** Asks for a full rescan (nothing in the program posts it). */
struct RescanForcedMessage : public juce::Message { };

/** Fills the device list from the audio manager; attached to it as a mouse listener. */
class DeviceUpdator : public juce::MouseListener {
public:
    DeviceUpdator(juce::ComboBox& list, CompositeBoxLookAndFeel& look);
    ~DeviceUpdator() override;
    /**
     * Lists the audio manager's entries under their manufacturers and selects the remembered
     * item again. An entry that is not connected reads "(not connected)", one of the list
     * before a running rescan (or every entry, with scanRunning) "(rescanning...)"; neither
     * can be chosen.
     */
    void updateDeviceList(bool scanRunning = false);

private:
    juce::ComboBox* deviceList;
    CompositeBoxLookAndFeel* look;
};

class SoundSetupComponent : public juce::Component,
                            public utility::ComboBoxListenerHandler,
                            public utility::ButtonListenerHandler,
                            public utility::MessageListenerHandler<halvo::audio::DevicesRescannedMessage>,
                            public utility::MessageListenerHandler<DocumentResetMessage>,
                            public utility::MessageListenerHandler<EnableSettingsPanelButtonMessage>,
                            public utility::MessageListenerHandler<RescanForcedMessage> {
public:
    static constexpr int customConfigurationId = 1000;
    /** Build constants: manual address entry exists only with a port above 0. */
    static constexpr int manualAddressPort = -1;
    static constexpr int manualAddressProtocolVersion = 1;

    /** The system configurations offered while the device layout feature is off (id = channels, custom 1000). */
    static const std::vector<std::pair<juce::String, int>>& systemConfigurations();

    /** pageIndex is the page's place in the workflow (not used). Queues the first scan. */
    explicit SoundSetupComponent(int pageIndex = 0);
    ~SoundSetupComponent() override;

    void handle(const halvo::audio::DevicesRescannedMessage& message) override;
    void handle(const DocumentResetMessage& message) override;
    void handle(const EnableSettingsPanelButtonMessage& message) override;
    void handle(const RescanForcedMessage& message) override;

    void refreshSelections(bool keepFirstDevice);
    void deviceSelectionChanged();
    void applyDeviceConfiguration(halvo::audio::AudioDeviceInfo entry);
    void configurationChanged();
    void channelCountChanged();
    void applyChannelCount(int n);
    static void clearCurrentDocument();
    /** Dialog 1; true for OK. */
    static bool confirmConfigurationChange();
    void onProjectLoaded();
    void onDeviceChanged();
    void rescanDevices();
    void showDeviceSettings();
    void manualAddressToggled();

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::ComboBox& getDeviceList() { return deviceList; }
    juce::ComboBox& getConfigurationList() { return configurationList; }
    juce::ComboBox& getChannelCountList() { return channelCountList; }
    juce::Label& getDetailLabel(int i) { return *detailLabels[static_cast<std::size_t>(i)]; }
    StandardButton& getRescanButton() { return rescanButton; }
    StandardButton& getSettingsButton() { return settingsButton; }
    SampleRatesComponent* getSampleRates() const { return sampleRates.get(); }
    const CompositeBoxLookAndFeel& getDeviceListLook() const { return deviceListLookAndFeel; }

private:
    using utility::ButtonListenerHandler::addCallback;

    void startScan(bool initialScan);
    /** Enables the device items that are connected and fit the configuration (the id selected). */
    void enableDeviceItems(int configuration);
    /** A listed device's connection changed: its item says so, and the current device's loss is told. */
    void onConnectionsChanged();
    /**
     * After a scan: the device to make current (the one current before, found again; with
     * none, "LastSelectedOutput", then the first listed) and the notice for one not found.
     */
    halvo::audio::AudioDeviceInfo chooseDeviceAfterScan(const halvo::audio::DevicesRescannedMessage& message);
    void createSampleRates(bool keepDocumentRates);
    /** Selects deviceIndex again by index without notification (the answer to Cancel). */
    void revertDevice();

    int deviceIndex = -1;
    int configurationId = 0;
    int channelCount = 0;
    int maxOutputChannels = 0;
    juce::String title {"Choose system configuration"};

    std::unique_ptr<SampleRatesComponent> sampleRates;
    CompositeBoxLookAndFeel deviceListLookAndFeel;
    std::unique_ptr<juce::ToggleButton> manualAddressToggle;
    std::unique_ptr<IPSettingComponent> addressEditor;
    juce::ComboBox deviceList;
    juce::ComboBox configurationList;
    juce::ComboBox channelCountList;
    juce::Label channelCountLabel;
    std::array<std::unique_ptr<juce::Label>, 4> detailLabels;
    std::unique_ptr<DeviceUpdator> deviceUpdator;
    StandardButton rescanButton {"Rescan"};
    StandardButton settingsButton {"Settings"};

    halvo::audio::RescanAudioDevicesJob* scanJob = nullptr; // compared, never dereferenced
    boost::signals2::scoped_connection deviceConnection;
    boost::signals2::scoped_connection projectConnection;
    boost::signals2::scoped_connection connectionsConnection;
    std::unique_ptr<DeviceNotices::Attachment> notices; // the window's Rescan and the connection watch
};
