#pragma once
// A component that can take part in a ToggleView: it shows the snapshot icon of the other
// view and announces a click on its own icon.

#include "viewbase/SnapshotHolder.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

/**
 * Implemented by the charts (every cartesian chart is a View). The implementations of
 * viewShown and viewHidden set and clear the shown flag (setChildMode). Views are destroyed
 * through their concrete class. Message thread only.
 */
class View : public SnapshotHolder {
public:
    /** Connects the own canvas' click to snapshotClicked. */
    View();
    /** Ends every connection of the two signals, then the canvases go (SnapshotHolder). */
    ~View() override;

    /** Emitted with this view when its own snapshot canvas is clicked. */
    boost::signals2::signal<void(View*)> snapshotClicked;
    /** Emitted with this view by notifyViewChanged (the chart after it was resized). */
    boost::signals2::signal<void(View*)> viewChanged;

    /** This view becomes the shown one of its ToggleView, at width x height when it lays itself out. */
    virtual void viewShown(int width, int height, bool animate) = 0;
    /** This view stops being shown; shownComponent is the component of the view shown instead. The two ints are 0. */
    virtual void viewHidden(juce::Component* shownComponent, int, int, bool animate) = 0;

    /** The icon that stands for this view: handed to its own canvas at the next SnapshotHolder::getCanvas. */
    void setSnapshotImage(const juce::Image& image) { setHeldSnapshotImage(image); }
    const juce::Image& getSnapshotImage() const { return getHeldSnapshotImage(); }

    /** Emits viewChanged with this view. */
    void notifyViewChanged() { viewChanged(this); }

    /** True while this view is the shown view of its ToggleView. */
    bool isChildMode() const { return shown; }

protected:
    /** For viewShown (true) and viewHidden (false). */
    void setChildMode(bool isShown) { shown = isShown; }

private:
    bool shown = false;
    boost::signals2::scoped_connection canvasClick;

    JUCE_DECLARE_WEAK_REFERENCEABLE(View)
};
