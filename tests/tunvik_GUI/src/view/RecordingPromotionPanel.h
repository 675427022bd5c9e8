#pragma once
// A promotion panel for tests: it shows nothing and records what it is handed.

#include "view/components/Promotion.h"

#include <vector>

namespace halvo::viewtest {

/** Every promotion handed to the panel, in order, as "id@time". Message thread. */
class RecordingPromotionPanel : public IPromotionPanel {
public:
    void showPromotion(const juce::String& id, juce::uint32 time) override
    {
        shown.push_back(id + "@" + juce::String(time));
    }
    std::vector<juce::String> shown;
};

} // namespace halvo::viewtest
