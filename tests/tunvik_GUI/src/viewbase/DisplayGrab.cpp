// Kept apart from the other test sources: Xlib's headers define macros (None, Status, Bool)
// that clash with the framework's and GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace halvo::guitest {

namespace {

bool overlaps(const XWindowAttributes& a, int x, int y, int w, int h)
{
    return a.x < x + w && x < a.x + a.width && a.y < y + h && y < a.y + a.height;
}

/**
 * Whether a window stacked above top (a child of the root) covers part of (x, y, w, h). The
 * GUI tests share one display and run side by side, so another test's window can lie over
 * ours; then ours is raised and the caller reads again once the framework has repainted what
 * the raise exposed.
 */
bool coveredByAnotherWindow(Display* display, Window top, int x, int y, int w, int h)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return false;
    bool above = false;
    bool covered = false;
    // The list runs from the bottom of the stack to its top.
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (children[i] == top) {
            above = true;
            continue;
        }
        XWindowAttributes attributes;
        if (above && XGetWindowAttributes(display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable && overlaps(attributes, x, y, w, h))
            covered = true;
    }
    if (children != nullptr)
        XFree(children);
    if (covered) {
        XRaiseWindow(display, top);
        XSync(display, 0);
    }
    return covered;
}

} // namespace

/**
 * The screen's pixels in (x, y, w, h) as 0xAARRGGBB words, row by row; empty when the display
 * cannot be read or when another window covers that part of top (the native top-level window
 * the pixels belong to; 0 for none), which is then raised.
 */
std::vector<std::uint32_t> readDisplayPixels(int x, int y, int w, int h, unsigned long top)
{
    std::vector<std::uint32_t> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return pixels;
    if (top != 0 && coveredByAnotherWindow(display, static_cast<Window>(top), x, y, w, h)) {
        XCloseDisplay(display);
        return pixels;
    }
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w),
        static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image != nullptr) {
        pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
                pixels.push_back(0xff000000u | static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffffu));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

} // namespace halvo::guitest
