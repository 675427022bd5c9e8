#include "viewbase/ToggleView.h"

ToggleView::ToggleView() = default;

ToggleView::~ToggleView() = default;

void ToggleView::toggleView(View*)
{
    if (shownIndex == 0 && views.size() >= 2)
        showView(1, true);
    else if (shownIndex != 0)
        showView(0, true);
}

void ToggleView::addView(View* view, bool animate)
{
    views.emplace_back(view);
    connections.emplace_back(view->snapshotClicked.connect([this](View* clicked) { toggleView(clicked); }));
    connections.emplace_back(view->viewChanged.connect([this](View* changed) { viewChanged(changed); }));
    if (views.size() < 2)
        return;

    addViewComponent(view->getComponent());
    // Pretend the new view is shown so that showView(0) hides it behind the first one and
    // hands the first one the new view's icon.
    shownIndex = 1;
    showView(0, animate);
}

void ToggleView::showView(unsigned index, bool animate)
{
    jassert(index < views.size());
    if (index >= views.size())
        return;
    View* const newView = views[index].get();
    View* const oldView = shownIndex < views.size() ? views[shownIndex].get() : nullptr;
    if (newView == nullptr)
        return; // destroyed: the shown view stays

    auto* const newComponent = newView->getComponent();
    int width = newComponent->getWidth();
    int height = newComponent->getHeight();
    if (oldView != nullptr) {
        const auto* oldComponent = oldView->getComponent();
        width = oldComponent->getWidth() != 0 ? oldComponent->getWidth() : width;
        height = oldComponent->getHeight() != 0 ? oldComponent->getHeight() : height;

        oldView->viewHidden(newComponent, 0, 0, animate);
        // The canvas of the view that is left shows its icon on the view that is shown.
        newView->setCanvas(oldView->getCanvas());
    }
    newView->viewShown(width, height, animate);
    shownIndex = index;
}
