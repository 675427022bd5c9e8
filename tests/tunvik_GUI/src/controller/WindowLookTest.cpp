// The main window as a user first sees it, at a laptop size and a small netbook size: the
// window is painted into an image (kept in the tests' picture folder to be looked at) and probed: no
// label under an icon, no picture cut by its button, the product name clear of the
// loudspeaker band, the bottom buttons on one line, the current step darker than the locked
// ones, and the message box's icon whole inside the box.

#include "FakeDevices.h"
#include "GuiTestSupport.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioManager.h"
#include "controller/HalvoApplication.h"
#include "utils/ResourceManager.h"
#include "utils/ScriptedMessageBoxService.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/PageContent.h"
#include "view/components/TaskBarComponent.h"
#include "view/components/WorkPage.h"
#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/InfoWindow.h"
#include "view/windows/MainComponent.h"
#include "view/windows/MainWindow.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

namespace {

class TestApplication : public HalvoApplication {
public:
    void requestQuit() override { }
};

juce::File artefact(const juce::String& name)
{
    return juce::File(halvo::test::pictureFolder().string()).getChildFile(name);
}

void save(const juce::Image& image, const juce::String& name)
{
    const auto file = artefact(name);
    (void)file.getParentDirectory().createDirectory();
    (void)file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

/** The smallest rectangle holding every pixel of area that passes the test; empty when none does. */
juce::Rectangle<int> boundsWhere(
    const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test)
{
    juce::Rectangle<int> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test(image.getPixelAt(x, y))) {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                found = found.isEmpty() ? pixel : found.getUnion(pixel);
            }
    return found;
}

bool isIconBlue(juce::Colour c)
{
    return c.getBlue() > 150 && c.getRed() < 120 && c.getBlue() - c.getRed() > 80;
}

bool isLabelInk(juce::Colour c)
{
    return c.getBrightness() < 0.35f && std::abs(c.getRed() - c.getBlue()) < 40;
}

/** Darkest brightness of the pixels in area. */
float darkest(const juce::Image& image, juce::Rectangle<int> area)
{
    float value = 1.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            value = std::min(value, image.getPixelAt(x, y).getPerceivedBrightness());
    return value;
}

class WindowLookTest : public ::testing::TestWithParam<juce::Point<int>> {
protected:
    void SetUp() override
    {
        halvo::setMessageBoxService(std::make_shared<halvo::ScriptedMessageBoxService>());
        for (const char* key : {"State", "Position", "OpenLast"})
            halvo::modeltest::removeSetting(key);
    }
    void TearDown() override { halvo::setMessageBoxService(nullptr); }
};

TEST_P(WindowLookTest, FirstPageAtScreenSize)
{
    const auto size = GetParam();
    const auto tag = juce::String(size.x) + "x" + juce::String(size.y);
    // One fake processor for the sound setup page's first scan: the first step's Proceed is on.
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators(
        [](std::shared_ptr<SettingsManager::SettingsFile>) {
            return std::make_unique<halvo::audio::PluginHolder>(
                new halvo::fakes::FakePlugin("Fake", {halvo::fakes::FakeDeviceSpec {}}), false, 5u);
        },
        {});
    TestApplication app;
    app.initialise("");
    auto* window = app.getMainWindow();
    ASSERT_NE(window, nullptr);
    window->setFullScreen(false);
    window->setResizeLimits(400, 300, 4000, 4000);
    window->setBounds(0, 0, size.x, size.y);
    auto* main = dynamic_cast<MainComponent*>(window->getContentComponent());
    ASSERT_NE(main, nullptr);
    auto* workflow = WorkflowManager::getInstance();
    auto* first = workflow->getPageAt(0)->getContent();
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return main->getContentWindow().getChildComponent(0) == first; }));
    // The sound setup page scans the devices when it is made; the project buttons come on when the scan has ended.
    ASSERT_TRUE(halvo::guitest::pumpUntil([&] { return main->getProgressWindow().getLoadButton().isEnabled(); }));
    halvo::guitest::drainMessages();

    const auto shot = main->createComponentSnapshot(main->getLocalBounds(), true, 1.0f);
    save(shot, "main-window-" + tag + ".png");

    // Proceed: the arrow lies inside the button, left of the label.
    auto& proceed = first->getProceedButton();
    ASSERT_TRUE(proceed.isShowing());
    const auto button = proceed.createComponentSnapshot(proceed.getLocalBounds(), true, 1.0f);
    const auto whole = button.getBounds();
    const auto inside = whole.reduced(3); // within the outline
    const auto arrow = boundsWhere(button, whole, isIconBlue);
    ASSERT_FALSE(arrow.isEmpty());
    const auto label = boundsWhere(button, inside.withTrimmedLeft(arrow.getRight() - inside.getX()), isLabelInk);
    ASSERT_FALSE(label.isEmpty());
    // The label's own area starts after the arrow: no letter stands under it.
    EXPECT_GT(label.getX(), arrow.getRight()) << tag;
    EXPECT_TRUE(boundsWhere(button, inside.withRight(arrow.getRight()), isLabelInk).isEmpty()) << tag;
    EXPECT_GE(arrow.getY(), 2) << tag;
    EXPECT_LE(arrow.getBottom(), whole.getHeight() - 2) << tag;

    // The product name in the header starts below the loudspeaker band.
    const auto band = ResourceManager::getImageNamed("assets/img/projections.png");
    ASSERT_TRUE(band.isValid());
    const auto bandArea = boundsWhere(band, band.getBounds(), [](juce::Colour c) { return c.getAlpha() > 0; });
    auto* taskBar = main->getTaskBar();
    ASSERT_NE(taskBar, nullptr);
    const auto headerArea = main->getLocalArea(taskBar, taskBar->getLocalBounds());
    taskBar->setVisible(false);
    const auto withoutName = main->createComponentSnapshot(headerArea, true, 1.0f);
    taskBar->setVisible(true);
    const auto withName = main->createComponentSnapshot(headerArea, true, 1.0f);
    int nameTop = withName.getHeight();
    for (int y = 0; y < withName.getHeight() && nameTop == withName.getHeight(); ++y)
        for (int x = 0; x < withName.getWidth(); ++x)
            if (withName.getPixelAt(x, y) != withoutName.getPixelAt(x, y)) {
                nameTop = y;
                break;
            }
    ASSERT_LT(nameTop, withName.getHeight()) << "no product name drawn";
    EXPECT_GT(headerArea.getY() + nameTop, bandArea.getBottom() - 1) << tag;

    // Load, Proceed and "Open in browser" on one line.
    auto& load = main->getProgressWindow().getLoadButton();
    juce::Button* browser = nullptr;
    for (auto* child : main->getContentAndHelp().getHelpView().getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child))
            browser = b;
    ASSERT_NE(browser, nullptr);
    const auto line = load.getScreenBounds();
    for (auto* other : std::initializer_list<juce::Component*> {&proceed, browser}) {
        EXPECT_EQ(other->getScreenY(), line.getY()) << tag << " " << other->getName();
        EXPECT_EQ(other->getHeight(), line.getHeight()) << tag << " " << other->getName();
    }

    // The current step's title is dark, the locked steps' titles light.
    const auto steps = main->getProgressWindow().getBounds();
    auto titleArea
        = [&steps](int row) { return juce::Rectangle<int>(47, 50 + row * 40 + 8, 120, 24) + steps.getPosition(); };
    const float current = darkest(shot, titleArea(0));
    const float locked = darkest(shot, titleArea(2));
    EXPECT_LT(current, 0.25f) << tag;
    EXPECT_GT(locked, 0.6f) << tag;

    halvo::guitest::drainMessages();
    app.shutdown();
    halvo::audio::AudioManager::getInstance()->setProcessorPluginCreators({}, {});
    halvo::audio::AudioManager::getInstance(true);
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, WindowLookTest,
    ::testing::Values(juce::Point<int>(1280, 720), juce::Point<int>(1024, 600)),
    [](const auto& info) { return std::to_string(info.param.x) + "x" + std::to_string(info.param.y); });

// A warning box: its icon lies whole inside the box, in the column left of the text.
TEST(MessageBoxLook, WarningIconIsWholeInsideTheBox)
{
    HalvoLookAndFeel look;
    juce::AlertWindow box("Load project",
        "The project 'random.hprj' could not be loaded.\nThe file is not a project file or it is damaged.",
        juce::MessageBoxIconType::WarningIcon);
    box.setLookAndFeel(&look);
    box.addButton("OK", 1);
    const auto image = box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f);
    save(image, "message-box-warning.png");
    auto orange = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 120 && c.getBlue() < 100; };
    const auto icon = boundsWhere(image, image.getBounds(), orange);
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_GE(icon.getY(), 4);
    EXPECT_GE(icon.getX(), 4);
    EXPECT_LE(icon.getBottom(), image.getHeight() - 4);
    EXPECT_LE(icon.getRight(), 80);
    box.setLookAndFeel(nullptr);
}

} // namespace
