/*
 * Converts between axis values and plot pixels, chooses ticks and labels for the current range,
 * and renders grid, labels and titles into a background image. renderBackground drives the work:
 * ticks come first, labels are derived from them, font heights are fitted and x labels thinned,
 * and then everything is drawn through the same value-to-pixel mapping. paint only copies the
 * finished image, and the frame goes over the children afterwards. The conversions depend on the
 * scales stored by computeScales, which therefore has to run after a change of range, size or
 * scale type and before the background is rendered.
 */
#include "chart/CartesianCoordinateSystem.h"

#include "chart/ChartBase.h"
#include "chart/ChartText.h"
#include "chart/TileMask.h"
#include "chart/Zoomable.h"
#include "utils/Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Has to equal CartesianChart::filterEditorKind, or generateTicks no longer recognises the chart
// that gets its own y step.
constexpr int filterEditorKind = 3221;

juce::Rectangle<float> textBounds(const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    // Laid out on a baseline at y = 0, so callers can shift the box by the baseline they choose;
    // trailing whitespace counts towards the width.
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true);
}

} // namespace

CartesianCoordinateSystem::CartesianCoordinateSystem()
{
    range.minX = linearFloor;
    range.minY = -35.0f;
    range.maxX = 25000.0f;
    range.maxY = 20.0f;
    // Multiples of a decade that get a label: 200 and 500 are labelled, while 400 and 600 keep
    // only their grid line.
    logMantissas = {1.0f, 2.0f, 3.0f, 5.0f, 7.0f};
    setInterceptsMouseClicks(false, false);
}

CartesianCoordinateSystem::~CartesianCoordinateSystem() = default;

void CartesianCoordinateSystem::paint(juce::Graphics& g)
{
    if (background.isValid())
        drawImageRegion(g, background, backgroundRegion, {});
}

void CartesianCoordinateSystem::paintOverChildren(juce::Graphics& g)
{
    // Drawn after the children so that curves reaching the edge of the plot do not cover the
    // frame.
    g.setColour(gridColour);
    g.drawRect(static_cast<float>(leftOffset), 0.0f, static_cast<float>(getPlotWidth()),
        static_cast<float>(getPlotHeight()), lineThickness);
}

void CartesianCoordinateSystem::resized()
{
    update();
}

unsigned CartesianCoordinateSystem::getPlotWidth()
{
    // Clamped before the cast: a component narrower than its margins would otherwise wrap to a
    // huge unsigned width.
    return static_cast<unsigned>(std::max(0, getWidth() - leftMargin - yLabelWidth - rightMargin));
}

unsigned CartesianCoordinateSystem::getPlotHeight()
{
    return static_cast<unsigned>(std::max(0, getHeight() - topMargin - bottomMargin));
}

// Replaces both values in place by pixels relative to the plot's top left corner, y growing
// downwards; callers add leftOffset themselves. A scale argument of axisScale follows the axis's
// own type, and logarithmicScale forces the logarithmic form. With base 10, a range from 10 to
// 10000 and a plot 600 wide there are 200 pixels per decade, so x = 100 lands at 200.
void CartesianCoordinateSystem::valueToScreen(float& x, float& y, int xScale, int yScale)
{
    const bool xLog = xScale == logarithmicScale || (xScale == axisScale && xScaleType == logarithmicScale);
    const bool yLog = yScale == logarithmicScale || (yScale == axisScale && yScaleType == logarithmicScale);
    if (xLog) {
        // Zero and negative values have no logarithm; they are put at the left edge, since minX
        // maps to pixel 0.
        if (x <= 0.0f)
            x = range.minX;
        x = std::log(x / range.minX) / std::log(static_cast<float>(xLogBase)) * xPixelsPerDecade;
    } else {
        x = (x - range.minX) * xPixelsPerUnit;
    }
    const auto height = static_cast<float>(getPlotHeight());
    if (yLog)
        y = height - std::log(y / range.minY) / std::log(static_cast<float>(yLogBase)) * yPixelsPerDecade;
    else
        y = height - (y - range.minY) * yPixelsPerUnit;
}

void CartesianCoordinateSystem::screenToValue(float& x, float& y, int, int)
{
    // Undoes the mapping of valueToScreen for the axis's own x type: at 200 pixels per decade from
    // 10, pixel 400 gives 10^2 * 10 = 1000.
    if (xScaleType == logarithmicScale)
        x = std::pow(static_cast<float>(xLogBase), x / xPixelsPerDecade) * range.minX;
    else
        x = (range.minX * xPixelsPerUnit + x) / xPixelsPerUnit;
    const auto height = static_cast<float>(getPlotHeight());
    y = ((height - y) + range.minY * yPixelsPerUnit) / yPixelsPerUnit;
}

void CartesianCoordinateSystem::computeScales()
{
    const auto width = static_cast<float>(getPlotWidth());
    const auto height = static_cast<float>(getPlotHeight());
    if (xScaleType == logarithmicScale) {
        const float r = range.maxX / range.minX;
        // The logarithm of the ratio in the axis's base is the number of decades shown: 10 to
        // 10000 spans 3, so 600 pixels give 200 each. A ratio that is not positive has no
        // logarithm and gets a fixed 50.
        xPixelsPerDecade = r > 0.0f ? width / (std::log(r) / std::log(static_cast<float>(xLogBase))) : 50.0f;
    }
    xPixelsPerUnit = width / (range.maxX - range.minX);
    if (yScaleType == logarithmicScale) {
        const float r = range.maxY / range.minY;
        yPixelsPerDecade = r > 0.0f ? height / (std::log(r) / std::log(static_cast<float>(yLogBase))) : 50.0f;
    }
    yPixelsPerUnit = height / (range.maxY - range.minY);
}

float CartesianCoordinateSystem::xPixel(float value)
{
    // valueToScreen overwrites both arguments, so the other axis gets a throwaway value; its range
    // minimum is used because it also suits a logarithmic axis, where the ratio is then 1.
    float y = range.minY;
    valueToScreen(value, y, axisScale, axisScale);
    return value;
}

float CartesianCoordinateSystem::yPixel(float value)
{
    float x = range.minX;
    valueToScreen(x, value, axisScale, axisScale);
    return value;
}

// Returns tick values in ascending order. On a logarithmic x they are the multiples 1 to 9 of each
// decade, or four even divisions when too few fall in range; otherwise they are multiples of the
// axis's step. Ticks may lie outside the range, so drawing code has to skip those off the plot.
std::vector<float> CartesianCoordinateSystem::generateTicks(Axis axis, float min, float max)
{
    std::vector<float> ticks;
    float step = axis == xAxis ? xStep : yStep;
    const unsigned decimals = decimalsForStep(step);
    if (decimals > 0) {
        const float scale = std::pow(10.0f, static_cast<float>(decimals));
        // Cuts the step to two places beyond the given decimals: with decimals of 2, a step of
        // 0.123456 becomes 0.1234.
        step = std::trunc(step * scale * 100.0f) / 100.0f / scale;
    }
    if (axis == yAxis && chart != nullptr && chart->getChartKind() == filterEditorKind) {
        const auto* zoomable = dynamic_cast<const Zoomable*>(chart);
        // Only the unzoomed view gets this height-dependent step; once zoomed in, the configured
        // yStep applies again.
        if (zoomable == nullptr || !zoomable->isZoomedIn())
            step = getHeight() > 500 ? 5.0f : 10.0f;
    }
    // A limit that is infinite or NaN cannot be counted from, and its logarithm could not be cast
    // to int below.
    if (!std::isfinite(min) || !std::isfinite(max))
        return ticks;

    if (axis == xAxis && xScaleType == logarithmicScale) {
        if (min > 0.0f) {
            const auto base = static_cast<float>(xLogBase);
            bool done = false;
            // Starts at the decade at or below min and lets the c >= min test drop the multiples
            // before it. For 20 to 100 in base 10 it starts at 10, skips 10 itself, and yields 20,
            // 30 and so on up to 100; 200 then ends both loops.
            for (int w = static_cast<int>(std::floor(std::log(min) / std::log(base))); !exceedsTickLimit(w) && !done;
                 ++w) {
                const float decade = std::pow(base, static_cast<float>(w));
                for (int j = 1; j <= 9; ++j) {
                    const float c = decade * static_cast<float>(j);
                    if (c > max || !std::isfinite(c) || static_cast<int>(ticks.size()) >= maxTicks) {
                        done = true;
                        break;
                    }
                    if (c >= min)
                        ticks.push_back(c);
                }
            }
        }
        // Fewer than three ticks say too little about a narrow range. 40 to 50 holds only 40 and
        // 50, so the ticks become 42, 44, 46 and 48. The flag keeps computeLabels from hiding
        // these, as they are no round multiples of a decade.
        if (ticks.size() >= 3) {
            logarithmicFallback = false;
            return ticks;
        }
        ticks.clear();
        for (int k = 1; k <= 4; ++k)
            ticks.push_back(min + static_cast<float>(k) * (max - min) / 5.0f);
        logarithmicFallback = true;
        return ticks;
    }

    // Written as a negated comparison so that a NaN step is rejected along with zero and negative
    // ones.
    if (!(step > 0.0f) || !std::isfinite(step))
        return ticks;
    // Finds the largest i whose multiple of step stays strictly below u. For y from -35 to 20 with
    // step 10, u is 35 and i ends at 3; with u equal to step, i stays 0.
    const float u = axis == xAxis ? std::fabs(min) : std::max(std::fabs(min), std::fabs(max));
    std::int32_t i = 0;
    if (u > step) {
        i = 1;
        while (static_cast<float>(i + 1) * step < u && !exceedsTickLimit(i + 1))
            ++i;
    }
    if (min < 0.0f) {
        // Symmetric about 0; a range too fine for its values keeps only the outer ticks.
        const std::int32_t count = std::min<std::int32_t>(i, (maxTicks - 1) / 2);
        std::vector<float> negative;
        // With i = 3 and step 10 this collects -30, -20, -10, then adds 0 and the mirrored 10, 20,
        // 30. For a range ending at 20 the last one lies above the plot, and renderBackground
        // skips it.
        float v = -static_cast<float>(i) * step;
        for (std::int32_t k = 0; k < count; ++k) {
            negative.push_back(v);
            v += step;
        }
        ticks = negative;
        ticks.push_back(0.0f);
        for (auto it = negative.rbegin(); it != negative.rend(); ++it)
            ticks.push_back(std::fabs(*it));
    } else {
        // On x the first tick may lie just left of the range: min 250 with step 100 starts at 200,
        // whose negative pixel keeps it from being drawn.
        float v = static_cast<float>(i) * step;
        while (v <= max && static_cast<int>(ticks.size()) < maxTicks) {
            ticks.push_back(v);
            const float next = v + step;
            if (next == v) // the step is below the float spacing at v
                break;
            v = next;
        }
    }
    return ticks;
}

void CartesianCoordinateSystem::computeLabels()
{
    // Labels are copies of the ticks, so hiding one by setting it to hiddenLabel leaves its grid
    // line in place.
    yLabels = yTicks;
    xLabels = xTicks;
    if (range.maxX >= 1.0f && !logarithmicFallback) {
        for (float& label : xLabels) {
            const bool labelled = std::any_of(
                logMantissas.begin(), logMantissas.end(), [label](float m) { return isDecadeMultiple(m, label); });
            if (!labelled)
                label = hiddenLabel;
        }
    }
}

int CartesianCoordinateSystem::labelLength(Axis axis, int startLength)
{
    // The shortest length at which every tick's text differs from its neighbour's. (Walking
    // on from the second tick after a growth, as the first form of this did, never compares
    // the first two ticks again and stops one short: 1.0001 and 1.0002 need 6, not 5.)
    const auto& ticks = axis == xAxis ? xTicks : yTicks;
    int n = startLength;
    for (std::size_t i = 0; i < ticks.size();) {
        // Compares magnitudes only; formatLabel grants negative y values one more character for
        // the sign.
        const juce::String t
            = toJuceStringPrefix(chart::nineDigitText(std::fabs(ticks[i])), static_cast<std::size_t>(n));
        // previousLabel is a member and may hold text from an earlier call, so the first tick is
        // not compared with it.
        if (i > 0 && t == previousLabel) {
            if (n >= maxLabelLength) // equal texts at full length: longer prefixes cannot differ
                break;
            ++n;
            i = 0;
            continue;
        }
        previousLabel = t;
        ++i;
    }
    return n;
}

juce::String CartesianCoordinateSystem::formatLabel(Axis axis, float value, int length)
{
    const auto n = static_cast<std::size_t>(std::max(0, length));
    if (axis == yAxis)
        return toJuceStringPrefix(chart::nineDigitText(value), value < 0.0f ? n + 1 : n);
    if (range.maxX < 1.0f) {
        // Ranges ending below 1 are labelled in thousandths: 0.25 reads 250. A fraction under 0.01
        // left after scaling is dropped, so 5.004 reads 5.
        float w = value * 1000.0f;
        float whole = 0.0f;
        if (std::modf(w, &whole) < 0.01f)
            w = whole;
        return toJuceStringPrefix(chart::nineDigitText(w), n);
    }
    if (value == hiddenLabel)
        return {};
    juce::String t = toJuceStringPrefix(chart::nineDigitText(value), n);
    // The K text is computed from the value, not from the cut text: 20000 cut to 2000 still
    // matches and reads 20K. 1500 does not match and keeps its digits.
    if (matchesRegex(t, "([0-9]*)([0]{3})"))
        t = juce::String(static_cast<long long>(value / 1000.0f)) + "K";
    // The cut can fall right after the decimal point: 12.5 at length 3 is "12." and reads 12.
    while (t.endsWithChar('.'))
        t = t.dropLastCharacters(1);
    return t;
}

// On x, each visible label plus labelGap has to fit into the distance to the next visible one; the
// last has no neighbour to run into. On y, the widest text measured has to fit the label column.
// With fewer than two visible x labels the answer is true, which thinXLabels relies on to finish.
bool CartesianCoordinateSystem::labelsFit(Axis axis, float height)
{
    std::vector<float> visible;
    for (float v : axis == xAxis ? xLabels : yLabels)
        if (v != hiddenLabel)
            visible.push_back(v);
    const int n = labelLength(axis);
    const juce::Font font(height);
    float widest = 0.0f;
    for (std::size_t i = 0; i + 1 < visible.size(); ++i) {
        const float w = textBounds(formatLabel(axis, visible[i], n), font).getWidth();
        if (axis == xAxis && w + labelGap > xPixel(visible[i + 1]) - xPixel(visible[i]))
            return false;
        widest = std::max(widest, w);
    }
    return axis == xAxis || widest + labelGap <= static_cast<float>(yLabelWidth);
}

// Tries heights in steps of 0.2 from startHeight, where 0 stands for labelFontHeight. The lower
// bound is returned without a promise that labels fit there, so renderBackground asks labelsFit
// again.
float CartesianCoordinateSystem::fitLabelFontHeight(Axis axis, float startHeight)
{
    // Labels that never fit stop the shrinking at the lower bound.
    for (float h = startHeight == 0.0f ? labelFontHeight : startHeight; h > minLabelFontHeight; h -= 0.2f)
        if (labelsFit(axis, h))
            return h;
    return minLabelFontHeight;
}

void CartesianCoordinateSystem::thinXLabels(float height)
{
    const auto visibleCount
        = [this] { return std::count_if(xLabels.begin(), xLabels.end(), [](float v) { return v != hiddenLabel; }); };
    // On a frequency axis the in-between multiples go first, the decades last: each is the
    // grid's landmark the eye counts from.
    if (range.maxX >= 1.0f && !logarithmicFallback)
        for (const auto& group : {std::vector<float> {7.0f, 3.0f}, {2.0f}, {5.0f}}) {
            if (labelsFit(xAxis, height))
                return;
            for (float& label : xLabels)
                if (label != hiddenLabel
                    && std::any_of(group.begin(), group.end(), [label](float m) { return isDecadeMultiple(m, label); }))
                    label = hiddenLabel;
        }
    // Then every other label, the first one kept, until the rest fit or one is left.
    while (!labelsFit(xAxis, height) && visibleCount() > 1) {
        bool keep = true;
        for (float& label : xLabels)
            if (label != hiddenLabel) {
                if (!keep)
                    label = hiddenLabel;
                keep = !keep;
            }
    }
}

void CartesianCoordinateSystem::renderBackground()
{
    // An image of unchanged size is cleared and reused; otherwise a new one is made, at least 1 by
    // 1 pixel, even for an empty component.
    if (background.isValid() && background.getWidth() == getWidth() && background.getHeight() == getHeight())
        background.clear(background.getBounds());
    else
        background = juce::Image(
            juce::Image::ARGB, std::max(1, getWidth()), std::max(1, getHeight()), true, juce::SoftwareImageType());
    {
        // The scope ends this Graphics before the visible region is taken from the finished pixels
        // below.
        juce::Graphics g(background);
        xTicks = generateTicks(xAxis, range.minX, range.maxX);
        yTicks = generateTicks(yAxis, range.minY, range.maxY);
        computeLabels();
        // Labels that do not fit at the smallest legible size are thinned out, never shrunk further.
        xLabelFontHeight = fitLabelFontHeight(xAxis);
        if (!labelsFit(xAxis, xLabelFontHeight)) {
            thinXLabels(xLabelFontHeight);
            // Fitted again because the fewer labels left may allow a larger font.
            xLabelFontHeight = fitLabelFontHeight(xAxis);
        }
        yLabelFontHeight = fitLabelFontHeight(yAxis);

        const auto height = static_cast<float>(getPlotHeight());
        const auto offset = static_cast<float>(leftOffset);
        g.setColour(gridColour);
        for (float v : yTicks) {
            const float py = yPixel(v);
            // A tick exactly at the bottom is skipped too, as the frame already draws a line
            // there.
            if (py < 0.0f || py >= height)
                continue;
            g.drawLine(xPixel(range.minX) + offset, py, xPixel(range.maxX) + offset, py, lineThickness);
        }
        for (float t : xTicks) {
            float fromX = t, fromY = range.minY, toX = t, toY = range.maxY;
            valueToScreen(fromX, fromY, axisScale, axisScale);
            valueToScreen(toX, toY, axisScale, axisScale);
            if (fromX < 0.0f)
                continue;
            g.drawLine(fromX + offset, fromY, toX + offset, toY, lineThickness);
        }
        drawXLabels(g);
        drawYLabels(g);
        drawTitles(g);
    }
    // The grid is thin lines and a few labels over a transparent image: paints draw only
    // the tiles holding them.
    backgroundRegion = TileMask::visibleRegion(background, 8, 8);
    repaint();
}

void CartesianCoordinateSystem::drawXLabels(juce::Graphics& g)
{
    if (xLabels.empty())
        return;
    const float h = xLabelFontHeight;
    const int n = labelLength(xAxis);
    const juce::Font font(h);
    g.setColour(labelColour);
    const auto height = static_cast<float>(getPlotHeight());
    for (float v : xLabels) {
        if (v == hiddenLabel)
            continue;
        const float px = xPixel(v);
        if (px < 0.0f)
            continue;
        const juce::String text = formatLabel(xAxis, v, n);
        const auto box = textBounds(text, font);
        juce::GlyphArrangement glyphs;
        // Centres the text on its tick and puts the baseline one text height below the plot, so
        // that the label hangs under the axis.
        glyphs.addLineOfText(
            font, text, px + static_cast<float>(leftOffset) - box.getWidth() * 0.5f, height + box.getHeight());
        glyphs.draw(g);
    }
}

std::vector<CartesianCoordinateSystem::PlacedLabel> CartesianCoordinateSystem::placeYLabels()
{
    std::vector<PlacedLabel> placed;
    if (yLabels.empty())
        return placed;
    const juce::Font font(fitLabelFontHeight(yAxis));
    const int n = labelLength(yAxis);
    const auto height = static_cast<float>(getPlotHeight());
    for (float v : yLabels) {
        if (v == hiddenLabel)
            continue;
        const float py = yPixel(v);
        if (py < 0.0f || py >= height)
            continue;
        const juce::String text = formatLabel(yAxis, v, n);
        // The box of the glyphs on a baseline at 0: its top lies above the baseline.
        const auto box = textBounds(text, font);
        // Moves the baseline 4 pixels below the tick so that the text sits roughly level with it.
        // The two limits then keep it inside the component: for a tick at 0 and a box top of -9,
        // the baseline goes from 4 to 9.
        float baseline = py + 4.0f;
        // The tick at the plot's top edge would put half its label above the component.
        baseline = std::max(baseline, -box.getY());
        baseline = std::min(baseline, static_cast<float>(getHeight()) - box.getBottom());
        placed.push_back({text, box.translated(48.0f - box.getWidth(), baseline), py});
    }
    return placed;
}

void CartesianCoordinateSystem::drawYLabels(juce::Graphics& g)
{
    const auto labels = placeYLabels();
    if (labels.empty())
        return;
    // Has to be the same fit that placeYLabels used, or the text would not match the boxes
    // measured there.
    const juce::Font font(fitLabelFontHeight(yAxis));
    for (const auto& label : labels) {
        const auto box = textBounds(label.text, font);
        juce::GlyphArrangement glyphs;
        // Taking the box's own offset away turns the placed bounds back into a baseline origin: a
        // top of 0 with a box top of -9 gives a baseline of 9.
        glyphs.addLineOfText(font, label.text, label.bounds.getX() - box.getX(), label.bounds.getY() - box.getY());
        g.setColour(labelColour);
        glyphs.draw(g);
        g.setColour(gridColour);
        g.drawLine(50.0f, label.tickY, static_cast<float>(leftOffset), label.tickY, lineThickness);
    }
}

void CartesianCoordinateSystem::drawTitles(juce::Graphics& g)
{
    g.setColour(titleColour);
    const juce::Font font = g.getCurrentFont();
    const int tw = font.getStringWidth(xTitle);
    const int th = static_cast<int>(font.getHeight() + 0.5f);
    g.drawText(xTitle, juce::Rectangle<int>(getWidth() - tw - 10, getHeight() - th - 5, tw, th),
        juce::Justification::topLeft, false);

    // Confines the rotation to the y title; the caller's graphics gets its state back at the end
    // of the method.
    juce::Graphics::ScopedSaveState saved(g);
    const float yTitleWidth = textBounds(yTitle, juce::Font("Liberation Sans", 14.0f, juce::Font::plain)).getWidth();
    // A quarter turn anticlockwise makes the text run upwards: it starts at y = yTitleWidth + 16
    // and, over the measured width, ends at 16 from the top.
    g.addTransform(
        juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi).translated(16.0f, yTitleWidth + 16.0f));
    g.drawSingleLineText(yTitle, 0, 0, juce::Justification::left);
}
