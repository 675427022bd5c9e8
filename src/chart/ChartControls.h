#pragma once
// The controls panel a chart creates.

#include "chart/ChartControlsHolder.h"

class ChartControls : public ChartControlsHolder { };
