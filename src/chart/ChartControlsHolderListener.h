#pragma once
// Told when a chart's controls panel changes its height.

class ChartControlsHolderListener {
public:
    virtual void controlsHeightChanged(int height) = 0;

protected:
    ~ChartControlsHolderListener() = default;
};
