#pragma once
// The channel table of the output and levels page: one row per project channel, mapping it
// to a device output (outputs stay unique by swapping), naming it, flagging subwoofers,
// setting per-channel attenuation and playing a test signal per channel. The arrow keys and
// the space bar drive the selected row. Message thread, except the stimulus callbacks.

#include "audio/TunvikIo.h"
#include "model/HalvoDocument.h"
#include "utils/FeatureKeys.h"
#include "view/components/ChannelMapComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace utility {

/**
 * Maps key codes to functions. An entry that ignores repeats acts once per press: while its
 * key stays down, further presses (auto-repeats) are swallowed. Message thread.
 */
class KeyPressHandler : public juce::KeyListener {
public:
    using Function = std::function<bool(const juce::KeyPress&)>;

    /** Stores or replaces the entry of keyCode. */
    void addKeyHandler(int keyCode, Function function, bool ignoreRepeats);

    bool keyPressed(const juce::KeyPress& key, juce::Component* originating) override;
    /** On a release forgets every held code whose key is no longer down; always false. */
    bool keyStateChanged(bool isKeyDown, juce::Component* originating) override;

    /** Forgets that code is held (tests without a real keyboard state, and key-up handling). */
    void keyReleased(int keyCode) { keysDown.erase(keyCode); }

private:
    struct Entry {
        Function function;
        bool ignoreRepeats = false;
    };
    std::map<int, Entry> handlers;
    std::set<int> keysDown;
};

} // namespace utility

/** Runtime feature keys of the channel table. */
struct ChannelMapsFeatures {
    static constexpr const char* deviceLayout = halvo::features::deviceLayout; // device-named outputs fix the layout
};

/** Shows the channel configuration question; true for OK. Message thread. */
bool confirmChannelConfigurationChange();

/** Clears the project, its chart channels and groups, and resets the wizard steps. Message thread. */
void clearCurrentDocument();

class ChannelMapsComponent : public juce::Component, public ChannelMapComponent::Listener {
public:
    /** Command messages the table posts to itself. */
    static constexpr int stopAllCommand = 1;
    static constexpr int grabFocusCommand = 2;
    /** Test signal repetitions per play. */
    static constexpr std::uint32_t stimulusRepeats = 3600;

    ChannelMapsComponent(std::uint32_t channelCount, std::uint32_t outputCount);
    /** Stops a playing stimulus first, so the device calls back no more into this table. */
    ~ChannelMapsComponent() override;

    void writeRowsToDocument(const halvo::HalvoDocument::Ptr& document);
    void stopAllTestSignals();
    virtual void adjustSelectedGain(float dB);
    void moveSelection(std::int32_t step);
    void togglePlaySelected();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int command) override;

    void outputChanged(ChannelMapComponent* row, std::int32_t oldOutput, std::int32_t newOutput) override;
    bool playClicked(ChannelMapComponent* row) override;
    void playStopped(ChannelMapComponent* row) override;
    void nameChanged(ChannelMapComponent* row, const juce::String& name) override;
    void gainChanged(ChannelMapComponent* row, float attenuationDb) override;
    void subwooferChanged(ChannelMapComponent* row, bool on) override;

    /** The device's callback for this table's test signals (tests play the device's part). */
    tunvik_io::IStimulusCallback* getStimulusCallback() const { return stimulus.get(); }

    int getNumRows() const { return container.getNumChildComponents(); }
    ChannelMapComponent* getRow(int index) const;
    std::int32_t getSelectedRow() const { return selectedRow; }
    bool isPlaying() const { return playing; }
    std::int32_t getColumnFlags() const { return columnFlags; }
    juce::Viewport& getViewport() { return viewport; }
    /** The promotion hover trigger over the table and its rows (guided mode); null without one. */
    juce::MouseListener* getPromotionTrigger() const { return promotionTrigger; }
    utility::KeyPressHandler& getKeyHandler() { return keyHandler; }

    class ChannelMapComponentContainer : public juce::Component {
    public:
        ~ChannelMapComponentContainer() override { deleteAllChildren(); }
        void resized() override;
    };

    class ChannelViewPort : public juce::Viewport {
    public:
        bool keyPressed(const juce::KeyPress&) override { return false; }
        /** The column titles above the rows scroll sideways with them. */
        void visibleAreaChanged(const juce::Rectangle<int>&) override
        {
            if (auto* table = getParentComponent())
                table->repaint(0, 0, table->getWidth(), 24);
        }
    };

private:
    /**
     * What the device calls, from its own thread. It outlives the table only while a posted
     * completion is on its way: the table detaches it under the lock before it goes, and a
     * completion delivered after that finds no table.
     */
    class StimulusRelay : public tunvik_io::IStimulusCallback, public std::enable_shared_from_this<StimulusRelay> {
    public:
        explicit StimulusRelay(ChannelMapsComponent* t) : table(t) { }
        void detach();
        void onStimulusStarted(std::int32_t) override { }
        void onStimulusFinished(std::int32_t) override { }
        std::int32_t onStimulusCompleted() override;

    private:
        std::mutex lock;
        ChannelMapsComponent* table; // guarded by lock; null once detached
    };

    void highlightOnly(ChannelMapComponent* row);

    // The container is declared first so that it outlives the viewport that shows it.
    ChannelMapComponentContainer container;
    ChannelViewPort viewport;
    bool rowsBuilt = false;
    bool playing = false;
    bool customSystem = false;
    std::int32_t selectedRow = 0;
    utility::KeyPressHandler keyHandler;
    std::int32_t columnFlags = 0;
    std::shared_ptr<StimulusRelay> stimulus;
    juce::MouseListener* promotionTrigger = nullptr; // owned by the promotion registry
};
