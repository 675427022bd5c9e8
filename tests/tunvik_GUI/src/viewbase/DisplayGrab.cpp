// Kept apart from the other test sources: Xlib's headers define macros (None, Status, Bool)
// that clash with the framework's and GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace halvo::guitest {

/** The screen's pixels in (x, y, w, h) as 0xAARRGGBB words, row by row; empty when the display cannot be read. */
std::vector<std::uint32_t> readDisplayPixels(int x, int y, int w, int h)
{
    std::vector<std::uint32_t> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return pixels;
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
