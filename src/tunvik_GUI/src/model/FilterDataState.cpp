/*
 * Stores a state only after the acceptState hook agrees, then notifies stateChanged.
 */
#include "model/FilterDataState.h"

void FilterDataState::setState(const std::int32_t& newState)
{
    if (!acceptState(newState))
        return;
    // Stored before the hook runs, so getState already returns the new value inside stateChanged.
    state = newState;
    stateChanged(newState);
}

void FilterDataState::stateChanged(const std::int32_t&) { }

bool FilterDataState::acceptState(const std::int32_t&)
{
    return true;
}
