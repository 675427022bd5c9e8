#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace halvo::guitest {

// DisplayAtoms.cpp
void createWindowManagerAtoms();
void releaseWindowManagerAtoms();
// DisplayGrab.cpp
std::vector<std::uint32_t> readDisplayPixels(int x, int y, int w, int h, unsigned long top);

namespace {

/** The JUCE message loop on the test thread. */
class MessageLoopEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        createWindowManagerAtoms();
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // The framework's desktop, made while the test thread is the only one: making it may read
        // the desktop theme from a settings program through a child process, whose end closes its
        // pipe twice, and the second close would close whatever another thread (a test's watch of
        // the running processes) had opened under that number in between.
        juce::Desktop::getInstance();
    }
    void TearDown() override
    {
        // Singletons are deleted-at-shutdown objects; they go while the loop exists.
        juce::DeletedAtShutdown::deleteAll();
        juceInit.reset();
        releaseWindowManagerAtoms();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new MessageLoopEnvironment);

// Far enough apart that two clicks never make a double click.
constexpr juce::int64 clickSpacingMs = 5000;

/**
 * Moves the clock of the synthesised mouse events on by ms and returns its time. The framework's
 * mouse source is one for all windows, and it counts a press as part of a double click when it
 * comes less than the double-click time after the previous press, also when it comes before it:
 * every helper here takes its times from this one clock, so that no event goes back in time.
 */
juce::int64 advanceEventClock(juce::int64 ms)
{
    static juce::int64 time = juce::Time::currentTimeMillis();
    time += ms;
    return time;
}

/** A mouse event at peer, at a point of target (in target's coordinates), afterMs after the previous one. */
void sendAtPeer(juce::ComponentPeer& peer, juce::Component& target, juce::Point<int> position,
    juce::ModifierKeys buttons, juce::int64 afterMs)
{
    const auto at = peer.getComponent().getLocalPoint(&target, position).toFloat();
    peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, buttons,
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        advanceEventClock(afterMs));
}

/** The peer of target's window; null, and a test failure, when target is not on the display. */
juce::ComponentPeer* peerOnDisplay(juce::Component& target)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        ADD_FAILURE() << target.getName() << " is not on the display";
    return peer;
}

} // namespace

/**
 * How much longer a wait may take in this build: "HALVO_TEST_TIME_SCALE" (1 when unset or not
 * a number above 1). ThreadSanitizer slows every step several times over, and its stage runs
 * the window tests side by side on a loaded machine; a bound that holds in the other builds
 * would fail there without a fault.
 */
static double timeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("HALVO_TEST_TIME_SCALE");
        const double value = text != nullptr ? std::atof(text) : 1.0;
        return value > 1.0 && value <= 20.0 ? value : 1.0;
    }();
    return scale;
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end
        = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(static_cast<double>(timeoutMs) * timeScale());
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

void clickOnDisplay(juce::Component& target, juce::Point<int> position)
{
    auto* peer = peerOnDisplay(target);
    if (peer == nullptr)
        return;
    for (const auto buttons :
        {juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys()})
        sendAtPeer(*peer, target, position, buttons, 1000); // never a double click
}

void dragOnDisplay(juce::Component& target, juce::Point<int> from, juce::Point<int> to)
{
    auto* peer = peerOnDisplay(target);
    if (peer == nullptr)
        return;
    const juce::ModifierKeys none, left(juce::ModifierKeys::leftButtonModifier);
    constexpr juce::int64 stepMs = 50;
    sendAtPeer(*peer, target, from, none, stepMs);
    sendAtPeer(*peer, target, from, left, stepMs);
    for (int step = 1; step <= 8; ++step)
        sendAtPeer(*peer, target, from + (to - from) * step / 8, left, stepMs);
    sendAtPeer(*peer, target, to, none, stepMs);
    advanceEventClock(1000); // the next press is no double click with this one
}

bool writeScreenshot(const juce::Image& image, const juce::File& folder, const juce::String& name, bool help)
{
    if (!folder.createDirectory())
        return false;
    const auto file = folder.getChildFile(name + "-" + juce::String(image.getWidth()) + "x"
        + juce::String(image.getHeight()) + (help ? "-help" : "") + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

void drainMessages()
{
    // Messages are delivered in the order posted: once this one arrives, the earlier ones have.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([arrived] { arrived->store(true); });
    EXPECT_TRUE(pumpUntil([arrived] { return arrived->load(); }));
}

TestWindow::TestWindow(juce::Component& content)
{
    host.setOpaque(true);
    host.setBounds(20, 20, juce::jmax(1, content.getWidth()), juce::jmax(1, content.getHeight()));
    host.addAndMakeVisible(content);
    content.setTopLeftPosition(0, 0);
    host.addToDesktop(0);
    host.setVisible(true);
    host.toFront(true);
    drainMessages();
}

TestWindow::~TestWindow()
{
    host.removeAllChildren();
    host.removeFromDesktop();
}

void TestWindow::send(juce::Component& target, juce::Point<int> position, juce::ModifierKeys buttons)
{
    auto* peer = host.getPeer();
    ASSERT_NE(peer, nullptr);
    sendAtPeer(*peer, target, position, buttons, 10);
}

void TestWindow::moveTo(juce::Component& target, juce::Point<int> position)
{
    send(target, position, juce::ModifierKeys());
}

void TestWindow::press(juce::Component& target, juce::Point<int> position)
{
    send(target, position, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
}

void TestWindow::release(juce::Component& target, juce::Point<int> position)
{
    send(target, position, juce::ModifierKeys());
}

void TestWindow::click(juce::Component& target, juce::Point<int> position)
{
    advanceEventClock(clickSpacingMs);
    moveTo(target, position);
    press(target, position);
    release(target, position);
}

void TestWindow::doubleClick(juce::Component& target, juce::Point<int> position)
{
    advanceEventClock(clickSpacingMs);
    moveTo(target, position);
    press(target, position);
    release(target, position);
    press(target, position);
    release(target, position);
}

void TestWindow::type(const juce::String& text)
{
    for (const auto character : text)
        pressKey(juce::KeyPress(static_cast<int>(character), juce::ModifierKeys(), character));
}

void TestWindow::pressKey(const juce::KeyPress& key)
{
    auto* peer = host.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleKeyPress(key);
}

juce::Image TestWindow::paint()
{
    return host.createComponentSnapshot(host.getLocalBounds(), true, 1.0f);
}

juce::Image grabDisplay(juce::Component& target)
{
    const auto area = target.getScreenBounds();
    juce::Image image(juce::Image::ARGB, std::max(1, area.getWidth()), std::max(1, area.getHeight()), true);
    auto* peer = target.getPeer();
    const auto top = peer != nullptr ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0ul;
    const auto pixels = readDisplayPixels(area.getX(), area.getY(), area.getWidth(), area.getHeight(), top);
    if (pixels.size() != static_cast<std::size_t>(area.getWidth()) * static_cast<std::size_t>(area.getHeight()))
        return image;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            data.setPixelColour(x, y, juce::Colour(pixels[static_cast<std::size_t>(y * area.getWidth() + x)]));
    return image;
}

bool displayShows(juce::Component& target, juce::Rectangle<int> area)
{
    area = area.getIntersection(target.getLocalBounds());
    const auto screen = grabDisplay(target);
    const auto fresh = target.createComponentSnapshot(area, true, 1.0f);
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x) {
            const auto painted = fresh.getPixelAt(x, y);
            if (painted.getAlpha() != 255)
                continue;
            const auto shown = screen.getPixelAt(area.getX() + x, area.getY() + y);
            if (std::abs(painted.getRed() - shown.getRed()) > 2 || std::abs(painted.getGreen() - shown.getGreen()) > 2
                || std::abs(painted.getBlue() - shown.getBlue()) > 2)
                return false;
        }
    return true;
}

juce::Colour pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

} // namespace halvo::guitest
