/*
 * Attaches a borrowed task bar, centres it on each resize and detaches it undeleted at the end.
 */
#include "view/windows/HeaderWindow.h"

HeaderWindow::HeaderWindow(juce::Component* bar) : taskBar(bar)
{
    if (taskBar != nullptr)
        addAndMakeVisible(taskBar);
}

HeaderWindow::~HeaderWindow()
{
    if (taskBar != nullptr)
        removeChildComponent(taskBar);
}

void HeaderWindow::resized()
{
    const int w = getWidth();
    // A band of 1000 gives a bar of 450; one narrower than the current bar leaves its width as it
    // was.
    if (w >= taskBarWidth)
        taskBarWidth = w / 2 - 50;
    if (taskBar != nullptr)
        taskBar->setBounds(w / 2 - taskBarWidth / 2, 5, taskBarWidth, taskBarHeight);
}
