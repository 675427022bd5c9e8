/*
 * Keeps a JUCE message loop alive for the whole test run and gives tests the means to pump it.
 * Waiting is built on pumpUntil, and drainMessages uses it to wait for a marker message of its
 * own. The recording task manager takes calls from any thread under one mutex and hands out
 * copies, while the scoped helpers install global state and undo it on destruction.
 */
#include "DspTestSupport.h"

#include "utils/Localisation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace halvo::dsptest {
namespace {

/** The JUCE message loop on the test thread. */
class MessageLoopEnvironment : public ::testing::Environment {
public:
    void SetUp() override { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override
    {
        // The managers and the proxy are deleted-at-shutdown objects; they go while the loop exists.
        juce::DeletedAtShutdown::deleteAll();
        juceInit.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

// Registered during static initialisation, before the tests are run. GoogleTest takes ownership of
// the environment and deletes it.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new MessageLoopEnvironment);

} // namespace

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        // The condition gets one last look, as another thread may have met it since the loop's
        // check.
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        // Short slices let the loop notice a condition that a pool thread meets without posting a
        // message.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

void drainMessages()
{
    // Messages are delivered in the order posted: once this one arrives, the earlier ones have.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    // The message shares ownership of the flag, so one delivered after a timeout still writes to
    // live memory.
    juce::MessageManager::callAsync([arrived] { arrived->store(true); });
    EXPECT_TRUE(pumpUntil([arrived] { return arrived->load(); }));
}

std::uint32_t RecordingTaskManager::addTask(const juce::String& text, bool)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    texts.push_back(text);
    // The first task gets 100, the next 101.
    return nextId++;
}

void RecordingTaskManager::setProgress(std::uint32_t taskId, float fraction)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    progress.push_back({taskId, fraction});
}

void RecordingTaskManager::setText(std::uint32_t, const juce::String& text)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    updatedTexts.push_back(text);
}

void RecordingTaskManager::removeTask(std::uint32_t, std::uint32_t)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++calls;
}

void RecordingTaskManager::showNotice(const juce::String&, std::uint32_t)
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++calls;
}

std::vector<RecordingTaskManager::Progress> RecordingTaskManager::progressOf(std::uint32_t taskId) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<Progress> result;
    for (const auto& p : progress)
        if (p.taskId == taskId)
            result.push_back(p);
    return result;
}

std::vector<juce::String> RecordingTaskManager::textUpdates() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return updatedTexts;
}

std::vector<juce::String> RecordingTaskManager::taskTexts() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return texts;
}

int RecordingTaskManager::numCalls() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

// The recorder must exist before it is passed to setTaskManager; the members' order of declaration
// ensures this.
ScopedTaskManager::ScopedTaskManager()
    : manager(std::make_shared<RecordingTaskManager>()), previous(halvo::setTaskManager(manager))
{
}

ScopedTaskManager::~ScopedTaskManager()
{
    halvo::setTaskManager(previous);
}

ScopedEnglish::ScopedEnglish()
{
    halvo::loadLanguageFile("en_US_generated");
}

ScopedEnglish::~ScopedEnglish()
{
    // A null mapping removes the table, so later tests see untranslated text.
    juce::LocalisedStrings::setCurrentMappings(nullptr);
}

} // namespace halvo::dsptest
