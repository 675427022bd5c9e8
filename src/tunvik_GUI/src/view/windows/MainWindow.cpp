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

juce::Rectangle<int> MainWindow::fitInto(
    juce::Rectangle<int> bounds, const juce::BorderSize<int>& frame, juce::Rectangle<int> userArea)
{
    auto outer = frame.addedTo(bounds);
    outer.setSize(std::min(outer.getWidth(), userArea.getWidth()), std::min(outer.getHeight(), userArea.getHeight()));
    return frame.subtractedFrom(outer.constrainedWithin(userArea));
}

void MainWindow::fitOnce()
{
    if (isFullScreen() || isMinimised())
        return;
    auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return;
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    const auto fitted = fitInto(getBounds(), frame, display->userArea);
    if (fitted == getBounds())
        return;
    // A smaller display may need a window below the usual minimum size.
    if (auto* limits = getConstrainer())
        limits->setMinimumSize(std::min(limits->getMinimumWidth(), fitted.getWidth()),
            std::min(limits->getMinimumHeight(), fitted.getHeight()));
    setBounds(fitted);
}

void MainWindow::keepInsideUserArea()
{
    fitOnce();
    framePolls = 0;
    startTimer(50);
}

void MainWindow::timerCallback()
{
    // Bounded: without a window manager there is never a frame, and the first fit stands.
    auto* peer = getPeer();
    if (peer != nullptr && peer->getFrameSizeIfPresent()) {
        stopTimer();
        fitOnce();
    } else if (++framePolls >= 60) {
        stopTimer();
    }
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
