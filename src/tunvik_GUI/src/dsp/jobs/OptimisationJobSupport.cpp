/*
 * Three thin readers of the user settings held by the SettingsManager singleton; the dump switch
 * goes through boolSetting, so it is looked up afresh on each call.
 */
#include "dsp/jobs/OptimisationJobSupport.h"

#include "utils/Settings.h"

namespace halvo::optimisation {

bool isDataDumpOn()
{
    return boolSetting("DataDump", false);
}

double doubleSetting(const char* key, double defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getDoubleValue(key, defaultValue);
}

bool boolSetting(const char* key, bool defaultValue)
{
    return SettingsManager::Props::getInstance()->getUserSettings()->getBoolValue(key, defaultValue);
}

} // namespace halvo::optimisation
