/*
 * Draws the logo and, below it, a progress bar that appears only while its source reports a task.
 * Each update() takes a fresh snapshot from the source, fits the text and decides whether the 40
 * ms timer has to run. The timer only advances the stripe and scroll counters and asks for a
 * repaint, and paint() draws from the stored values without touching the source. A click on the
 * cancel button goes back through the same source to the task.
 */
#include "view/components/TaskBarComponent.h"

#include "utils/FeatureHolder.h"
#include "utils/ResourceManager.h"
#include "view/components/HalvoLookAndFeel.h"

#include <algorithm>

ProgressBarComponent::ProgressBarComponent(int id, TaskBarSource taskSource) : taskId(id), source(std::move(taskSource))
{
    auto image = createArgbImage(16, 16, true);
    {
        // The inner block ends the Graphics object before the button takes the finished image.
        juce::Graphics g(image);
        g.setColour(barColour);
        g.fillEllipse(0.0f, 0.0f, 16.0f, 16.0f);
        juce::Path cross;
        cross.addLineSegment({4.0f, 4.0f, 12.0f, 12.0f}, 2.0f);
        cross.addLineSegment({12.0f, 4.0f, 4.0f, 12.0f}, 2.0f);
        g.setColour(juce::Colours::antiquewhite);
        g.fillPath(cross);
    }
    cancelButton = std::make_unique<juce::ImageButton>();
    cancelButton->setImages(false, false, false, image, 0.5f, juce::Colours::transparentWhite, image, 1.0f,
        juce::Colours::transparentWhite, image, 1.0f, juce::Colours::transparentWhite, 0.0f);
    addAndMakeVisible(*cancelButton);
    cancelButton->addListener(this);
    setVisible(false);
}

ProgressBarComponent::~ProgressBarComponent()
{
    stopTimer();
}

// Row i starts at x = i and is height pixels wide, so the band leans by one pixel per row and ends
// at 2 * height - 1 at most. Height 4 gives an 8 x 4 image whose bottom row covers x 0 to 3 and
// whose top row covers 3 to 6. A height of 0 returns a null image, which paint() skips. The map
// has no lock, so calls belong on the message thread.
const juce::Image& ProgressBarComponent::getStripeImage(int height)
{
    // Cached for the life of the process, one per bar height.
    static std::map<int, juce::Image> images;
    auto& image = images[height];
    if (image.isNull() && height > 0) {
        image = createArgbImage(2 * height, height, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        for (int i = 0; i < height; ++i)
            g.fillRect(i, height - 1 - i, height, 1);
    }
    return image;
}

void ProgressBarComponent::update()
{
    const auto task = source.getTask ? source.getTask(taskId) : std::nullopt;
    if (!task) {
        setVisible(false);
        cancelButton->setVisible(false);
        stopTimer();
        return;
    }
    if (!isVisible()) {
        setVisible(true);
        // The button keeps this visibility until the bar is hidden again.
        cancelButton->setVisible(task->cancellable);
        // Changing visibility does not lay the bar out, and barWidth depends on the button, so it
        // is computed here before the text is measured against it.
        resized();
    }
    progress = task->progress;
    // The text fits the bar in the largest size from 13 px down to 10 px; only a text too long
    // even then scrolls through the bar.
    juce::Font font(maxTextHeight, juce::Font::plain);
    // Shrinks in steps of 0.5 px and stops at the minimum size. A bar without width is not
    // measured.
    while (barWidth > 0 && font.getHeight() > minTextHeight
        && font.getStringWidthFloat(task->text) > static_cast<float>(barWidth) - 2.0f * textMargin)
        font.setHeight(std::max(minTextHeight, font.getHeight() - 0.5f));
    textHeight = font.getHeight();
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification(33));
    attributed.append(task->text, font, juce::Colour(0xff1c2332));
    textWidth = font.getStringWidthFloat(task->text);
    // The layout is far wider than the text, so that a long text stays on one line and can scroll.
    textLayout.createLayout(attributed, std::max(1.0f, 5.0f * textWidth));
    // Centres the text: a 120 px text in a 200 px bar starts at 40. A 260 px text gives -30, and
    // the negative value marks it as too long, so it starts at the margin and scrolls.
    textX = (static_cast<float>(barWidth) - textWidth) * 0.5f;
    if (progress > 1.0f || textX < 0.0f) {
        // A running timer is left alone, so frequent updates do not set the stripes back to their
        // start.
        if (!isTimerRunning()) {
            animationCounter = 0;
            startTimer(40);
        }
        if (textX < 0.0f) {
            scrollTicks = 0;
            textX = textMargin;
        }
    } else {
        stopTimer();
    }
    repaint();
}

void ProgressBarComponent::resized()
{
    // The button takes 16 px plus 2 px on either side, which leaves the bar 20 px less.
    if (cancelButton->isVisible()) {
        barWidth = getWidth() - 20;
        cancelButton->setBounds(getWidth() - 18, 2, 16, 16);
    } else {
        barWidth = getWidth();
    }
}

void ProgressBarComponent::timerCallback()
{
    ++animationCounter;
    const auto bar = static_cast<float>(barWidth);
    if (textWidth > bar) {
        ++scrollTicks;
        // The text rests for 50 ticks (2 s), moves left by 2 px per tick until its end is more
        // than 3 px inside the bar, rests for 50 more ticks and jumps back. A 260 px text in a 200
        // px bar runs from 3 to -65.
        if (scrollTicks > 50) {
            if (textX + textWidth - bar >= -3.0f) {
                lastScrollTick = scrollTicks;
                textX -= 2.0f;
            } else if (scrollTicks - lastScrollTick > 50) {
                scrollTicks = 0;
                textX = textMargin;
            }
        }
    }
    repaint();
}

void ProgressBarComponent::buttonClicked(juce::Button*)
{
    // The task may have ended since the bar was last drawn, so it is looked up again before
    // cancelling.
    if (source.getTask && source.getTask(taskId) && source.cancel)
        source.cancel(taskId);
}

void ProgressBarComponent::paint(juce::Graphics& g)
{
    const int h = getHeight();
    auto colour = barColour;
    if (progress > 1.0f) {
        colour = barColour.withAlpha(0.5f);
        g.setColour(colour);
        const auto& stripes = getStripeImage(h);
        const int stripeWidth = stripes.getWidth();
        if (stripeWidth > 0) {
            // The first tile starts inside the image and is shorter; the rest are whole until the
            // bar ends. With a 40 px tile and counter 45 the first piece is 35 px wide, and the
            // pattern moves left by one pixel per tick.
            int sourceX = animationCounter % stripeWidth;
            for (int x = 0; x < barWidth;) {
                const int width = std::min(stripeWidth - sourceX, barWidth - x);
                // The last argument uses the image as a mask for the current colour, so the white
                // band appears in the bar colour.
                g.drawImage(stripes, x, 0, width, h, sourceX, 0, width, h, true);
                x += width;
                sourceX = 0;
            }
        }
    } else {
        g.setColour(colour);
        // Progress is stored unclamped, so a negative value is limited to an empty bar here.
        const int filled = juce::jlimit(0, barWidth, static_cast<int>(static_cast<float>(barWidth) * progress));
        g.fillRect(0, 0, filled, h);
    }
    g.setColour(colour);
    g.drawRect(0, 0, barWidth, h, 1);
    // The transform moves everything drawn after it, so the text has to come last.
    g.addTransform(juce::AffineTransform::translation(textX, 0.0f));
    textLayout.draw(g, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(barWidth), static_cast<float>(h)));
}

TaskBarComponent::TaskBarComponent(TaskBarSource source)
{
    lookAndFeelChanged();
    progressBar = std::make_unique<ProgressBarComponent>(0, std::move(source));
    // Added without being made visible: the first update() that finds a task shows it.
    addChildComponent(*progressBar);
}

TaskBarComponent::~TaskBarComponent() = default;

// Both functions keep the bare manager pointer, so the manager must outlive the source. The
// counted pointer from getTask keeps a task alive while its values are copied, even if it is
// removed meanwhile.
TaskBarSource TaskBarComponent::sourceFor(TaskManager* manager)
{
    TaskBarSource source;
    source.getTask = [manager](int id) -> std::optional<TaskBarEntry> {
        const auto task = manager->getTask(id);
        if (task == nullptr)
            return std::nullopt;
        return TaskBarEntry {task->getProgress(), task->getText(), task->isCancellable()};
    };
    source.cancel = [manager](int id) {
        if (const auto task = manager->getTask(id))
            task->cancel();
    };
    return source;
}

void TaskBarComponent::lookAndFeelChanged()
{
    logo = ResourceManager::getImageNamed(
        "assets/img/" + FeatureHolder::getFeature("179867d417f050aa", "tunvik.png").toString());
    repaint();
}

void TaskBarComponent::paint(juce::Graphics& g)
{
    if (logo.isNull())
        return;
    g.setOpacity(0.9f);
    g.drawImageAt(logo, getWidth() / 2 - logo.getWidth() / 2, getHeight() / 4 - logo.getHeight() / 2);
}

void TaskBarComponent::resized()
{
    // The bar sits in the lower half, under the logo centred at a quarter of the height: 400 x 60
    // gives a bar at (50, 38) of 300 x 14.
    progressBar->setBounds(50, getHeight() / 2 + 8, getWidth() - 100, getHeight() / 2 - 16);
}
