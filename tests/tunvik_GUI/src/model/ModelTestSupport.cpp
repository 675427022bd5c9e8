#include "ModelTestSupport.h"

#include "TestSupport.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "utils/FeatureHolder.h"
#include "utils/Settings.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace halvotoolbox;

namespace halvo::modeltest {

namespace {

/** Points HOME and the XDG folders of this test process into a temporary folder. */
class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<halvo::test::TempDir>();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            env.push_back(std::make_unique<halvo::test::ScopedEnv>(name, dir->path().string()));
        env.push_back(std::make_unique<halvo::test::ScopedEnv>("XDG_CONFIG_DIRS", (dir->path() / "etc").string()));
    }
    void TearDown() override
    {
        // Settings, features and the file manager are deleted-at-shutdown objects.
        juce::DeletedAtShutdown::deleteAll();
        env.clear();
        dir.reset();
    }

private:
    std::unique_ptr<halvo::test::TempDir> dir;
    std::vector<std::unique_ptr<halvo::test::ScopedEnv>> env;
};

[[maybe_unused]] const auto* const privateFolders = ::testing::AddGlobalTestEnvironment(new PrivateFolders);

} // namespace

void setSetting(const juce::String& key, const juce::var& value)
{
    SettingsManager::Props::getInstance()->getUserSettings()->setValue(key, value);
}

void removeSetting(const juce::String& key)
{
    SettingsManager::Props::getInstance()->getUserSettings()->removeValue(key);
}

void setFeature(const char* key, const juce::var& value)
{
    juce::ValueTree overrides(FeatureHolder::treeType);
    overrides.setProperty(key, value, nullptr);
    FeatureHolder::applyOverrides(overrides);
}

float* makeBlock(const std::vector<float>& values)
{
    auto* block = static_cast<float*>(htb_alloc(values.size() * sizeof(float)));
    if (!values.empty())
        std::memcpy(block, values.data(), values.size() * sizeof(float));
    return block;
}

LogCapture::LogCapture() : oldLevel(halvo::log::getLevel())
{
    halvo::log::setLevel(halvo::log::Trace);
}

LogCapture::~LogCapture()
{
    halvo::log::setLevel(oldLevel);
}

void LogCapture::write(const halvo::log::Record& record)
{
    const std::lock_guard<std::mutex> lock(mutex);
    records.push_back(record);
}

int LogCapture::count(int level, const std::string& text) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& r : records)
        if (r.level == level && r.message.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace halvo::modeltest
