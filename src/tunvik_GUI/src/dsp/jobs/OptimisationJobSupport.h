#pragma once
// Small helpers shared by the jobs of the filter optimisation.

#include <juce_core/juce_core.h>

namespace halvo::optimisation {

/** The setting "DataDump" (default false): the jobs write their intermediate data as text dumps. */
bool isDataDumpOn();

/** A double setting of the user settings with its default. */
double doubleSetting(const char* key, double defaultValue);

/** A switch of the user settings with its default. */
bool boolSetting(const char* key, bool defaultValue);

} // namespace halvo::optimisation
