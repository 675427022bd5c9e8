#pragma once
// The content of the "Output & Levels" page: the microphone's input gain and the playback
// device's output volume at the top, the channel table below. It keeps the sliders in step
// with the devices and rebuilds the table when the devices or the project change.
// Message thread only.

#include "view/pages/ChannelMapsComponent.h"
#include "view/pages/VolumePoller.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace utility {

/**
 * Maps sliders to a value function and to a double-click function; two drag ends within
 * the double-click interval count as a double click. Message thread.
 */
class SliderListenerHandler : public juce::Slider::Listener {
public:
    static constexpr std::int32_t doubleClickInterval = 400;

    ~SliderListenerHandler() override;

    void addValueCallback(juce::Slider* slider, std::function<void(double)> function);
    void removeValueCallback(juce::Slider* slider);
    void addDoubleClickCallback(juce::Slider* slider, std::function<void()> function);

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override { }
    void sliderDragEnded(juce::Slider* slider) override;

    /** The millisecond counter the double click is timed with (tests set their own). */
    std::function<std::uint32_t()> clock = [] { return juce::Time::getMillisecondCounter(); };

private:
    struct DoubleClick {
        std::uint32_t lastDragEnd = 0;
        std::function<void()> function;
    };
    std::map<juce::Slider*, std::function<void(double)>> valueFunctions;
    std::map<juce::Slider*, DoubleClick> doubleClickFunctions;
};

} // namespace utility

/** Runtime feature keys of the page (integers). */
struct LevelsPageFeatures {
    static constexpr const char* initialInputLevel
        = halvo::features::initialInputLevel; // percent, once per recording device; <= 0 none
    static constexpr const char* maxOutputVolume
        = halvo::features::maxOutputVolume; // percent, once per playback device; <= 0 none
    static constexpr const char* volumePollInterval = VolumePollerFeatures::pollInterval;
};

/** Input gain slider position (0..1, 0.7 is 0 dB, 1 is +20 dB) to the capture manager's input level. */
double inputGainToLevel(double position);
/** The inverse of inputGainToLevel. */
double inputLevelToGain(double level);
/**
 * The gain in dB that an input gain slider position stands for: levels up to 1 span -40..0 dB
 * (the capture's input volume), levels above 1 are a linear boost (+20 dB at the right end).
 */
double inputGainToDecibels(double position);
/** The slider's value as the page shows it: "+20.0 dB", "0.0 dB", "-12.5 dB". */
juce::String inputGainText(double position);

class LevelsPageComponent : public juce::Component, public utility::SliderListenerHandler {
public:
    explicit LevelsPageComponent(std::int32_t pageIndex);
    ~LevelsPageComponent() override;

    void updateDevices(bool rebuild);
    void stopAllTestSignals();
    /** Drops the device controls (the table, the poller): the project closes. */
    void releaseDevice();

    void onInputGainChanged(double position);
    void resetInputGain();
    void onOutputVolumeChanged(double value);

    void paint(juce::Graphics& g) override;
    void resized() override;

    ChannelMapsComponent* getChannelTable() const { return channelTable.get(); }
    juce::Slider& getInputGainSlider() { return *inputGainSlider; }
    juce::Slider& getOutputVolumeSlider() { return *outputVolumeSlider; }
    juce::Label& getVolumeText() { return *volumeText; }
    juce::Label& getInputGainText() { return *inputGainValue; }
    VolumePoller* getVolumePoller() const { return volumePoller.get(); }
    /** The wizard's index of the page (kept, not used by the page itself). */
    std::int32_t getPageIndex() const { return pageIndex; }

private:
    void onProjectLoaded();
    void showInputGain();

    std::unique_ptr<ChannelMapsComponent> channelTable;
    bool volumeCapped = false;
    bool inputLevelPreset = false;
    std::unique_ptr<juce::Slider> inputGainSlider;
    std::unique_ptr<juce::Slider> outputVolumeSlider;
    std::unique_ptr<juce::Label> volumeText;
    /** The input gain slider's value in dB, beside it; empty while the slider is off. */
    std::unique_ptr<juce::Label> inputGainValue;
    std::unique_ptr<VolumePoller> volumePoller;
    const std::int32_t pageIndex;
    boost::signals2::scoped_connection projectConnection;
    boost::signals2::scoped_connection inputConnection;
    boost::signals2::scoped_connection deviceConnection;
};
