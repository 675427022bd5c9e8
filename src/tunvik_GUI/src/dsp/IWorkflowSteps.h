#pragma once
// The page sequence as the DSP side sees it: which wizard steps the user may reach. The
// GUI's workflow manager implements it and installs itself; without one nothing happens.

#include <memory>

namespace halvo {

/** Threading: message thread. */
class IWorkflowSteps {
public:
    virtual ~IWorkflowSteps() = default;

    /** Disables every Proceed button and leaves only the first step reachable. */
    virtual void resetSteps() = 0;
    /** Makes the steps up to and including the measurements page reachable. */
    virtual void enableStepsUpToMeasurements() = 0;
    /** Makes the steps up to and including the filter-design page reachable. */
    virtual void enableStepsUpToFilterDesign() = 0;
    /** Makes the steps up to and including the export page reachable (after a successful optimisation). */
    virtual void enableStepsUpToExport() { }
};

/** The installed workflow (a do-nothing stand-in until one is installed); the pointer keeps it alive. */
std::shared_ptr<IWorkflowSteps> workflowSteps();

/** Installs a workflow (null restores the stand-in) and returns the previous one. */
std::shared_ptr<IWorkflowSteps> setWorkflowSteps(std::shared_ptr<IWorkflowSteps> steps);

/** Puts replacement (null: the stand-in) back if installed is still the installed workflow. */
void removeWorkflowSteps(const std::shared_ptr<IWorkflowSteps>& installed, std::shared_ptr<IWorkflowSteps> replacement);

} // namespace halvo
