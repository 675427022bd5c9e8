#include "view/windows/MainWindow.h"

#include "model/HalvoFileManager.h"
#include "utils/EditionConstants.h"
#include "utils/MessageBoxService.h"
#include "utils/ResourceManager.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

/**
 * The frame the window manager has put round the window now, from its _NET_FRAME_EXTENTS.
 * The framework keeps the first frame it saw for the window's lifetime: a window that opened
 * maximised (full screen on a small display) keeps the maximised frame, which has no borders,
 * after it is restored, and a fit made with that frame leaves the restored window's borders
 * off the screen. Read on a connection of its own, so that nothing here touches the
 * framework's.
 */
std::optional<juce::BorderSize<int>> currentFrame(juce::ComponentPeer& peer)
{
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(peer.getNativeHandle()));
    if (window == 0)
        return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    std::optional<juce::BorderSize<int>> frame;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (extents != None
        && XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr) {
        // Format 32 comes as longs: left, right, top, bottom.
        const auto* sizes = reinterpret_cast<const long*>(data);
        frame = juce::BorderSize<int>(static_cast<int>(sizes[2]), static_cast<int>(sizes[0]),
            static_cast<int>(sizes[3]), static_cast<int>(sizes[1]));
    }
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(display);
    return frame;
}

/**
 * Tells the window manager that box belongs to owner (WM_TRANSIENT_FOR): it is kept above
 * the owner and not taken for a window of its own. On a connection of its own, like
 * currentFrame; the hint is read when the box is mapped, which comes after this.
 */
void markTransientFor(juce::Component& box, juce::Component& owner)
{
    auto* boxPeer = box.getPeer();
    auto* ownerPeer = owner.getPeer();
    if (boxPeer == nullptr || ownerPeer == nullptr)
        return;
    const auto boxWindow = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(boxPeer->getNativeHandle()));
    const auto ownerWindow = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(ownerPeer->getNativeHandle()));
    if (boxWindow == 0 || ownerWindow == 0)
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    XSetTransientForHint(display, boxWindow, ownerWindow);
    XSync(display, False);
    XCloseDisplay(display);
}

} // namespace

juce::Rectangle<int> MainWindow::initialSize(juce::Rectangle<int> userArea)
{
    return {std::min(userArea.getWidth(), 1280), std::min(userArea.getHeight(), 720)};
}

MainWindow::MainWindow() : juce::DocumentWindow({}, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
{
    setName(ProgressWindow::windowTitleFor(halvo::HalvoFileManager::getInstance()->getDocument()->getDocumentTitle()));
    setContentOwned(new MainComponent(this), true);

    juce::Rectangle<int> userArea(1280, 720);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const auto size = initialSize(userArea);
    setResizable(true, true);
    setResizeLimits(size.getWidth(), size.getHeight(), userArea.getWidth(), userArea.getHeight());
    setTitleBarHeight(20);
    setUsingNativeTitleBar(true);
    centreWithSize(size.getWidth(), size.getHeight());
    setVisible(true);
    if (userArea.getWidth() < 1280 || userArea.getHeight() < 720)
        setFullScreen(true);
    // The program's boxes open in front of this window, whichever window has the focus.
    halvo::setMessageBoxOwner(this, [this](juce::Component& box) { markTransientFor(box, *this); });
}

juce::Rectangle<int> MainWindow::fitInto(
    juce::Rectangle<int> bounds, const juce::BorderSize<int>& frame, juce::Rectangle<int> userArea)
{
    auto outer = frame.addedTo(bounds);
    outer.setSize(std::min(outer.getWidth(), userArea.getWidth()), std::min(outer.getHeight(), userArea.getHeight()));
    return frame.subtractedFrom(outer.constrainedWithin(userArea));
}

void MainWindow::fitOnce()
{
    if (isFullScreen() || isMinimised())
        return;
    auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return;
    // The framework places the window by the frame it knows (see currentFrame); once it knows
    // one, the fit uses the frame there is, and the place asked for is shifted so that the
    // framework's arithmetic lands the frame where the fit wants it. Before, the window is
    // placed as if it had no frame, and the fit waits for the frame (timerCallback).
    juce::BorderSize<int> known;
    auto frame = known;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent()) {
            known = *size;
            frame = currentFrame(*peer).value_or(known);
        }
    const auto fitted = fitInto(getBounds(), frame, display->userArea);
    if (fitted == getBounds())
        return;
    // A smaller display may need a window below the usual minimum size.
    if (auto* limits = getConstrainer())
        limits->setMinimumSize(std::min(limits->getMinimumWidth(), fitted.getWidth()),
            std::min(limits->getMinimumHeight(), fitted.getHeight()));
    setBounds(fitted.translated(known.getLeft() - frame.getLeft(), known.getTop() - frame.getTop()));
}

void MainWindow::keepInsideUserArea()
{
    fitOnce();
    framePolls = 0;
    startTimer(50);
}

void MainWindow::timerCallback()
{
    // Bounded: without a window manager there is never a frame, and the first fit stands.
    auto* peer = getPeer();
    if (peer != nullptr && peer->getFrameSizeIfPresent()) {
        stopTimer();
        fitOnce();
    } else if (++framePolls >= 60) {
        stopTimer();
    }
}

MainWindow::~MainWindow()
{
    halvo::setMessageBoxOwner(nullptr);
    clearContentComponent();
}

void MainWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    g.fillAll(juce::Colour(137, 181, 201));
    const auto stripe = ResourceManager::getImageNamed("assets/img/projections.png");
    if (stripe.isValid()) {
        const int count = static_cast<int>(std::ceil(getWidth() / static_cast<double>(stripe.getWidth())));
        for (int i = 0; i < count; ++i)
            g.drawImage(stripe, i * stripe.getWidth(), 0, stripe.getWidth(), stripe.getHeight(), 0, 30,
                stripe.getWidth(), stripe.getHeight());
    }
    g.setColour(juce::Colour(138, 138, 138));
    g.drawRect(getLocalBounds());
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
