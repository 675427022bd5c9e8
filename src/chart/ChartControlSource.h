#pragma once
// The side of a series that its toggle in the controls panel talks to.

#include "chart/BindableSeries.h"
#include "chart/ChartTypes.h"
#include "chart/IChannel.h"

#include <juce_graphics/juce_graphics.h>

/** Message thread only. */
class ChartControlSource : public BindableSeries, public IChannel {
public:
    explicit ChartControlSource(int controlId) : controlId(controlId) { }
    virtual ~ChartControlSource() = default;

    /**
     * A locked source announces state 0 (hidden) and keeps its stored state; otherwise a
     * state that differs from the stored one is stored and announced with stateChanged.
     */
    virtual void setState(chart::State newState, bool notify);
    /** Decides the state taken when data first arrives: 0 keeps the series hidden, others show it. */
    virtual void setDefaultState(chart::State state) { defaultState = state; }
    /** Locks for good: every later state request hides the series, and its toggle draws nothing. */
    virtual void lock() { locked = true; }
    virtual bool isLocked() const { return locked; }
    virtual chart::State getState() const { return state; }
    virtual chart::State getDefaultState() const { return defaultState; }
    virtual void setColour(juce::Colour newColour) { colour = newColour; }
    virtual juce::Colour getColour() const { return colour; }
    /** Orders the toggles of a channel in the panel (higher first). */
    virtual void setControlId(int id) { controlId = id; }
    int getControlId() const { return controlId; }
    /** Marks the drawing for recomputation and repaints. */
    virtual void invalidate() = 0;
    /** Applies a state to the presentation (and to bound series, for a master). */
    virtual void stateChanged(const chart::State& newState, bool notify) = 0;

private:
    chart::State state = chart::NO_DATA;
    chart::State defaultState = chart::NO_DATA;
    bool locked = false;
    juce::Colour colour {juce::Colours::transparentBlack};
    int controlId;
};
