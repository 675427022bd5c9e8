// Compiled into each test program that reads or writes settings, assets or other per-user
// files: the test process gets its own HOME and XDG folders in a temporary folder.

#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<halvo::test::TempDir>();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            env.push_back(std::make_unique<halvo::test::ScopedEnv>(name, dir->path().string()));
        env.push_back(std::make_unique<halvo::test::ScopedEnv>("XDG_CONFIG_DIRS", (dir->path() / "etc").string()));
    }
    void TearDown() override
    {
        // Settings, features, the file manager and the asset cache are deleted-at-shutdown objects.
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
