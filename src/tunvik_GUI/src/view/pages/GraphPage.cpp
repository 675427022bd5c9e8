/*
 * Runs the filter design page: it creates the button row according to the runtime features, builds
 * and drops the channel strip, and starts the optimisation. The strip is built by createContent,
 * which needs the page to be active, and it is dropped when the step becomes unreachable or a
 * project starts loading. Entering the page refreshes an existing strip or builds a missing one,
 * then brings the buttons and the hint up to date. Document and channel data are fetched from
 * their managers on each use, so the page holds no copy that could go stale. An export started
 * along with the optimisation reports its outcome to handle().
 */
#include "view/pages/GraphPage.h"

#include "audio/AudioManager.h"
#include "dsp/DataProxy.h"
#include "dsp/DspJobManager.h"
#include "dsp/TunvikDspManager.h"
#include "model/HalvoFileManager.h"
#include "model/StringFormatter.h"
#include "utils/FeatureHolder.h"
#include "utils/Log.h"
#include "utils/ResourceManager.h"
#include "utils/Utilities.h"
#include "view/components/CrossoverWindowComponent.h"
#include "view/components/DelayGainPopup.h"
#include "view/components/MessageBoxes.h"
#include "view/components/MouseListenerHandler.h"
#include "view/components/Promotion.h"
#include "view/components/TaskManager.h"

#include <algorithm>

namespace {

bool feature(const char* key)
{
    return static_cast<bool>(FeatureHolder::getFeature(key, false));
}

// A normal button is 10 narrower than the pitch, which makes the gap. A wide one fills the whole
// pitch and would touch a button in the next place.
constexpr int buttonWidth = 100;
constexpr int wideButtonWidth = 110;
/** Horizontal step between the places of the row. */
constexpr int buttonPitch = 110;

GraphPageServices defaultServices()
{
    // The manager is looked up when an optimisation starts, not when this table is made.
    GraphPageServices s;
    s.startOptimization = [](DspJobBase* job) { return TunvikDspManager::getInstance()->startOptimization(job); };
    return s;
}

} // namespace

// The table is made on first use and handed out by reference, so a replaced entry stays in force
// for all pages until restoreDefaults is called.
GraphPageServices& GraphPageServices::current()
{
    static GraphPageServices services = defaultServices();
    return services;
}

void GraphPageServices::restoreDefaults()
{
    current() = defaultServices();
}

// Stops at the first channel that fails. A document without channels gives true.
bool allFiltersValid(halvo::HalvoDocument& document)
{
    const auto count = document.getNumChannels();
    for (std::uint32_t c = 0; c < count; ++c)
        if (!document.getChannelFilters(c)->isValid())
            return false;
    return true;
}

// Six of the buttons are created whatever the features say and may be left off the frame, so other
// methods can use them without a null test. Delay/Gain and Export Spectrum exist only with their
// feature and must be tested.
GraphPage::GraphPage(bool)
{
    setTitle("Filter Design");
    setIcon(ResourceManager::getImageNamed("assets/img/graph.png"));
    setHelpPage("uiplugin.html");
    setContentTitle(getTitle());
    auto* frame = getContent();

    optimizeButton = std::make_unique<StandardButton>(
        isCreateAndExport() || isGuided() ? juce::translate("Create filters") : juce::String("Optimize"));
    saveFilterButton = std::make_unique<StandardButton>("Save Filter");
    loadTargetButton = std::make_unique<StandardButton>("Load Target");
    saveTargetButton = std::make_unique<StandardButton>("Save Target");
    autoTargetButton = std::make_unique<StandardButton>("Auto Target");
    crossOversButton = std::make_unique<StandardButton>("CrossOvers");
    addCallback(saveFilterButton.get(), [this] { saveFilter(); });
    addCallback(loadTargetButton.get(), [this] { loadTarget(); });
    addCallback(saveTargetButton.get(), [this] { saveTarget(); });
    addCallback(autoTargetButton.get(), [this] { autoTarget(); });
    addCallback(crossOversButton.get(), [this] { showCrossoverSettings(); });
    if (feature(GraphPageFeatures::saveFilter) && !isGuided())
        frame->addAndMakeVisible(*saveFilterButton);
    if (isToggleTarget()) {
        autoTargetButton->setText("Toggle Target");
        autoTargetButton->setName("Toggle Target");
    } else {
        frame->addAndMakeVisible(*loadTargetButton);
        frame->addAndMakeVisible(*saveTargetButton);
    }
    frame->addAndMakeVisible(*autoTargetButton);
    if (feature(GraphPageFeatures::crossover))
        frame->addAndMakeVisible(*crossOversButton);
    if (feature(GraphPageFeatures::delayGain)) {
        delayGainButton = std::make_unique<StandardButton>("Delay/Gain");
        frame->addAndMakeVisible(*delayGainButton);
        addCallback(delayGainButton.get(), [this] { showDelayGainPopup(); });
    }
    // Stays disabled until pageEntered, updateOptimizeButton or setBusy has checked the document's
    // filters.
    saveFilterButton->setButtonEnabled(false);

    if (feature(GraphPageFeatures::spectrumExport)) {
        exportSpectrumButton = std::make_unique<StandardButton>("Export Spectrum");
        frame->addAndMakeVisible(*exportSpectrumButton);
        addCallback(exportSpectrumButton.get(), [this] { exportSpectrum(); });
    }

    addCallback(optimizeButton.get(), [this] { optimize(); });
    frame->addAndMakeVisible(*optimizeButton);

    // JUCE passes look and feel changes down to child components, hidden ones too, so this
    // invisible child is enough to hear of them.
    lookAndFeelListener = std::make_unique<LookAndFeelChangedListener>(*this);
    frame->addChildComponent(*lookAndFeelListener);

    auto* proxy = DataProxy::getInstance();
    channelDataConnection = proxy->channelDataReady.connect([this](std::uint32_t c) { onChannelDataUpdated(c); });
    projectLoadingConnection = proxy->projectReloading.connect([this] { onProjectLoading(); });
}

GraphPage::~GraphPage()
{
    // The page does not own the hint, so it is detached here and not deleted.
    if (optimizeHint != nullptr)
        optimizeButton->removeMouseListener(optimizeHint);
    channelDataConnection.disconnect();
    projectLoadingConnection.disconnect();
    // Export jobs may still be running on the job pool; their messages must not reach a page that
    // is being destroyed.
    stopReceiving();
    deleteStrip();
}

bool GraphPage::isCreateAndExport() const
{
    return feature(GraphPageFeatures::createAndExport);
}

bool GraphPage::isToggleTarget() const
{
    return feature(GraphPageFeatures::toggleTarget);
}

bool GraphPage::isGuided() const
{
    return feature(GraphPageFeatures::guided);
}

void GraphPage::updateOptimizeHint()
{
    // The hint names the device the filters go to, so it is made anew when that changes.
    juce::String text;
    if (isGuided()) {
        const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
        if (!device.isEmpty())
            text = StringFormatter(juce::translate("FDI01")).arg(device.getModelName());
    }
    auto* hint = text.isEmpty() ? nullptr : getHoverMessage(text, optimizeHintShowMs, optimizeHintDelayMs, false);
    // The same pointer means the hint is already attached. Going on would only detach and attach
    // it again.
    if (hint == optimizeHint)
        return;
    if (optimizeHint != nullptr)
        optimizeButton->removeMouseListener(optimizeHint);
    optimizeHint = hint;
    // The flag makes events on the button's own child components count too, so the hint also works
    // over those.
    if (optimizeHint != nullptr)
        optimizeButton->addMouseListener(optimizeHint, true);
}

// The outer loop runs over the frame's children, which gives their order on the frame. Buttons
// that were never added match no child and drop out.
std::vector<StandardButton*> GraphPage::getRowButtons() const
{
    std::vector<StandardButton*> row;
    for (auto* child : getContent()->getChildren())
        for (auto* button :
            {optimizeButton.get(), saveFilterButton.get(), loadTargetButton.get(), saveTargetButton.get(),
                crossOversButton.get(), autoTargetButton.get(), exportSpectrumButton.get(), delayGainButton.get()})
            if (button != nullptr && child == button)
                row.push_back(button);
    return row;
}

// In a frame of 800 x 500 with side margins 10, top margin 20 and a button area of 50, the strip
// is 780 wide and 390 high and ends at 410. The button row of layoutContent then runs from 420 to
// 450, where the button area begins.
juce::Rectangle<int> GraphPage::stripBounds() const
{
    const auto* frame = getContent();
    const int l = frame->getLeftMargin(), r = frame->getRightMargin(), t = frame->getTopMargin();
    const int b = frame->getButtonAreaHeight();
    return {l, t, frame->getWidth() - l - r, frame->getHeight() - rowHeight - t - b};
}

// Keeps the buttons at fixed places while these fit, so a missing button leaves a hole and the
// others do not move. Otherwise the buttons close up. It can run without a strip and then lays out
// just the row.
void GraphPage::layoutContent()
{
    auto* frame = getContent();
    const int l = frame->getLeftMargin(), r = frame->getRightMargin(), t = frame->getTopMargin();
    const int b = frame->getButtonAreaHeight();
    const int w = frame->getWidth(), h = frame->getHeight();
    if (strip != nullptr)
        strip->setBounds(stripBounds());
    const int y = h - buttonOffset - t - b;
    const int height = rowHeight - buttonOffset;
    const bool createAndExport = isCreateAndExport();
    // Asks for a parent, not for visibility, so a button hidden by updateTargetButtonsVisibility
    // still keeps its place.
    const auto onPage = [](const std::unique_ptr<StandardButton>& button) {
        return button != nullptr && button->getParentComponent() != nullptr;
    };

    // The row's left-hand buttons by their places from the left edge, and those that sit at
    // the right end (the last one rightmost). In the create-and-export mode the optimise button
    // takes the right-hand place and Export Spectrum moves one place left of it, so that both
    // can be clicked. Delay/Gain shares CrossOvers' place only while CrossOvers is not on the page.
    struct Place {
        StandardButton* button;
        int place;
        // The optimise button is entered as true because the constructor adds it in every mode.
        bool onPage;
    };
    std::vector<Place> left;
    if (!createAndExport)
        left.push_back({optimizeButton.get(), 0, true});
    left.push_back({saveFilterButton.get(), 1, onPage(saveFilterButton)});
    left.push_back({autoTargetButton.get(), 2, onPage(autoTargetButton)});
    left.push_back({loadTargetButton.get(), 3, onPage(loadTargetButton)});
    left.push_back({saveTargetButton.get(), 4, onPage(saveTargetButton)});
    left.push_back({crossOversButton.get(), 5, onPage(crossOversButton)});
    if (delayGainButton != nullptr)
        left.push_back({delayGainButton.get(), onPage(crossOversButton) ? 6 : 5, onPage(delayGainButton)});
    std::vector<StandardButton*> right;
    if (exportSpectrumButton != nullptr)
        right.push_back(exportSpectrumButton.get());
    if (createAndExport)
        right.push_back(optimizeButton.get());

    const int gap = buttonPitch - buttonWidth;
    const int rightEdge = w - r;
    // Finds the rightmost place in use, for the fit test, and the number of buttons, for the
    // closed-up row.
    int lastPlace = -1, shownLeft = 0;
    for (const auto& p : left)
        if (p.onPage) {
            lastPlace = std::max(lastPlace, p.place);
            ++shownLeft;
        }
    // Where the right-hand buttons begin (one gap past the edge when there are none).
    const int rightStart = rightEdge - static_cast<int>(right.size()) * buttonPitch + gap;
    // Room for a wide button is reserved whichever button comes last. With a left margin of 10, a
    // right edge of 1000 and two right-hand buttons, these begin at 1000 - 220 + 10 = 790. A last
    // place of 6 needs 10 + 660 + 110 + 10 = 790 and just fits.
    const bool fixedPlacesFit = lastPlace < 0 || l + lastPlace * buttonPitch + wideButtonWidth + gap <= rightStart;
    // With many optional buttons the fixed places run into the right-hand ones (every feature
    // on, at 1024 x 600): the buttons on the page then close up in their order and, when even
    // that is too wide, share the row's width.
    const int extraWide = isToggleTarget() && onPage(autoTargetButton) ? wideButtonWidth - buttonWidth : 0;
    int pitch = buttonPitch;
    if (!fixedPlacesFit) {
        const int places = shownLeft + static_cast<int>(right.size());
        // One gap is added because the last button needs none after it. With a margin of 10, a
        // right edge of 700, seven buttons on the left and two on the right, the pitch is (690 +
        // 10) / 9 = 77 and the buttons are 67 wide. The division rounds down, so the spare pixels
        // end up between the two groups.
        pitch = std::min(buttonPitch, (rightEdge - l + gap - extraWide) / std::max(1, places));
    }
    const int width = pitch - gap;
    int x = l;
    for (const auto& p : left) {
        const bool wide = p.button == autoTargetButton.get() && isToggleTarget();
        // The wide button keeps its 10 extra pixels when the row shrinks; extraWide has already
        // taken them off the shared width.
        const int buttonW = wide ? width + wideButtonWidth - buttonWidth : width;
        if (fixedPlacesFit) {
            p.button->setBounds(l + p.place * pitch, y, buttonW, height);
        } else {
            // Closed up, the wide button keeps its gap to the next one.
            p.button->setBounds(x, y, buttonW, height);
            // Buttons that are not on the page get bounds as well but use up no room.
            if (p.onPage)
                x += buttonW + gap;
        }
    }
    // Counts back from the right edge, so the last entry ends exactly there: with pitch 110 and an
    // edge of 1000, two buttons start at 790 and 900.
    for (std::size_t i = 0; i < right.size(); ++i)
        right[i]->setBounds(rightEdge - static_cast<int>(right.size() - i) * pitch + gap, y, width, height);
}

void GraphPage::createContent()
{
    // Makes repeated and late calls harmless, such as a deferred one that arrives after the page
    // was left or after pageEntered has already built the strip.
    if (!active || strip != nullptr)
        return;
    const auto bounds = stripBounds();
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    const auto config = document->getChannelsContainerConfig();
    auto* proxy = DataProxy::getInstance();
    // The groups must be in the proxy before the strip reads from it below. A document without
    // groups leaves the proxy's groups as they are.
    if (!config.groups.empty())
        proxy->setGroups(config.groups);
    strip = std::make_unique<ChannelsContainer>();
    getContent()->addAndMakeVisible(*strip);
    strip->setBounds(bounds);
    strip->applyChartConfigs(config.filterConfig, config.impulseConfig);
    strip->refreshFromDataProxy();
    // A strip built while jobs are running has missed the setBusy call, so it takes over the busy
    // state here.
    strip->setBusy(DspJobManager::getInstance()->getNumActiveJobs() > 0);
    // Has to follow the creation of the strip, since the optimise button is hidden while there is
    // none.
    updateOptimizeButton();
    layoutContent();
}

void GraphPage::deleteStrip()
{
    if (strip == nullptr)
        return;
    getContent()->removeChildComponent(strip.get());
    strip.reset();
}

void GraphPage::pageEntered()
{
    showPromotion("FDP01", 0);
    // Must be set before createContent, which does nothing on an inactive page.
    active = true;
    halvo::audio::AudioManager::getInstance()->stopAudioStream();
    if (strip != nullptr)
        strip->refreshFromDataProxy();
    else
        createContent();
    saveFilterButton->setButtonEnabled(allFiltersValid(*halvo::HalvoFileManager::getInstance()->getDocument()));
    updateTargetButtonsVisibility();
    updateOptimizeHint();
}

// Disabling the step drops the old strip, and the optimise button is hidden with it. pageEntered
// then builds a new strip, which shows the button again if channel 0 is valid. The call also marks
// the page as active.
void GraphPage::refresh()
{
    setProceedEnabled(false);
    updateOptimizeButton();
    pageEntered();
}

// Dropping the strip happens at once, building it is deferred. The deferred call checks again
// whether the page is active and still without a strip.
void GraphPage::setProceedEnabled(bool enabled)
{
    WorkPage::setProceedEnabled(enabled);
    if (enabled && strip == nullptr)
        scheduleCreateContent();
    else if (!enabled && strip != nullptr)
        deleteStrip();
}

void GraphPage::scheduleCreateContent()
{
    // The page may be gone when the function runs.
    const auto target = getMessageTarget();
    TaskManager::getInstance()->executeFunction(
        [this, target] {
            // The target is captured by value so that it can be asked even when the page is gone;
            // this must not be touched before the answer.
            if (target.isReceiving())
                createContent();
        },
        0);
}

void GraphPage::setBusy(bool busy)
{
    optimizeButton->setButtonEnabled(!busy);
    // Unlike the other buttons, Save Filter does not simply come back when the jobs end: the
    // filters of all channels must be valid too.
    saveFilterButton->setButtonEnabled(
        !busy && allFiltersValid(*halvo::HalvoFileManager::getInstance()->getDocument()));
    for (auto* button : {loadTargetButton.get(), saveTargetButton.get(), autoTargetButton.get(), crossOversButton.get(),
             delayGainButton.get()})
        if (button != nullptr)
            button->setButtonEnabled(!busy);
    if (strip != nullptr)
        strip->setBusy(busy);
}

// Needs both data for channel 0 and a strip. When either is missing, the button is hidden and the
// state of Save Filter is left alone.
void GraphPage::updateOptimizeButton()
{
    if (DataProxy::getInstance()->isValidChannelIndex(0) && strip != nullptr) {
        optimizeButton->setVisible(true);
        saveFilterButton->setButtonEnabled(allFiltersValid(*halvo::HalvoFileManager::getInstance()->getDocument()));
    } else {
        optimizeButton->setVisible(false);
    }
}

// Making a button visible that was never added to the frame shows nothing, so the constructor's
// choice of buttons still holds.
void GraphPage::updateTargetButtonsVisibility()
{
    const bool shown = !feature(GraphPageFeatures::hiddenTargetButtons);
    saveTargetButton->setVisible(shown);
    loadTargetButton->setVisible(shown);
    autoTargetButton->setVisible(shown);
    saveFilterButton->setVisible(!isGuided());
}

void GraphPage::optimize()
{
    // Stays null outside the create-and-export mode, and also in it when there is no current
    // device; the filters are then optimised without an export.
    DspJobBase* job = nullptr;
    auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    if (isCreateAndExport()) {
        const auto device = halvo::audio::AudioManager::getInstance()->getCurrentDevice();
        if (!device.isEmpty())
            job = new halvo::audio::FilterExportJob(this, document->getDocumentTitle(), 0, 0, device, true);
    }
    document->updateFilterCreationTime();
    // Ownership of the raw job pointer passes on here, so it must not be used or deleted
    // afterwards.
    GraphPageServices::current().startOptimization(job);
}

void GraphPage::showCrossoverSettings()
{
    const auto document = halvo::HalvoFileManager::getInstance()->getDocument();
    auto window = std::make_unique<juce::DialogWindow>("Crossover Settings", juce::Colours::lightgrey, false, true);
    auto content = std::make_unique<crossoverWindowComponent>();
    window->setContentNonOwned(content.get(), true);
    window->setUsingNativeTitleBar(true);
    window->setTitleBarButtonsRequired(0, false);
    window->centreAroundComponent(
        juce::TopLevelWindow::getActiveTopLevelWindow(), window->getWidth(), window->getHeight());
    window->setResizable(false, false);
    // Blocks until the dialog is closed, which is why window and content can be locals.
    window->runModalLoop();
    // The window does not own its content, so it has to let go of it before the content is
    // destroyed.
    window->clearContentComponent();
    content.reset();
    window.reset();
}

void GraphPage::showDelayGainPopup()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::String();
    options.dialogBackgroundColour = juce::Colours::lightgrey;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    // The dialog takes ownership of the popup, because launchAsync returns at once and the popup
    // must outlive this method.
    options.content.setOwned(new DelayGainPopup());
    options.launchAsync();
}

// Data for any channel is enough to show the button, so the index is not looked at.
void GraphPage::onChannelDataUpdated(std::uint32_t)
{
    optimizeButton->setVisible(true);
}

// The strip goes before the proxy's channel data and groups are cleared, so that it is never on
// screen with the data behind it gone.
void GraphPage::onProjectLoading()
{
    if (strip == nullptr)
        return;
    getContent()->removeChildComponent(strip.get());
    strip->clear();
    strip.reset();
    auto* proxy = DataProxy::getInstance();
    proxy->clearChannelData();
    proxy->clearGroups();
}

// A notice means there is something to warn about; without one the export counts as successful.
void GraphPage::handle(const halvo::audio::FilterExportMessage& message)
{
    if (const auto notice = halvo::audio::exportNotice(message))
        showMessageBox(juce::MessageBoxIconType::WarningIcon, notice->title, notice->text);
    else
        showTranslatedMessageBox(juce::MessageBoxIconType::InfoIcon, "EP_ExportSucceeded");
}
