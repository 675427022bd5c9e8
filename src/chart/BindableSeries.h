#pragma once
// Binding of series: a master passes its state changes to every series bound to it.

/** Plain fields, set directly by the owning chart. Message thread. */
class BindableSeries {
public:
    /** Passes its state changes on to the series bound under bindingId. */
    bool isMaster = false;
    /** Follows the state of the series masterId and gets no toggle of its own. */
    bool isBound = false;
    /** Series id of the master a bound series follows. */
    unsigned masterId = 0xFFFFFFFFu;
    /** Id under which a master passes its state on. */
    unsigned bindingId = 0xFFFFFFFFu;
};
