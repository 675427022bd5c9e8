#include "dsp/ITaskManager.h"

#include "platform/ServiceSlot.h"

#include <atomic>

namespace halvo {
namespace {

/** Hands out ids from 1 upwards, as the task manager does, and shows nothing. */
class IdOnlyTaskManager final : public ITaskManager {
public:
    std::uint32_t addTask(const juce::String&, bool) override { return nextId.fetch_add(1) + 1; }
    void setProgress(std::uint32_t, float) override { }
    void setText(std::uint32_t, const juce::String&) override { }
    void removeTask(std::uint32_t, std::uint32_t) override { }
    void showNotice(const juce::String&, std::uint32_t) override { }

private:
    static inline std::atomic<std::uint32_t> nextId {0}; // shared by every stand-in: ids stay unique
};

halvo::platform::ServiceSlot<ITaskManager, IdOnlyTaskManager>& slot()
{
    static halvo::platform::ServiceSlot<ITaskManager, IdOnlyTaskManager> instance;
    return instance;
}

} // namespace

std::shared_ptr<ITaskManager> taskManager()
{
    return slot().get();
}

std::shared_ptr<ITaskManager> setTaskManager(std::shared_ptr<ITaskManager> manager)
{
    return slot().install(std::move(manager));
}

void removeTaskManager(const std::shared_ptr<ITaskManager>& installed)
{
    slot().uninstall(installed);
}

} // namespace halvo
