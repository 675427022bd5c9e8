#pragma once
// The filter design page: the channel strip with one row of buttons below it. The optimise
// button starts the filter optimisation (and, in the create-and-export mode, the export of
// the new filters into filter slot 0 of the current device); the target buttons load, save
// and compute the active group's target; the file buttons save the filters as a filter file
// and export the averaged spectra; two buttons open the crossover and delay/gain dialogs.
// Runtime features decide which buttons are added and where the optimise button sits; in the
// guided mode it reads "Create filters" and carries a hover hint, and Save Filter is left out.
//
// Threading: message thread only. The optimisation and the export run on the DSP job pool
// and report back by message (FilterExportMessage).

#include "audio/FilterExportJob.h"
#include "dsp/MessageListenerHandler.h"
#include "dsptoolbox/design/target.h"
#include "model/HalvoDocument.h"
#include "utils/FeatureKeys.h"
#include "view/components/ListenerHandlers.h"
#include "view/components/StandardButton.h"
#include "view/components/WorkPage.h"
#include "view/pages/ChannelsContainer.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <vector>

class DspJobBase;

/** Keys of the runtime features the page reads (feature registry); each is read when it is needed. */
struct GraphPageFeatures {
    static constexpr const char* createAndExport = halvo::features::directFilterLoading; // also exports to slot 0
    static constexpr const char* saveFilter = halvo::features::saveFilterButton;
    static constexpr const char* toggleTarget = halvo::features::simplifiedFilterDesign; // Auto Target toggles
    static constexpr const char* crossover = halvo::features::crossoverButton;
    static constexpr const char* delayGain = halvo::features::delayGainButton;
    static constexpr const char* spectrumExport = halvo::features::spectrumExportButton;
    static constexpr const char* hiddenTargetButtons = halvo::features::hiddenTargetButtons;
    static constexpr const char* targetFolder = halvo::features::targetFolder; // text: "Projects" or another folder
    static constexpr const char* guided = halvo::features::guidedMode; // "Create filters" with a hint, no Save Filter
};

/** What the page asks of the DSP manager; tests replace it. Message thread. */
struct GraphPageServices {
    /** TunvikDspManager::startOptimization: takes over the follow-up job (may be null). */
    std::function<bool(DspJobBase*)> startOptimization;

    static GraphPageServices& current();
    static void restoreDefaults();
};

/** True when every channel 0 .. count - 1 has valid filters (a channel without filters counts as not valid). */
bool allFiltersValid(halvo::HalvoDocument& document);

class GraphPage : public WorkPage,
                  public utility::ButtonListenerHandler,
                  public utility::MessageListenerHandler<halvo::audio::FilterExportMessage> {
public:
    /** The argument is not read: the page's mode comes from the runtime features. */
    explicit GraphPage(bool withExport = true);
    ~GraphPage() override;

    void layoutContent() override;
    /** Builds the strip from the document and the data proxy; only while the page is active and has no strip. */
    void createContent() override;
    void pageEntered() override;
    void pageLeft() override { active = false; }
    /** After a project load: the strip is rebuilt from the new document. */
    void refresh() override;
    /** The strip exists only while this step is reachable. */
    void setProceedEnabled(bool enabled) override;
    /** Disables every button but Export Spectrum and the strip's input while DSP jobs run. */
    void setBusy(bool busy) override;

    void updateOptimizeButton();
    void updateTargetButtonsVisibility();
    /** In the guided mode "Create filters" carries a hover hint naming the current device; otherwise none. */
    void updateOptimizeHint();
    void optimize();
    void showCrossoverSettings();
    void showDelayGainPopup();
    void onChannelDataUpdated(std::uint32_t channelIndex);
    void onProjectLoading();
    void scheduleCreateContent();

    // Target and file actions (GraphPageActions.cpp).
    void loadTarget();
    void saveTarget();
    void autoTarget();
    void saveFilter();
    void exportSpectrum();
    void loadTargetFile(const juce::File& file);
    /** False when the file could not be written (the user has been told); true also when there is nothing to save. */
    bool saveTargetFile(const juce::File& file);
    /** Fits the target to the display range and the project's Nyquist frequency and stores it for the active group. */
    void applyTargetToGroup(halvotoolbox::targetParamS target);
    void applyAutoTarget();
    /** The Projects folder with the default target folder feature, else the Targets folder. */
    static juce::File getTargetFolder();

    void handle(const halvo::audio::FilterExportMessage& message) override;

    ChannelsContainer* getStrip() const { return strip.get(); }
    bool isActive() const { return active; }
    StandardButton& getOptimizeButton() { return *optimizeButton; }
    /** The hover hint on the optimise button; null when it carries none. */
    juce::MouseListener* getOptimizeHint() const { return optimizeHint; }
    static constexpr int optimizeHintShowMs = 10000;
    static constexpr int optimizeHintDelayMs = 1000;
    StandardButton& getSaveFilterButton() { return *saveFilterButton; }
    StandardButton& getLoadTargetButton() { return *loadTargetButton; }
    StandardButton& getSaveTargetButton() { return *saveTargetButton; }
    StandardButton& getCrossOversButton() { return *crossOversButton; }
    StandardButton& getAutoTargetButton() { return *autoTargetButton; }
    StandardButton* getExportSpectrumButton() const { return exportSpectrumButton.get(); }
    StandardButton* getDelayGainButton() const { return delayGainButton.get(); }
    /** The buttons that are children of the frame, in the order they were added. */
    std::vector<StandardButton*> getRowButtons() const;

    /** Calls the page's updateTargetButtonsVisibility when the look and feel changes. */
    class LookAndFeelChangedListener : public juce::Component {
    public:
        explicit LookAndFeelChangedListener(GraphPage& owner) : page(owner) { }
        void lookAndFeelChanged() override { page.updateTargetButtonsVisibility(); }

    private:
        GraphPage& page;
    };

private:
    /** The channels of the active group; empty when the strip has no active channel. */
    const ChannelsContainer::Group& activeGroup() const;
    juce::Rectangle<int> stripBounds() const;
    void deleteStrip();
    bool isCreateAndExport() const;
    bool isToggleTarget() const;
    bool isGuided() const;

    std::unique_ptr<ChannelsContainer> strip;
    const int rowHeight = 40;
    std::unique_ptr<StandardButton> optimizeButton;
    std::unique_ptr<StandardButton> saveFilterButton;
    std::unique_ptr<StandardButton> loadTargetButton;
    std::unique_ptr<StandardButton> saveTargetButton;
    std::unique_ptr<StandardButton> crossOversButton;
    std::unique_ptr<StandardButton> autoTargetButton;
    std::unique_ptr<StandardButton> exportSpectrumButton;
    std::unique_ptr<StandardButton> delayGainButton;
    juce::MouseListener* optimizeHint = nullptr; // owned by the hint registry
    const int buttonOffset = 10;
    bool active = false;
    std::unique_ptr<LookAndFeelChangedListener> lookAndFeelListener;
    boost::signals2::scoped_connection channelDataConnection;
    boost::signals2::scoped_connection projectLoadingConnection;
};
