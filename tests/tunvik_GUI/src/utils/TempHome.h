#pragma once
// Test helper: points HOME at a fresh temporary folder and clears the XDG variables, so
// the application folders (and whatever the code under test writes there) land in it.

#include "TestSupport.h"

#include <optional>

namespace halvo::test {

struct TempHome {
    TempDir home;
    ScopedEnv homeEnv {"HOME", home.path().string()};
    ScopedEnv dataEnv {"XDG_DATA_HOME", std::nullopt};
    ScopedEnv configEnv {"XDG_CONFIG_HOME", std::nullopt};
};

} // namespace halvo::test
