#include "view/windows/ProgressWindow.h"

#include "dsp/DspJobManager.h"
#include "utils/ResourceManager.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/windows/WorkflowManager.h"

namespace {

constexpr int rowHeight = 40;
constexpr int firstRowTop = 50;
const juce::Colour titleDone {50, 58, 63};
const juce::Colour titleAhead {125, 125, 125};
const juce::Colour titleOff {180, 180, 180};
const juce::Colour iconGrey {128, 128, 128};
const juce::Colour frameGrey {178, 179, 180};
const juce::Colour frameTopColour {175, 228, 248};

} // namespace

ProgressWindow::ProgressWindow(juce::DocumentWindow* window)
    : mainWindow(window),
      saveButton(TRANS("Save project")),
      loadButton(TRANS("Load project")),
      tick(ResourceManager::getImageNamed("assets/img/passed.png"))
{
    addAndMakeVisible(saveButton);
    addAndMakeVisible(loadButton);
    auto* jobs = DspJobManager::getInstance();
    busyStartConnection = jobs->busyStart.connect([this] { setProjectButtonsEnabled(false); });
    busyEndConnection = jobs->busyEnd.connect([this] { setProjectButtonsEnabled(true); });
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::addStep(const juce::String& title, const juce::Image& icon)
{
    steps.push_back({title, icon, false, false});
    updateImage();
}

void ProgressWindow::addSubStep(const juce::String& title, const juce::Image& icon)
{
    subSteps.push_back({title, icon, true, false});
    updateImage();
}

void ProgressWindow::clearSubSteps()
{
    subSteps.clear();
    updateImage();
}

void ProgressWindow::setStepsReachableUpTo(int last)
{
    for (int i = 0; i <= last && i < getNumSteps(); ++i)
        steps[static_cast<std::size_t>(i)].reachable = true;
    updateImage();
}

void ProgressWindow::clearReachableSteps()
{
    for (auto& step : steps)
        step.reachable = false;
}

bool ProgressWindow::isStepSelectable(int index) const
{
    if (index < 0)
        return false;
    if (index >= getNumSteps())
        return true;
    const auto& step = steps[static_cast<std::size_t>(index)];
    return step.reachable && !step.hidden;
}

void ProgressWindow::setActiveStep(int index, bool isSubStep, int subStep)
{
    activeStep = index;
    activeSubStepFlag = isSubStep;
    activeSubStep = subStep;
    frameTop = index * rowHeight + firstRowTop;
    frameShown = true;
    updateImage();
}

void ProgressWindow::setStepVisible(int index, bool visible)
{
    steps[static_cast<std::size_t>(index)].hidden = !visible;
    updateImage();
}

bool ProgressWindow::isStepVisible(int index) const
{
    return index >= 0 && index < getNumSteps() && !steps[static_cast<std::size_t>(index)].hidden;
}

bool ProgressWindow::isStepReachable(int index) const
{
    return index >= 0 && index < getNumSteps() && steps[static_cast<std::size_t>(index)].reachable;
}

void ProgressWindow::setProjectButtonsEnabled(bool enabled)
{
    loadButton.setButtonEnabled(enabled);
    saveButton.setButtonEnabled(enabled);
}

void ProgressWindow::resized()
{
    if (getWidth() == 0 || getHeight() == 0)
        return;
    updateImage();
    loadButton.setBounds(5, getHeight() - 40, 90, 26);
    saveButton.setBounds(getWidth() - 95, getHeight() - 40, 90, 26);
}

void ProgressWindow::enablementChanged()
{
    resized();
    repaint();
}

void ProgressWindow::paint(juce::Graphics& g)
{
    if (getWidth() == 0 || getHeight() == 0 || image.isNull())
        return;
    g.drawImageAt(image, 0, 0);
}

void ProgressWindow::updateImage()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w == 0 || h == 0)
        return;
    if (image.getWidth() == w && image.getHeight() == h)
        image.clear(image.getBounds());
    else
        image = createArgbImage(w, h, true);
    juce::Graphics g(image);
    const auto fw = static_cast<float>(w);

    if (frameShown) {
        g.setGradientFill(
            juce::ColourGradient(frameTopColour, 0, 0, frameGrey, 0, static_cast<float>(frameTop), false));
        g.fillRect(199, 0, 1, frameTop);
        g.setGradientFill(juce::ColourGradient(frameGrey, 0, static_cast<float>(frameTop + rowHeight),
            juce::Colours::white, 0, static_cast<float>(h), false));
        g.fillRect(199, frameTop + rowHeight, 1, h - frameTop - rowHeight);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, frameGrey, fw, 0, false));
        g.fillRect(0, frameTop, w, 1);
        g.fillRect(0, frameTop + rowHeight - 1, w, 1);
    }

    const bool enabled = isEnabled();
    const int numSub = static_cast<int>(subSteps.size());
    auto rowOf = [&](int j) { return j <= activeStep ? j : j + numSub; };

    g.setColour(iconGrey);
    for (int j = 0; j < getNumSteps(); ++j) {
        const auto& step = steps[static_cast<std::size_t>(j)];
        if (step.hidden)
            continue;
        const int r = rowOf(j);
        g.setOpacity(enabled && j <= activeStep ? 1.0f : 0.5f);
        g.drawImage(step.icon, 5, r * rowHeight + 54, 32, 32, 0, 0, 32, 32, !step.reachable);
        if (j < activeStep && tick.isValid())
            g.drawImageAt(tick, w - tick.getWidth() - 10, r * rowHeight + 54 + tick.getHeight() / 3);
        if (j == activeStep)
            for (int k = 0; k < numSub; ++k)
                g.drawImage(subSteps[static_cast<std::size_t>(k)].icon, 15, (r + 1 + k) * rowHeight + 54, 32, 32, 0, 0,
                    32, 32, false);
    }
    g.setOpacity(1.0f);

    g.setFont(juce::Font(17.0f, juce::Font::plain));
    for (int j = 0; j < getNumSteps(); ++j) {
        const auto& step = steps[static_cast<std::size_t>(j)];
        if (step.hidden)
            continue;
        const int r = rowOf(j);
        const auto colour = (!enabled || !step.reachable) ? titleOff : (j <= activeStep ? titleDone : titleAhead);
        g.setColour(colour);
        g.drawText(step.title, 47, r * rowHeight + firstRowTop, w, rowHeight, juce::Justification::centredLeft, false);
        if (j == activeStep)
            for (int k = 0; k < numSub; ++k)
                g.drawText(subSteps[static_cast<std::size_t>(k)].title, 57, (r + 1 + k) * rowHeight + firstRowTop, w,
                    rowHeight, juce::Justification::centredLeft, false);
    }
    repaint();
}

int ProgressWindow::getStepAt(int y, bool& subStep) const
{
    subStep = false;
    if (!isEnabled())
        return -1;
    const int s = static_cast<int>(subSteps.size());
    const int n = getNumSteps() + s;
    for (int c = 0; c < n; ++c) {
        const int top = c * rowHeight + firstRowTop;
        if (!(top < y && y < top + rowHeight))
            continue;
        if (c <= activeStep)
            return c;
        if (c <= activeStep + s) {
            subStep = true;
            return activeStep + (c - activeStep - 1);
        }
        return c - s;
    }
    return -1;
}

void ProgressWindow::updateHover(const juce::MouseEvent& e)
{
    bool sub = false;
    const int index = getStepAt(e.y, sub);
    hover = sub ? true : isStepReachable(index);
    setMouseCursor(hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ProgressWindow::mouseMove(const juce::MouseEvent& e)
{
    updateHover(e);
}

void ProgressWindow::mouseEnter(const juce::MouseEvent& e)
{
    updateHover(e);
}

void ProgressWindow::mouseExit(const juce::MouseEvent&)
{
    if (hover) {
        setMouseCursor(juce::MouseCursor::NormalCursor);
        hover = false;
    }
}

void ProgressWindow::mouseDown(const juce::MouseEvent& e)
{
    if (!hover)
        return;
    bool sub = false;
    const int index = getStepAt(e.y, sub);
    if (index >= 0 && (sub || isStepReachable(index)))
        WorkflowManager::getInstance()->setActivePage(index, sub);
}
