#include "view/windows/MainWindow.h"

#include "model/HalvoFileManager.h"
#include "utils/EditionConstants.h"
#include "utils/ResourceManager.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"

#include <cmath>

juce::Rectangle<int> MainWindow::initialSize(juce::Rectangle<int> userArea)
{
    return {std::min(userArea.getWidth(), 1280), std::min(userArea.getHeight(), 720)};
}

MainWindow::MainWindow() : juce::DocumentWindow({}, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    setName(ProgressWindow::windowTitleFor(halvo::HalvoFileManager::getInstance()->getDocument()->getDocumentTitle()));
    setContentOwned(new MainComponent(this), true);

    juce::Rectangle<int> userArea(1280, 720);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const auto size = initialSize(userArea);
    setResizable(true, true);
    setResizeLimits(size.getWidth(), size.getHeight(), userArea.getWidth(), userArea.getHeight());
    setTitleBarHeight(20);
    setUsingNativeTitleBar(true);
    centreWithSize(size.getWidth(), size.getHeight());
    setVisible(true);
    if (userArea.getWidth() < 1280 || userArea.getHeight() < 720)
        setFullScreen(true);
}

MainWindow::~MainWindow()
{
    clearContentComponent();
}

void MainWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    g.fillAll(juce::Colour(137, 181, 201));
    const auto stripe = ResourceManager::getImageNamed("assets/img/projections.png");
    if (stripe.isValid()) {
        const int count = static_cast<int>(std::ceil(getWidth() / static_cast<double>(stripe.getWidth())));
        for (int i = 0; i < count; ++i)
            g.drawImage(stripe, i * stripe.getWidth(), 0, stripe.getWidth(), stripe.getHeight(), 0, 30,
                stripe.getWidth(), stripe.getHeight());
    }
    g.setColour(juce::Colour(138, 138, 138));
    g.drawRect(getLocalBounds());
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
