/*
 * Steps back by taking the entry out of the history before applyZoomRange runs, so that call
 * already sees the shortened history.
 */
#include "chart/Zoomable.h"

void Zoomable::resetZoom()
{
    if (history.empty())
        return;
    const auto first = history.front();
    history.clear();
    applyZoomRange(first);
}

void Zoomable::zoomTo(chart::SSystemRange range, bool)
{
    applyZoomRange(range);
}

void Zoomable::zoomBack(bool)
{
    if (history.empty())
        return;
    const auto last = history.back();
    history.pop_back();
    applyZoomRange(last);
    // Cleared last, so it ends false even if applyZoomRange set it.
    maxZoom = false;
}
