// Stands in for the time-correction finalisation until the finalisation job exists: the
// measurement chain announces the start as a task and reports that nothing was started.
// The file that defines the optimisation chain replaces this one (delete it then).

#include "dsp/ITaskManager.h"
#include "dsp/TunvikDspManager.h"
#include "utils/Log.h"

bool TunvikDspManager::startTimeCorrFinalization(bool continueWithMagnitudeDesign, DspJobBase* followUpJob)
{
    const auto taskId = createJobTask("FinalizeTimeCorrFilterJob");
    HALVO_LOG(halvo::log::Warning, "Time-correction finalisation is not available in this build");
    halvo::taskManager()->removeTask(taskId, 0);
    if (followUpJob != nullptr)
        DspJobManager::getInstance()->dropJob(followUpJob);
    (void)continueWithMagnitudeDesign;
    return false;
}
