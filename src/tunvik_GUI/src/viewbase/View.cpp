#include "viewbase/View.h"

View::View()
{
    if (auto* canvas = getOwnCanvas())
        canvasClick = canvas->clicked.connect([this] { snapshotClicked(this); });
}

View::~View()
{
    // A ToggleView that still lists this view must see it gone before the signals die.
    masterReference.clear();
    canvasClick.disconnect();
    snapshotClicked.disconnect_all_slots();
    viewChanged.disconnect_all_slots();
}
