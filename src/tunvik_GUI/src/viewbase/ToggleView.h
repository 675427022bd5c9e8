#pragma once
// The owner side of two views in one place: one is shown, the snapshot icon of the other sits
// in its corner, and a click on that icon swaps them.

#include "viewbase/View.h"

#include <boost/signals2/connection.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <vector>

/**
 * Keeps the views (not owned) in the order added and shows one of them. Built for two views:
 * the first one added is shown at first, the second one swaps in on a snapshot click. A view
 * destroyed while listed is skipped from then on. Message thread only.
 */
class ToggleView {
public:
    ToggleView();
    /** Ends the connections to the views' signals, so no view that lives longer reaches this object. */
    virtual ~ToggleView();

    /** Flips between the first and the second view; clickedView is not used. Nothing with fewer than two views. */
    virtual void toggleView(View* clickedView);

    /** Attaches a further view's component to the owner (the owner makes it a visible child). */
    virtual void addViewComponent(juce::Component* component) = 0;

    /**
     * Appends the view and follows its snapshot clicks. The first view is the shown one and
     * nothing is called on it; from the second on, the view's component is attached
     * (addViewComponent) and the first view is shown again with the new view's icon in its
     * corner.
     */
    void addView(View* view, bool animate);

    /**
     * Shows views[index] in place of the shown view: hides the old one, moves the old one's
     * canvas (with its icon) to the new one, and shows the new one at the old one's size
     * (dimensions that are 0 come from the new one). index must be below getNumViews().
     */
    void showView(unsigned index, bool animate);

    unsigned getShownIndex() const { return shownIndex; }
    std::size_t getNumViews() const { return views.size(); }

    ToggleView(const ToggleView&) = delete;
    ToggleView& operator=(const ToggleView&) = delete;

private:
    void viewChanged(View*) { }

    std::vector<juce::WeakReference<View>> views;
    unsigned shownIndex = 0;
    std::vector<boost::signals2::scoped_connection> connections;
};
