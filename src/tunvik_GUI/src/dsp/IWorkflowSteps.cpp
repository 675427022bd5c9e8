#include "dsp/IWorkflowSteps.h"

#include "platform/ServiceSlot.h"

namespace halvo {
namespace {

// enableStepsUpToExport needs no override here, because the interface already gives it an empty
// body.
class NoWorkflowSteps final : public IWorkflowSteps {
public:
    void resetSteps() override { }
    void enableStepsUpToMeasurements() override { }
    void enableStepsUpToFilterDesign() override { }
};

halvo::platform::ServiceSlot<IWorkflowSteps, NoWorkflowSteps>& slot()
{
    static halvo::platform::ServiceSlot<IWorkflowSteps, NoWorkflowSteps> instance;
    return instance;
}

} // namespace

std::shared_ptr<IWorkflowSteps> workflowSteps()
{
    return slot().get();
}

std::shared_ptr<IWorkflowSteps> setWorkflowSteps(std::shared_ptr<IWorkflowSteps> steps)
{
    return slot().install(std::move(steps));
}

// The caller may name a replacement, such as the workflow that setWorkflowSteps returned earlier,
// so nested installations can be undone in turn.
void removeWorkflowSteps(const std::shared_ptr<IWorkflowSteps>& installed, std::shared_ptr<IWorkflowSteps> replacement)
{
    slot().uninstall(installed, std::move(replacement));
}

} // namespace halvo
