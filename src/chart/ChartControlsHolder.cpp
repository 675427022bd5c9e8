/*
 * Arranges the toggles of a chart by channel and reports the height they take. The lists controls
 * and groupIds run in parallel, so an entry must enter or leave both together. addControl,
 * removeControlForSource and a resize lead to layout, which orders the toggles through groups,
 * measures the columns, places everything and emits heightChanged when the total differs from the
 * last one. The zoom setters pass their value on to the zoom controls and do nothing while there
 * are none.
 */
#include "chart/ChartControlsHolder.h"

#include "chart/ChartControl.h"
#include "chart/ChartControlSource.h"
#include "chart/Zoomable.h"

#include <algorithm>

ChartControlsHolder::ChartControlsHolder() : toolTip(std::make_unique<ToolTip>()) { }

ChartControlsHolder::~ChartControlsHolder()
{
    removeZoomControls();
    for (auto& control : controls)
        removeChildComponent(control.get());
    controls.clear();
    // Deletes whatever children are still attached, so the toggles and zoom controls, which belong
    // to shared pointers, have to be detached first or they would be deleted twice.
    deleteAllChildren();
    toolTip.reset();
}

void ChartControlsHolder::resized()
{
    if (getWidth() > 0)
        layout();
}

void ChartControlsHolder::addControl(ChartControlSource* source, unsigned channelId)
{
    if (source == nullptr || source->isBound)
        return;
    auto control = boost::shared_ptr<BaseControl>(new ChartControl(source));
    controls.push_back(control);
    groupIds.push_back(channelId);
    addAndMakeVisible(control.get());
    // This may run before the panel has a width; layout then keeps all columns side by side at
    // their natural widths.
    layout();
}

void ChartControlsHolder::removeControlForSource(ChartControlSource* source)
{
    for (std::size_t i = controls.size(); i-- > 0;) {
        if (controls[i]->getSource() != source)
            continue;
        removeChildComponent(controls[i].get());
        controls.erase(controls.begin() + static_cast<std::ptrdiff_t>(i));
        groupIds.erase(groupIds.begin() + static_cast<std::ptrdiff_t>(i));
        resized();
        return;
    }
}

bool ChartControlsHolder::hasControlForSource(ChartControlSource* source) const
{
    return std::any_of(controls.begin(), controls.end(), [source](const auto& c) { return c->getSource() == source; });
}

void ChartControlsHolder::removeControlAt(int index)
{
    // Also the channel id goes, so that the two lists stay parallel.
    if (index < 0 || index >= getNumControls())
        return;
    removeChildComponent(controls[static_cast<std::size_t>(index)].get());
    controls.erase(controls.begin() + index);
    groupIds.erase(groupIds.begin() + index);
}

void ChartControlsHolder::createZoomControls(Zoomable* zoomable)
{
    if (zoomControls != nullptr)
        return;
    auto zoom = boost::shared_ptr<ZoomControls>(new ZoomControls());
    // The slot holds a plain pointer, so zoomable must outlive the connection. The connection is
    // kept with the zoom controls so that removeZoomControls can cut it.
    if (zoomable != nullptr)
        zoom->chartConnection
            = zoom->zoomOutClicked.connect([zoomable](bool a, bool b) { zoomable->zoomOutRequested(a, b); });
    setZoomControls(zoom);
}

void ChartControlsHolder::setZoomControls(boost::shared_ptr<ZoomControls> zoom)
{
    // Without previous zoom controls the bounds stay empty, and the new ones get their place from
    // the next layout.
    juce::Rectangle<int> bounds;
    if (zoomControls != nullptr) {
        bounds = zoomControls->getBounds();
        removeChildComponent(zoomControls.get());
    }
    zoomControls = zoom;
    if (zoomControls != nullptr) {
        addAndMakeVisible(zoomControls.get());
        zoomControls->setBounds(bounds);
    }
    repaint();
}

void ChartControlsHolder::removeZoomControls()
{
    if (zoomControls == nullptr)
        return;
    // getZoomControls hands out shared ownership, so the object may live on after the reset; once
    // disconnected, its button no longer reaches the chart.
    zoomControls->chartConnection.disconnect();
    removeChildComponent(zoomControls.get());
    zoomControls.reset();
}

void ChartControlsHolder::setZoomState(bool zoomed)
{
    if (zoomControls != nullptr)
        zoomControls->setZoomed(zoomed);
}

void ChartControlsHolder::setZoomHistoryAvailable(bool available)
{
    if (zoomControls != nullptr)
        zoomControls->setZoomHistoryAvailable(available);
}

void ChartControlsHolder::setZoomText(const juce::String& text)
{
    if (zoomControls != nullptr)
        zoomControls->setZoomText(text);
}

bool ChartControlsHolder::isZoomHistoryAvailable() const
{
    return zoomControls != nullptr && zoomControls->isZoomHistoryAvailable();
}

// Channel ids 7, 3, 7 give the groups {0, 2} and {1}. If toggle 2 has a higher control id than
// toggle 0, the first becomes {2, 0}; equal control ids keep the order in which the toggles were
// added.
std::vector<std::vector<std::size_t>> ChartControlsHolder::groups() const
{
    std::vector<unsigned> ids;
    std::vector<std::vector<std::size_t>> result;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto it = std::find(ids.begin(), ids.end(), groupIds[i]);
        if (it == ids.end()) {
            ids.push_back(groupIds[i]);
            result.push_back({i});
        } else {
            result[static_cast<std::size_t>(it - ids.begin())].push_back(i);
        }
    }
    const auto controlId = [this](std::size_t i) {
        const auto* source = controls[i]->getSource();
        return source != nullptr ? source->getControlId() : 0;
    };
    for (auto& group : result)
        std::stable_sort(group.begin(), group.end(),
            [&controlId](std::size_t a, std::size_t b) { return controlId(a) > controlId(b); });
    return result;
}

// Splits each group into an upper and a lower row, the lower one taking the extra toggle: of five,
// entries 0 and 1 go above and 2, 3 and 4 below. Column widths are shared by all channels, so that
// toggles line up down the panel.
void ChartControlsHolder::layout()
{
    const auto grouped = groups();
    columnWidths.clear();
    for (const auto& group : grouped) {
        const std::size_t upper = group.size() / 2;
        for (std::size_t k = 0; k < group.size(); ++k) {
            const int column = static_cast<int>(k < upper ? k : k - upper);
            auto& width = columnWidths[column];
            width = std::max(width, controls[group[k]]->getPreferredWidth());
        }
    }
    // As many columns side by side as the panel is wide; the rest wrap into further pairs of
    // rows below (a before toggle stays above its after toggle), and the plot gets shorter.
    std::size_t fit = 0;
    // Widths of 120, 100 and 90 in a 250 pixel panel add up to 120, 220 and 310, so two columns
    // fit. The first column is accepted even when it is too wide alone.
    for (int sum = 0; fit < columnWidths.size(); ++fit) {
        sum += columnWidths[static_cast<int>(fit)];
        if (fit > 0 && getWidth() > 0 && sum > getWidth())
            break;
    }
    fit = std::max<std::size_t>(fit, 1);
    int y = 0;
    int right = 0;
    for (const auto& group : grouped) {
        const std::size_t upper = group.size() / 2;
        const std::size_t columns = group.size() - upper;
        // Three columns with a fit of 2 take two passes, hence four rows or 100 pixels. Both rows
        // of a pair count towards the height even if one is empty: a lone toggle sits in the lower
        // row at y 25.
        for (std::size_t first = 0; first < columns; first += fit) {
            for (const bool lower : {false, true}) {
                const std::size_t rowStart = lower ? upper : 0;
                const std::size_t rowLength = lower ? group.size() - upper : upper;
                int x = 0;
                for (std::size_t column = first; column < std::min(first + fit, columns); ++column) {
                    // A column wider than the whole panel gives up its trailing space.
                    const int natural = columnWidths[static_cast<int>(column)];
                    const int width = getWidth() > 0 ? std::min(natural, getWidth()) : natural;
                    if (column < rowLength)
                        controls[group[rowStart + column]]->setBounds(x, y, width, rowHeight);
                    x += width;
                    right = std::max(right, x);
                }
                y += rowHeight;
            }
        }
    }
    if (zoomControls != nullptr) {
        const int z = zoomControls->getPreferredWidth();
        // The zoom controls need a gap of 5 pixels after the widest row. In a 400 pixel panel with
        // 80 pixel zoom controls they show up to a right edge of 315 and are hidden from 316.
        if (getWidth() - z < right + 5) {
            zoomControls->setVisible(false);
        } else {
            zoomControls->setBounds(getWidth() - z, 10, z, rowHeight);
            zoomControls->setVisible(true);
        }
    }
    if (static_cast<unsigned>(y) != lastHeight) {
        // Recorded before the signal, because a listener may resize the panel and so run layout
        // again; the same height then emits nothing more.
        lastHeight = static_cast<unsigned>(y);
        heightChanged(y);
    }
}
