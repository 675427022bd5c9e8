/*
 * Both fields are stored before the virtual call, so an override reads the new state; null also
 * counts as set.
 */
#include "chart/ParametersHolder.h"

void ParametersHolder::setParameters(halvotoolbox::targetParamS* newParameters, bool notify)
{
    parameters = newParameters;
    parametersSet = true;
    parametersChanged(newParameters, notify);
}

void ParametersHolder::parametersChanged(halvotoolbox::targetParamS*, bool) { }
