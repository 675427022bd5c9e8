#pragma once
// Small enumerations shared by the charts, their controls and their owners.

namespace chart {

/** Display state of a curve, also shown by its toggle in the controls panel. */
enum State : int {
    HIDDEN = 0, ///< hidden by the user
    SHOWN = 1, ///< shown
    UNCHANGED = 2, ///< visibility left as it is (toggle ticked and disabled)
    NO_DATA = 3 ///< nothing to show (hidden, toggle greyed)
};

/** Which fixed curve of a filter editor or impulse chart a state belongs to: its index in the saved modes. */
enum BaseSeries : int {
    AVG_BEFORE_SERIES = 0,
    AVG_AFTER_SERIES = 1,
    ALL_BEFORE_SERIES = 2,
    ALL_AFTER_SERIES = 3,
    FILTER_SERIES = 4,
    TARGET_SERIES = 5,
    OTHER_SERIES = 6
};

/**
 * Curves of the filter design charts kept switched off whatever state is asked for (a locked
 * series, hidden and without a toggle), on top of those a no-EQ channel locks.
 */
struct CurveLocks {
    bool filter = true; ///< the "Filter" curve of the frequency chart and the linked channels' filters
    bool all = false; ///< the "All (before)" and "All (after)" curves of both charts
};

/** The zoom operation under way in a cartesian chart, passed with its zoom notification. */
enum Action : int { ZOOM_IN = 2213, ZOOM_BACK = 3443, ZOOM_IDLE = 4444 };

} // namespace chart
