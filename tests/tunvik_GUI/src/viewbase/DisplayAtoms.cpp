// Kept apart from the other test sources: Xlib's headers define macros (None, Status, Bool)
// that clash with the framework's and GoogleTest's names.
#include <X11/Xlib.h>

namespace halvo::guitest {
namespace {

Display* atomHolder = nullptr;

// The program is a standalone application, for which the framework installs an X error
// handler that ignores refused requests; a test executable is not, so Xlib's default
// handler would end the whole process on the first request a bare Xvfb refuses.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

void createWindowManagerAtoms()
{
    // A window manager interns these names; bare Xvfb has none of them, and the framework
    // then sets window properties through atom 0, which the server refuses (BadAtom). The
    // connection stays open: when its last client leaves, the server resets and forgets them.
    const char* const names[] = {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN"};
    XSetErrorHandler(ignoreXError);
    if (atomHolder == nullptr)
        atomHolder = XOpenDisplay(nullptr);
    if (atomHolder == nullptr)
        return;
    for (const char* name : names)
        XInternAtom(atomHolder, name, False);
    XSync(atomHolder, False);
}

void releaseWindowManagerAtoms()
{
    if (atomHolder != nullptr)
        XCloseDisplay(atomHolder);
    atomHolder = nullptr;
}

} // namespace halvo::guitest
