// The measurements page in the main window at the two window sizes the program is used at,
// with the help shown and closed, painted to build/screenshots for looking at, with three
// passed positions, and checked as a user meets it (WindowCheck).

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"
#include "WindowCheck.h"

#include "audio/AudioManager.h"
#include "model/HalvoFileManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Localisation.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/MessageBoxes.h"
#include "view/components/PageContent.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/WizardPages.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using halvo::guitest::pumpUntil;
using halvo::guitest::TestWindow;

namespace {

// Builds a whole main window for each of the four size and help combinations, opens the
// measurements page in it, checks it, saves a picture and takes the window down again. The
// singletons, settings and services set up before the loop are process-wide, so the lines after
// the loop put them back for the tests that follow.
TEST(MeasurementPageScreens, FullAndCompactWindowsShowEveryControlApart)
{
    FeatureHolder::resetToDefaults();
    halvo::modeltest::setSetting("Soundcards", false);
    auto boxes = std::make_shared<halvo::ScriptedMessageBoxService>();
    halvo::setMessageBoxService(boxes);
    resetMessageBoxShutdown();
    halvo::loadLanguageFile("en_US_generated");
    auto& services = MeasurementServices::current();
    // Registration does nothing here, so the page needs no measurement manager and no measurement
    // events reach it.
    services.addListener = [](MeasurementsListener*) {};
    services.removeListener = [](MeasurementsListener*) {};
    halvo::HalvoDocument::Ptr document(new halvo::HalvoDocument());
    document->setNumChannels(2);
    // Ids 0, 1 and 2 are stored before a page exists, so it opens as a project that already has
    // three measured positions.
    for (std::uint32_t id = 0; id < 3; ++id)
        document->setMeasurement(new halvo::MultiChannelMeasurement(), id);
    halvo::HalvoFileManager::getInstance()->setDocument(document);
    const auto folder = juce::File(halvo::test::pictureFolder().string());
    folder.createDirectory();
    HalvoLookAndFeel look; // the program's look, fonts included
    juce::LookAndFeel::setDefaultLookAndFeel(&look);

    const struct {
        int width, height;
        bool help;
        const char* file;
    } sizes[] = {{1280, 720, true, "measurement-page-1280x720-help.png"},
        {1280, 720, false, "measurement-page-1280x720.png"}, {1024, 600, true, "measurement-page-1024x600-help.png"},
        {1024, 600, false, "measurement-page-1024x600.png"}};
    for (const auto& s : sizes) {
        auto main = std::make_unique<MainComponent>(nullptr);
        main->setSize(s.width, s.height);
        auto window = std::make_unique<TestWindow>(*main);
        auto* workflow = WorkflowManager::getInstance();
        // The content window gets its single child through the message loop, so the page is looked
        // up only once that has happened.
        ASSERT_TRUE(pumpUntil([&] { return main->getContentWindow().getNumChildComponents() == 1; }));
        auto* page = dynamic_cast<MeasurementsPage*>(workflow->getPage<MeasurementsPage>());
        ASSERT_NE(page, nullptr);
        // The steps up to the page are enabled first, then the page is made the active one.
        workflow->enableStepsUpTo(workflow->getPageIndex(page));
        workflow->setActivePage(workflow->getPageIndex(page), false);
        // Help shown or hidden as the user does it, by a click on the "HELP" bar.
        auto& bar = main->getContentAndHelp().getBar();
        // A click toggles the help, so it is made only when the current state differs from the
        // wanted one.
        if (bar.isHelpShown() != s.help)
            window->click(bar);
        // The flag alone does not show that the layout has followed. The help view must be wider
        // than 100 pixels exactly when help is wanted, and the content must end at or before the
        // bar.
        ASSERT_TRUE(pumpUntil([&] {
            return bar.isHelpShown() == s.help && (main->getContentAndHelp().getHelpView().getWidth() > 100) == s.help
                && main->getContentWindow().getRight() <= bar.getX();
        }));
        ASSERT_TRUE(pumpUntil([&] { return page->getMeasurementComponent() != nullptr; }));
        auto* content = page->getMeasurementComponent();
        ASSERT_TRUE(pumpUntil([&] { return content->isShowing() && content->getHeight() > 0; }));
        halvo::guitest::drainMessages();

        auto widget = content->getRoomView().getCurrentWidget();
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(widget->getMicrophone(i)->getState(), Microphone::Passed) << s.file;
        // Positions 0 to 2 are measured, so 3 is the lowest free one and is offered next.
        EXPECT_EQ(widget->getHighlightedPosition(), 3);

        // Every visible control lies inside the page and apart from the others.
        std::vector<juce::Component*> shown;
        for (auto* child : content->getChildren())
            if (child->isVisible())
                shown.push_back(child);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(content->getLocalBounds().contains(shown[i]->getBounds().withWidth(1)))
                << s.file << " " << shown[i]->getBounds().toString();
            // Starting at i + 1 compares each pair once: four controls give six comparisons.
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    << s.file << " " << shown[i]->getBounds().toString() << " / " << shown[j]->getBounds().toString();
        }
        const auto check = halvo::viewtest::checkWindow(*main);
        for (const auto& fault : check.faults)
            ADD_FAILURE() << s.file << ": " << fault;
        // The same picture serves the pixel checks below and the saved file, so what is looked at
        // is what was tested.
        const juce::Image image = check.picture;
        // The done steps' titles end clear of their ticks: in each ticked row, the last column of title ink
        // lies at least 8 pixels left of the first column of the tick's green (x 199 holds the column's frame line).
        const auto panel = main->getLocalArea(&main->getProgressWindow(), main->getProgressWindow().getLocalBounds());
        // Rows are 40 pixels high. Relative to the panel, row 0 is scanned from y 58 to 81, row 1
        // from 98 to 121 and row 2 from 138 to 161.
        for (int row = 0; row < 3; ++row) {
            // -1 stands for nothing found yet.
            int lastInk = -1, firstTick = -1;
            // Columns run from left to right, so the first green pixel met is the tick's leftmost
            // one.
            for (int x = panel.getX() + 47; x < panel.getX() + 199; ++x)
                for (int y = panel.getY() + row * 40 + 58; y < panel.getY() + row * 40 + 82; ++y) {
                    const auto c = image.getPixelAt(x, y);
                    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
                    // Tells tick from title by colour: (100, 160, 90) is green by 60 and counts as
                    // tick, (90, 90, 90) is dark and nearly grey and counts as ink, and (240, 240,
                    // 240) is too light for either.
                    if (g - r >= 8 && g >= b) {
                        if (firstTick < 0)
                            firstTick = x;
                    } else if (std::max({r, g, b}) < 220 && std::abs(g - r) < 15 && std::abs(g - b) < 15) {
                        lastInk = std::max(lastInk, x);
                    }
                }
            // Guards the gap check: without a found title and tick, the -1 values would make the
            // difference meaningless.
            ASSERT_GT(lastInk, panel.getX() + 100) << s.file << " row " << row;
            ASSERT_GT(firstTick, 0) << s.file << " row " << row;
            // A title ending at x 170 needs a tick from x 178 or later. Ink to the right of the
            // tick gives a negative gap and fails too.
            EXPECT_GE(firstTick - lastInk, 8)
                << s.file << " row " << row << ": title to x " << lastInk << ", tick from x " << firstTick;
        }
        const auto file = folder.getChildFile(s.file);
        // A JUCE file stream appends to an existing file, so an old picture must go first or the
        // new PNG would land behind it.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        // The test window refers to the main component, so it is destroyed first, and the main
        // component goes last.
        window.reset();
        WorkflowManager::getInstance(true);
        main.reset();
    }
    halvo::audio::AudioManager::getInstance(true);
    MeasurementServices::restoreDefaults();
    halvo::setMessageBoxService(nullptr);
    halvo::HalvoFileManager::getInstance()->setDocument(nullptr);
    FeatureHolder::resetToDefaults();
    // The look is a local object, so JUCE must stop pointing at it before the test returns.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

} // namespace
