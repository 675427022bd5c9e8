#pragma once
// The main window's help view shown or hidden as the user does it, for the tests that look at
// whole windows.

#include "GuiTestSupport.h"

#include "view/windows/ContentAndHelpComponent.h"
#include "view/windows/ContentWindow.h"
#include "view/windows/MainComponent.h"

namespace halvo::pagetest {

/**
 * Shows or hides the main window's help view by a click on its "HELP" bar (window shows
 * main); true once the view is open or closed and the page area lies left of the bar.
 */
inline bool showHelpByItsBar(MainComponent& main, halvo::guitest::TestWindow& window, bool shown)
{
    auto& bar = main.getContentAndHelp().getBar();
    if (bar.isHelpShown() != shown)
        window.click(bar);
    return halvo::guitest::pumpUntil([&] {
        auto& help = main.getContentAndHelp().getHelpView();
        return bar.isHelpShown() == shown && (help.getWidth() > 100) == shown
            && main.getContentWindow().getRight() <= bar.getX();
    });
}

} // namespace halvo::pagetest
