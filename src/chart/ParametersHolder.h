#pragma once
// Holds the target parameters of a target-curve series and announces each change.

#include "dsptoolbox/design/target.h"

/** The parameters are not owned (the document or the caller owns them). Message thread. */
class ParametersHolder {
public:
    virtual ~ParametersHolder() = default;

    /** Stores the pointer, records that parameters are set, then parametersChanged(parameters, notify). */
    void setParameters(halvotoolbox::targetParamS* newParameters, bool notify);
    halvotoolbox::targetParamS* getParameters() const { return parameters; }
    bool hasParameters() const { return parametersSet; }

    /** Does nothing here. */
    virtual void parametersChanged(halvotoolbox::targetParamS* changed, bool notify);

private:
    halvotoolbox::targetParamS* parameters = nullptr;
    bool parametersSet = false;
};
