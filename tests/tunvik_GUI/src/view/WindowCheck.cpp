#include "WindowCheck.h"

#include "chart/BaseControl.h"
#include "chart/CartesianCoordinateSystem.h"
#include "chart/ChartBase.h"
#include "view/components/HalvoLookAndFeel.h"
#include "view/components/VULevelMeter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <typeinfo>

namespace halvo::viewtest {
namespace {

/** One glyph as drawn: its height in pixels and where it stands in the picture. */
struct Glyph {
    float height;
    juce::Point<int> at;
};

/** The framework's software renderer, noting the height of every glyph that the clip lets through. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    explicit GlyphRecorder(const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer(image) { }

    void drawGlyph(int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto& state = *stack;
        const float fontHeight = state.font.getHeight();
        // The glyph's box in user space, from its baseline origin.
        const auto box = juce::Rectangle<float>(t.getTranslationX(), t.getTranslationY() - fontHeight * 0.8f,
            std::max(1.0f, fontHeight * 0.5f), std::max(1.0f, fontHeight))
                             .getSmallestIntegerContainer();
        if (!isClipEmpty() && clipRegionIntersects(box)) {
            const auto whole = state.transform.getTransformWith(t);
            // The height is what the font's vertical unit becomes: its length after the transform.
            const float height = fontHeight * std::hypot(whole.mat01, whole.mat11);
            glyphs.push_back(
                {height, juce::Point<float>(whole.getTranslationX(), whole.getTranslationY()).roundToInt()});
        }
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, t);
    }

    std::vector<Glyph> glyphs;
};

juce::String describe(juce::Component& c)
{
    const juce::String type = typeid(c).name();
    if (auto* button = dynamic_cast<juce::Button*>(&c); button != nullptr && button->getButtonText().isNotEmpty())
        return type + " '" + button->getButtonText() + "'";
    if (auto* label = dynamic_cast<juce::Label*>(&c))
        return type + " '" + label->getText().substring(0, 40) + "'";
    if (c.getName().isNotEmpty())
        return type + " '" + c.getName() + "'";
    return type;
}

bool isWidget(juce::Component& c)
{
    return dynamic_cast<juce::Button*>(&c) != nullptr || dynamic_cast<juce::ComboBox*>(&c) != nullptr
        || dynamic_cast<juce::Slider*>(&c) != nullptr || dynamic_cast<juce::TextEditor*>(&c) != nullptr
        || dynamic_cast<juce::Label*>(&c) != nullptr;
}

/** Shown as one thing, whose parts are checked as a whole (they overlap by design: the series of a chart). */
bool isWhole(juce::Component& c)
{
    // A chart's toggle is its box, its name and its colour: reached or not as one.
    return dynamic_cast<VULevelMeter*>(&c) != nullptr || dynamic_cast<BaseControl*>(&c) != nullptr;
}

class Walker {
public:
    Walker(juce::Component& w, WindowCheck& r) : window(w), result(r) { }

    /** area: where c's children may lie and be seen or scrolled to, in window coordinates. */
    void walk(juce::Component& c, juce::Rectangle<int> area, int scrollRoot)
    {
        if (auto* viewport = dynamic_cast<juce::Viewport*>(&c)) {
            walkViewport(*viewport, area, scrollRoot);
            return;
        }
        for (auto* child : c.getChildren()) {
            if (!child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0)
                continue;
            if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText().isEmpty())
                continue; // nothing to see
            const auto bounds = window.getLocalArea(child, child->getLocalBounds());
            const auto shown = bounds.getIntersection(area);
            if (shown.getWidth() < 6 || shown.getHeight() < 6) {
                if (isWidget(*child) || isWhole(*child))
                    result.faults.push_back(describe(*child) + " " + bounds.toString() + " lies outside the area "
                        + area.toString() + " in which it can be seen");
                continue; // a collapsed part of the window (the closed help view) is not looked into
            }
            if (auto* coordinates = dynamic_cast<CartesianCoordinateSystem*>(child))
                checkAxisLabels(*coordinates, bounds);
            if (isWidget(*child) || isWhole(*child)) {
                addControl(*child, bounds, area, scrollRoot);
                continue; // a widget's parts are its own (a combo box's label, a slider's text box)
            }
            if (dynamic_cast<juce::Viewport*>(child) != nullptr || dynamic_cast<ChartBase*>(child) != nullptr)
                if (!area.contains(bounds))
                    result.faults.push_back(describe(*child) + " " + bounds.toString() + " runs out of the area "
                        + area.toString() + " in which it can be seen");
            walk(*child, area.getIntersection(bounds), scrollRoot);
        }
    }

    void checkOverlaps()
    {
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const auto& a = controls[i];
                const auto& b = controls[j];
                // Inside one scrolled view the places hold whatever the scroll; across views only what shows.
                const auto boxA = a.scrollRoot == b.scrollRoot ? a.box : a.shown;
                const auto boxB = a.scrollRoot == b.scrollRoot ? b.box : b.shown;
                if (boxA.intersects(boxB))
                    result.faults.push_back(
                        a.name + " " + boxA.toString() + " overlaps " + b.name + " " + boxB.toString());
            }
    }

private:
    struct Control {
        juce::String name;
        juce::Rectangle<int> box; // what the user sees of it, where it lies
        juce::Rectangle<int> shown; // the part of box on the screen now
        int scrollRoot;
    };

    void walkViewport(juce::Viewport& viewport, juce::Rectangle<int> area, int scrollRoot)
    {
        auto* viewed = viewport.getViewedComponent();
        const auto view
            = window.getLocalArea(&viewport, juce::Rectangle<int>(viewport.getViewWidth(), viewport.getViewHeight()));
        if (viewed == nullptr)
            return;
        const bool wider = viewed->getWidth() > viewport.getViewWidth();
        const bool taller = viewed->getHeight() > viewport.getViewHeight();
        const bool horizontal = viewport.getHorizontalScrollBar().isVisible();
        const bool vertical = viewport.getVerticalScrollBar().isVisible();
        if (wider && !horizontal)
            result.faults.push_back(describe(viewport) + ": its content is " + juce::String(viewed->getWidth())
                + " wide, its view " + juce::String(viewport.getViewWidth())
                + ", and there is no horizontal scroll bar");
        if (taller && !vertical)
            result.faults.push_back(describe(viewport) + ": its content is " + juce::String(viewed->getHeight())
                + " high, its view " + juce::String(viewport.getViewHeight())
                + ", and there is no vertical scroll bar");
        // What can be scrolled into the view counts as reachable.
        const auto content = window.getLocalArea(viewed, viewed->getLocalBounds());
        auto reachable = view.getIntersection(area);
        if (wider && horizontal)
            reachable = reachable.withLeft(content.getX()).withRight(content.getRight());
        if (taller && vertical)
            reachable = reachable.withTop(content.getY()).withBottom(content.getBottom());
        (void)scrollRoot;
        walk(*viewed, reachable, ++nextScrollRoot);
    }

    void addControl(juce::Component& c, juce::Rectangle<int> bounds, juce::Rectangle<int> area, int scrollRoot)
    {
        ++result.controls;
        auto box = bounds;
        if (auto* label = dynamic_cast<juce::Label*>(&c)) {
            if (label->getText().isEmpty())
                return;
            box = labelTextBox(*label, bounds);
        }
        const auto name = describe(c);
        if (!area.contains(box))
            result.faults.push_back(name + " " + box.toString() + " runs out of the area " + area.toString()
                + " in which it can be seen or scrolled to");
        const auto onScreen = window.getLocalArea(&c, c.getLocalBounds());
        controls.push_back({name, box, box.getIntersection(visibleArea(c, onScreen)), scrollRoot});
    }

    /** The part of r (window coordinates) that c's ancestors let through now. */
    juce::Rectangle<int> visibleArea(juce::Component& c, juce::Rectangle<int> r)
    {
        for (auto* p = c.getParentComponent(); p != nullptr && p != &window; p = p->getParentComponent())
            r = r.getIntersection(window.getLocalArea(p, p->getLocalBounds()));
        return r.getIntersection(window.getLocalBounds());
    }

    /**
     * Where a label's text stands, as the product's look draws it: laid out at the width of
     * its text area, wrapping; a text with more lines than the label shows is squeezed onto its
     * lines, and one that would be shortened even then is a fault.
     */
    juce::Rectangle<int> labelTextBox(juce::Label& label, juce::Rectangle<int> bounds)
    {
        const auto font = label.getLookAndFeel().getLabelFont(label);
        const auto inner = label.getBorderSize().subtractedFrom(bounds);
        juce::AttributedString text;
        text.setJustification(label.getJustificationType());
        text.append(label.getText(), font);
        juce::TextLayout layout;
        layout.createLayout(text, static_cast<float>(std::max(1, inner.getWidth())));
        if (layout.getHeight() > static_cast<float>(inner.getHeight()) + 1.0f) {
            const int lines = std::max(1, static_cast<int>(static_cast<float>(inner.getHeight()) / font.getHeight()));
            const float needed = font.getStringWidthFloat(label.getText()) * HalvoLookAndFeel::labelSqueeze;
            if (needed > static_cast<float>(lines * inner.getWidth()))
                result.faults.push_back(describe(label) + ": its text needs " + juce::String(needed, 0)
                    + " pixels squeezed, the label's " + juce::String(lines) + " line(s) of "
                    + juce::String(inner.getWidth()) + " cut it short");
            return inner;
        }
        float widest = 0.0f;
        for (auto& line : layout)
            widest = std::max(widest, line.getLineBoundsX().getLength());
        const auto textSize
            = juce::Point<int>(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(layout.getHeight())));
        const auto placed = label.getJustificationType().appliedToRectangle(
            juce::Rectangle<int>(std::min(textSize.x, inner.getWidth()), std::min(textSize.y, inner.getHeight())),
            inner);
        return placed.isEmpty() ? inner : placed;
    }

    void checkAxisLabels(CartesianCoordinateSystem& coordinates, juce::Rectangle<int> bounds)
    {
        for (auto axis : {CartesianCoordinateSystem::xAxis, CartesianCoordinateSystem::yAxis}) {
            const float h = coordinates.getLabelFontHeight(axis);
            if (h <= 0.0f)
                continue;
            ++result.glyphs;
            if (h < minTextHeight)
                result.faults.push_back("the chart at " + bounds.toString() + " draws its "
                    + (axis == CartesianCoordinateSystem::xAxis ? "x" : "y") + " axis labels " + juce::String(h, 1)
                    + " pixels high");
        }
    }

public:
    float minTextHeight = 9.0f;

private:
    juce::Component& window;
    WindowCheck& result;
    std::vector<Control> controls;
    int nextScrollRoot = 0;
};

} // namespace

/** The components below c (c included) that paint from a cached picture of themselves. */
void findBuffered(juce::Component& c, std::vector<juce::Component*>& buffered)
{
    if (c.getCachedComponentImage() != nullptr)
        buffered.push_back(&c);
    for (auto* child : c.getChildren())
        findBuffered(*child, buffered);
}

WindowCheck checkWindow(juce::Component& window, float minTextHeight)
{
    WindowCheck result;
    result.picture
        = juce::Image(juce::Image::ARGB, std::max(1, window.getWidth()), std::max(1, window.getHeight()), true);
    GlyphRecorder recorder(result.picture);
    {
        // Every text is to be seen drawn: components that paint from a cached picture of
        // themselves paint live for the check.
        std::vector<juce::Component*> buffered;
        findBuffered(window, buffered);
        for (auto* c : buffered)
            c->setBufferedToImage(false);
        juce::Graphics g(recorder);
        window.paintEntireComponent(g, true);
        for (auto* c : buffered)
            c->setBufferedToImage(true);
    }
    // One fault per line of small text: its height, baseline and first glyph.
    std::map<std::pair<int, int>, juce::Point<int>> small;
    for (const auto& glyph : recorder.glyphs) {
        ++result.glyphs;
        if (glyph.height >= minTextHeight - 0.01f)
            continue;
        const auto key = std::make_pair(glyph.at.y, juce::roundToInt(glyph.height * 10.0f));
        const auto found = small.find(key);
        if (found == small.end() || glyph.at.x < found->second.x)
            small[key] = glyph.at;
    }
    for (const auto& [key, at] : small)
        result.faults.push_back(
            "text " + juce::String(static_cast<float>(key.second) / 10.0f, 1) + " pixels high from " + at.toString());

    Walker walker(window, result);
    walker.minTextHeight = minTextHeight;
    walker.walk(window, window.getLocalBounds(), 0);
    walker.checkOverlaps();
    return result;
}

} // namespace halvo::viewtest
