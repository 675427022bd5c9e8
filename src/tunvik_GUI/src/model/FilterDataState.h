#pragma once
// A small state holder whose changes a derived class may refuse and observe.

#include <cstdint>

/**
 * The filter-data state of a channel strip: 128 when the channel's averaged spectrum holds no
 * data, 256 when it does but the quick-validation spectrum does not, 512 when both do.
 * Message thread only.
 */
class FilterDataState {
public:
    FilterDataState() = default;
    virtual ~FilterDataState() = default;

    std::int32_t getState() const { return state; }
    /** Asks acceptState(); when it agrees, stores the state and calls stateChanged(). */
    void setState(const std::int32_t& newState);

protected:
    /** Called after a change; the base does nothing. */
    virtual void stateChanged(const std::int32_t& newState);
    /** Asked before a change; the base accepts every state. */
    virtual bool acceptState(const std::int32_t& newState);

private:
    std::int32_t state = 128;
};
