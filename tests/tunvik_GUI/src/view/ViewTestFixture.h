#pragma once
// The set-up that the page and shell tests share: features at their defaults, scans without
// sound cards, message boxes answered by script and, where a test asks, the English texts
// and no workflow steps behind the pages. A test's own TearDown undoes its part first and
// then calls this one's, which restores the shared state last.

#include "ModelTestSupport.h"
#include "ProxyProject.h"

#include "dsp/IWorkflowSteps.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvo::viewtest {

class ViewFixture : public ::testing::Test {
protected:
    struct Options {
        bool englishTexts = false; // the texts of en_US_generated
        bool noWorkflowSteps = false; // halvo::dsptest::NoWorkflowSteps in place of the program's steps
    };

    explicit ViewFixture(Options options_) : options(options_) { }

    void SetUp() override
    {
        FeatureHolder::resetToDefaults();
        halvo::modeltest::setSetting("Soundcards", false);
        boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
        halvo::setMessageBoxService(boxes);
        if (options.englishTexts)
            halvo::loadLanguageFile("en_US_generated");
        if (options.noWorkflowSteps)
            previousSteps = halvo::setWorkflowSteps(std::make_shared<halvo::dsptest::NoWorkflowSteps>());
    }

    void TearDown() override
    {
        if (options.noWorkflowSteps)
            halvo::setWorkflowSteps(previousSteps);
        halvo::setMessageBoxService(nullptr);
        FeatureHolder::resetToDefaults();
    }

    std::shared_ptr<halvo::ScriptedMessageBoxService> boxes;
    std::shared_ptr<halvo::IWorkflowSteps> previousSteps;

private:
    const Options options;
};

} // namespace halvo::viewtest
