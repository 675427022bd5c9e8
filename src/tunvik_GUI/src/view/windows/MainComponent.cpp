/*
 * Builds the main window's child components and the wizard's pages in its constructor, then only
 * lays them out and paints the band behind them. The pages go to the shared WorkflowManager
 * singleton, which is given the step panel and the content window first. A small bridge object
 * lets the DSP code unlock steps without knowing the page classes; the constructor installs it
 * once the pages exist, and the destructor takes it out again. Logo, shadow and stripes are
 * prepared once in the constructor, so paint() only draws finished images.
 */
#include "view/windows/MainComponent.h"

#include "dsp/IWorkflowSteps.h"
#include "utils/EditionConstants.h"
#include "utils/FeatureHolder.h"
#include "utils/FeatureKeys.h"
#include "utils/ResourceManager.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/HeaderWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <cmath>

namespace {

/** The product shows its own stripes, not the powered-by badge. */
constexpr bool poweredByBadge = false;

/** The DSP chain's view of the wizard: which steps its results make reachable, by page kind. */
class WorkflowStepsBridge final : public halvo::IWorkflowSteps {
public:
    // The bridge holds no state: its calls go straight to the workflow singleton. Pages are named
    // by type and not by index, because the indices shift when an optional page is left out.
    void resetSteps() override { WorkflowManager::getInstance()->resetSteps(); }
    void enableStepsUpToMeasurements() override
    {
        WorkflowManager::getInstance()->enableStepsUpToPage<MeasurementsPage>();
    }
    void enableStepsUpToFilterDesign() override { WorkflowManager::getInstance()->enableStepsUpToPage<GraphPage>(); }
    void enableStepsUpToExport() override { WorkflowManager::getInstance()->enableStepsUpToPage<ExportPage>(); }
};

} // namespace

// The order matters: the children must exist before the workflow is given pointers to them, and
// setSize() comes last because it runs resized(), which dereferences them.
MainComponent::MainComponent(juce::DocumentWindow* mainWindow)
{
    // A non-empty binary value of this feature is decoded as the logo; otherwise the edition's own
    // logo file is loaded. Either way the logo may end up invalid, which paint() checks.
    const auto logoData = FeatureHolder::getFeature("d9112482443e24fa", juce::String());
    if (const auto* block = logoData.getBinaryData(); block != nullptr && block->getSize() > 0) {
        juce::MemoryInputStream in(*block, false);
        logo = juce::ImageFileFormat::loadFrom(in);
    } else {
        logo = ResourceManager::getImageNamed(juce::String("assets/img/Logos/") + editionConstants.brandLogoPath);
    }
    if (!poweredByBadge)
        stripeImage = ResourceManager::getImageNamed("assets/img/projections.png");
    if (static_cast<bool>(FeatureHolder::getFeature("2767872a2451a25b", true)) && logo.isValid()) {
        // The shadow image is 10 pixels larger each way and the logo's silhouette sits 5 pixels
        // in, so a 5 x 5 blur kernel, reaching 2 pixels outwards, is not cut off at the edges.
        logoShadow = createArgbImage(logo.getWidth() + 10, logo.getHeight() + 10, true);
        {
            juce::Graphics g(logoShadow);
            g.setColour(juce::Colours::black.withAlpha(0.5f));
            g.drawImageAt(logo, 5, 5, true);
        }
        juce::ImageConvolutionKernel kernel(5);
        kernel.createGaussianBlur(6.0f);
        kernel.applyToImage(logoShadow, logoShadow, logoShadow.getBounds());
    }

    progressWindow = std::make_unique<ProgressWindow>(mainWindow);
    contentWindow = new ContentWindow();
    contentAndHelp = std::make_unique<ContentAndHelpComponent>(contentWindow);
    // The factory has to be set before the getTaskBar() call below, whose result the header is
    // built around.
    TaskManager::setTaskBarFactory([](TaskManager* manager) -> std::unique_ptr<ITaskBar> {
        return std::make_unique<TaskBarComponent>(TaskBarComponent::sourceFor(manager));
    });
    header = std::make_unique<HeaderWindow>(TaskManager::getInstance()->getTaskBar());
    footer = std::make_unique<FooterWindow>();
    addAndMakeVisible(*progressWindow);
    addAndMakeVisible(*contentAndHelp);
    addAndMakeVisible(*header);
    addAndMakeVisible(*footer);

    auto* workflow = WorkflowManager::getInstance();
    workflow->setProgressWindow(progressWindow.get());
    workflow->setContentWindow(contentWindow);
    // The order of adding is the order of the steps. Without the inputs page the levels page takes
    // index 1 instead of 2.
    workflow->addPage(new SoundCardPage());
    if (!static_cast<bool>(FeatureHolder::getFeature("ed5bf4821dc33c06", false)))
        workflow->addPage(new InputsPage());
    workflow->addPage(new LevelsPage());
    workflow->addPage(new MeasurementsPage());
    workflow->addPage(new GraphPage(true));
    if (static_cast<bool>(FeatureHolder::getFeature(halvo::features::exportPageInSequence, true))) {
        workflow->addPage(new ExportPage());
        workflow->setPageStepVisible<ExportPage>(false);
    }
    workflow->enableStepsUpToPage<SoundCardPage>();
    workflowStepsBridge = std::make_shared<WorkflowStepsBridge>();
    // The steps object that was installed before is kept, so that the destructor can hand it back.
    previousWorkflowSteps = halvo::setWorkflowSteps(workflowStepsBridge);
    // The lambda captures nothing and goes through the singleton, so it does not refer to this
    // component when it runs.
    TaskManager::getInstance()->executeFunction([] { WorkflowManager::getInstance()->setActivePage(0, false); }, 0);
    setSize(100, 100);
}

MainComponent::~MainComponent()
{
    halvo::removeWorkflowSteps(workflowStepsBridge, previousWorkflowSteps);
}

// Null when the manager's bar is absent or is not a TaskBarComponent.
TaskBarComponent* MainComponent::getTaskBar() const
{
    return dynamic_cast<TaskBarComponent*>(TaskManager::getInstance()->getTaskBar());
}

// At 1280 x 720 the step panel gets 200 x 615 at y 80 and the page area the remaining 1080 x 615;
// the footer starts at y 695.
void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    progressWindow->setBounds(left, contentTop, progressWidth, h - contentTop - footerHeight);
    contentAndHelp->setBounds(progressWidth, contentTop, w - progressWidth, h - contentTop - footerHeight);
    header->setBounds(0, 0, w, headerHeight);
    footer->setBounds(0, h - footerHeight, w, footerHeight);
}

void MainComponent::paintOverChildren(juce::Graphics& g)
{
    focusRing.paint(g);
}

void MainComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setGradientFill(juce::ColourGradient(
        gradientTop, static_cast<float>(w / 2), 0.0f, gradientBottom, static_cast<float>(w / 2), 110.0f, false));
    g.fillAll();
    if (!poweredByBadge && stripeImage.isValid()) {
        // Rounding up covers the width: 1280 with a 500-pixel stripe gives 3 tiles. They start at
        // x 53, so the last one runs past the right edge and is clipped.
        const int count = static_cast<int>(std::ceil(w / static_cast<double>(stripeImage.getWidth())));
        for (int i = 0; i < count; ++i)
            g.drawImageAt(stripeImage, 53 + i * stripeImage.getWidth(), 0);
    }
    if (!logo.isValid())
        return;
    const int lw = logo.getWidth();
    const int lh = logo.getHeight();
    if (static_cast<bool>(FeatureHolder::getFeature("7e0de48297bce343", true))) {
        // The shadow image's own 5-pixel inset is part of the offset: its silhouette lands at x 13
        // and the logo at x 10, which puts the shadow 3 pixels right of and 4 below the logo.
        if (logoShadow.isValid())
            g.drawImageAt(logoShadow, 8, 42 - lh / 2);
        g.drawImageAt(logo, 10, 43 - lh / 2);
    } else {
        if (logoShadow.isValid())
            g.drawImageAt(logoShadow, 198 - lw / 2, 42 - lh / 2);
        // The logo is centred on the point (200, 43): one of 120 x 60 is drawn at (140, 13).
        g.drawImageAt(logo, 200 - lw / 2, 43 - lh / 2);
    }
}
