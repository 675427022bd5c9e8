#pragma once
// The hideable base lives with the view base, where the target-curve handles need it too.

#include "viewbase/Presentable.h"
