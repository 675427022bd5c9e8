#pragma once
// Content of the microphone configuration page: the recording device (a listed sound-card
// input or the processor's own microphone input), its recording channel and the
// microphone calibration file. Calibration files are found by the device's name through
// an index of the calibration folder's header lines, remembered per device in the
// settings, or taken from the processor's own microphone description.
//
// Threading: message thread, except the calibration folder index, which a thread of the page
// builds and posts back (a folder may hold many thousands of files); capture-device
// notifications are re-posted to the message thread.

#include "view/components/CompositeBoxLookAndFeel.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/pages/MicInputRules.h"

#include "dsp/MessageListenerHandler.h"
#include "utils/ParsedCalibrationFile.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/** A question or error box the page raises from a posted message, so it never blocks a click handler. */
struct MyErrorMessage : public juce::Message {
    MyErrorMessage(juce::String title_, juce::String text_, juce::String deviceName_, juce::File file_)
        : title(std::move(title_)), text(std::move(text_)), deviceName(std::move(deviceName_)), file(std::move(file_))
    {
    }
    juce::String title;
    juce::String text;
    juce::String deviceName; // empty: an information box; else a store question for this device
    juce::File file;
};

/** The calibration folder's index, built on the page's indexing thread. */
struct CalibrationIndexMessage : public juce::Message {
    explicit CalibrationIndexMessage(micinputs::CalibrationIndex index_) : index(std::move(index_)) { }
    mutable micinputs::CalibrationIndex index; // moved out by the page's one handler
};

/** Re-posts the capture manager's input-change notification to the page. */
struct CaptureDeviceChangedMessage : public juce::Message { };

class InputsPageComponent : public juce::Component,
                            public utility::ComboBoxListenerHandler,
                            public utility::ButtonListenerHandler,
                            public juce::Label::Listener,
                            public utility::MessageListenerHandler<MyErrorMessage>,
                            public utility::MessageListenerHandler<CaptureDeviceChangedMessage>,
                            public utility::MessageListenerHandler<CalibrationIndexMessage> {
public:
    /** Combo box ids beside "listed input k -> k + 1". */
    static constexpr int processorInputId = 1000;
    static constexpr int noneId = -1;
    /** Capture manager index of the processor's own microphone input. */
    static constexpr int processorInputIndex = -2;
    /** Capture-layer type whose inputs may be the processor itself (named after its model). */
    static constexpr const char* processorDriverType = "JACK";
    static constexpr const char* emptyFileText = "  -  ";

    /** pageIndex is the page's place in the workflow (not used). */
    explicit InputsPageComponent(int pageIndex = 0);
    ~InputsPageComponent() override;

    /** Refills the device list and settles its selection; restore also takes "LastSelectedInput". */
    void refreshDeviceList(bool restore);
    /** Applies the selected recording device. */
    void onDeviceChanged();
    /** Applies the selected recording channel. */
    void onChannelChanged();
    void onLoadFileClicked();
    /** Reads file and makes it the project's calibration; quiet suppresses boxes. */
    bool loadCalibrationFile(const juce::File& file, bool quiet);
    void clearCalibration();
    /** Selects, with notification, the capture manager's current input. */
    void onCaptureDeviceChanged();
    /** Empties the device list with notification (no caller among the page's own operations). */
    void clearDeviceList();

    juce::File lookupMicCalMapping(const juce::String& deviceName) const;
    void saveMicCalMapping(const juce::String& deviceName, const juce::File& file);

    void handle(const MyErrorMessage& message) override;
    void handle(const CaptureDeviceChangedMessage& message) override;
    /** The index has arrived: settles the device choice or loads the match that waited for it. */
    void handle(const CalibrationIndexMessage& message) override;
    void labelTextChanged(juce::Label*) override { }

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Capture manager input index of a device list id: -1 below 1, -2 for the processor, else id - 1. */
    static int captureIndexOfId(int id);

    // For tests and the page frame.
    juce::ComboBox& getDeviceBox() { return deviceBox; }
    juce::ComboBox& getChannelBox() { return channelBox; }
    juce::Label& getFileLabel() { return fileLabel; }
    juce::Label& getWarningLabel() { return warningLabel; }
    StandardButton& getLoadButton() { return loadButton; }
    StandardButton& getClearButton() { return clearButton; }
    const micinputs::CalibrationIndex& getCalibrationIndex() const { return calibrationIndex; }
    /** Whether the calibration folder's index has arrived from the indexing thread. */
    bool hasCalibrationIndex() const { return !indexPending; }
    const CompositeBoxLookAndFeel& getBoxLook() const { return boxLook; }

private:
    using utility::ButtonListenerHandler::addCallback;

    /** The processor's microphone description as the project's calibration; true when taken. */
    bool takeCalibrationFromDevice();
    /** Reads a calibration found for the device; sets the label, tells the user, marks it loaded here. */
    void autoLoadCalibration(const juce::File& file);
    void showFileLabel(const juce::String& text);
    /** The device chosen when none is: the calibration match among the listed inputs, else the preferred one. */
    void selectDefaultInput();
    /** The file of the index entry matching the current input's key-form name (0.9 or more), when the project has
     * none. */
    juce::File calibrationMatchByName(const juce::String& key) const;

    std::unique_ptr<ParsedCalibrationFile> calibrationFile;
    micinputs::CalibrationIndex calibrationIndex;
    bool loadedHere = false;
    CompositeBoxLookAndFeel boxLook;
    juce::ComboBox deviceBox;
    StandardButton loadButton {"Load file"};
    StandardButton clearButton {"Clear"};
    juce::Label fileLabel;
    juce::ComboBox channelBox;
    juce::Label warningLabel;
    juce::DrawableImage warningIcon;

    boost::signals2::scoped_connection projectConnection;
    boost::signals2::scoped_connection inputConnection;

    bool indexPending = true; // until the indexing thread's message arrives
    bool choiceWaiting = false; // no device chosen: the calibration match decides once the index is in
    bool matchWaiting = false; // the current input's calibration is looked up by name once the index is in
    std::vector<std::pair<int, std::string>> listedHeadingKeys; // listed input k, normalised heading of its name
    std::jthread indexer; // last: stopped and joined first
};
