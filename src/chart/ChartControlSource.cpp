/*
 * Stores and announces a changed series state; a locked source only ever announces hidden.
 */
#include "chart/ChartControlSource.h"

void ChartControlSource::setState(chart::State newState, bool notify)
{
    if (locked) {
        stateChanged(chart::HIDDEN, notify);
        return;
    }
    if (newState == state)
        return;
    // Stored before the announcement, so that code reached through stateChanged reads the new
    // state.
    state = newState;
    stateChanged(newState, notify);
}
