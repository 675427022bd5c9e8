/*
 * Shows a help page as native text and pictures and can hand the same file to a browser. A topic
 * reaches goToTopic directly or through a GoToURLMessage; the file's bytes are parsed into blocks,
 * buildBlocks loads the pictures, and PageView stacks the result inside the viewport at the width
 * resized gives it. The browser launch is separate: buttonClicked starts a child process,
 * timerCallback polls it until it ends, and a failed start or a non-zero exit code leads to
 * browserFailed. While opener is set, a launch is still in progress.
 */
#include "view/windows/InfoWindow.h"

#include "utils/ApplicationFolders.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "view/components/StandardButton.h"
#include "view/windows/GoToURLMessage.h"
#include "view/windows/HelpPage.h"

#include <vector>

namespace {

// A heading or paragraph uses text and leaves image empty; a picture does the reverse.
struct Block {
    halvo::HelpBlock::Kind kind;
    juce::String text;
    juce::Image image;
};

/** The page's blocks with their pictures, which come only from the help folder itself. */
std::vector<Block> buildBlocks(const std::vector<halvo::HelpBlock>& parsed, const juce::File& folder)
{
    std::vector<Block> blocks;
    blocks.reserve(parsed.size());
    for (const auto& block : parsed) {
        if (block.kind != halvo::HelpBlock::Kind::Picture) {
            blocks.push_back({block.kind, block.text, {}});
            continue;
        }
        const auto file = halvo::helpPictureFile(folder, block.text);
        // A picture whose src is refused is dropped altogether. One that cannot be loaded stays as
        // a block with an invalid image, which layout gives no height.
        if (file != juce::File())
            blocks.push_back({block.kind, {}, juce::ImageFileFormat::loadFrom(file)});
    }
    return blocks;
}

} // namespace

/** The laid-out blocks of one page, as tall as they need at the given width. */
class InfoWindow::PageView : public juce::Component {
public:
    void setBlocks(std::vector<Block> newBlocks)
    {
        blocks = std::move(newBlocks);
        layout(getWidth());
        // Two pages may lay out to the same height, and then the new size repaints nothing.
        repaint();
    }

    // Stacks the blocks from y = 8 with a gap of 8 after each and resizes the component to fit,
    // which gives the viewport its scroll range. Heights of 20 and 30 land at 8 and 36, and the
    // total is 74.
    int layout(int width)
    {
        layouts.clear();
        int y = 8;
        for (const auto& block : blocks) {
            juce::TextLayout text;
            if (block.kind == halvo::HelpBlock::Kind::Picture) {
                // Pictures shrink to the width less both margins but are never enlarged: 800 by
                // 600 at a width of 416 scales by 0.5 to a height of 300.
                const int h = block.image.isValid()
                    ? block.image.getHeight() * std::min(1.0, (width - 16.0) / std::max(1, block.image.getWidth()))
                    : 0;
                layouts.push_back({std::move(text), y, h});
                y += h + 8;
                continue;
            }
            juce::AttributedString attributed;
            attributed.append(block.text,
                juce::Font(block.kind == halvo::HelpBlock::Kind::Heading ? 17.0f : 13.0f,
                    block.kind == halvo::HelpBlock::Kind::Heading ? juce::Font::bold : juce::Font::plain),
                juce::Colour(50, 58, 63));
            // The lower bound keeps the layout width positive while the view has no size yet, as
            // in htmlToText.
            text.createLayout(attributed, static_cast<float>(std::max(10, width - 16)));
            const int h = static_cast<int>(std::ceil(text.getHeight()));
            layouts.push_back({std::move(text), y, h});
            y += h + 8;
        }
        setSize(width, y);
        return y;
    }

    juce::String text() const
    {
        juce::StringArray lines;
        for (const auto& block : blocks)
            if (block.kind != halvo::HelpBlock::Kind::Picture)
                lines.add(block.text);
        return lines.joinIntoString("\n");
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::white);
        for (std::size_t i = 0; i < blocks.size() && i < layouts.size(); ++i) {
            const auto& placed = layouts[i];
            if (blocks[i].kind == halvo::HelpBlock::Kind::Picture) {
                // The rectangle spans the full width, but its height already carries the scale
                // from layout. The placement keeps the proportions, so a small picture stays at
                // its own size on the left.
                g.drawImage(blocks[i].image,
                    juce::Rectangle<float>(8.0f, static_cast<float>(placed.y), static_cast<float>(getWidth() - 16),
                        static_cast<float>(placed.height)),
                    juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
                continue;
            }
            placed.text.draw(g,
                juce::Rectangle<float>(8.0f, static_cast<float>(placed.y), static_cast<float>(getWidth() - 16),
                    static_cast<float>(placed.height)));
        }
    }

private:
    // Where layout put a block: the entry at an index belongs to the block at the same index, so
    // the two vectors are rebuilt together.
    struct Placed {
        juce::TextLayout text;
        int y;
        int height;
    };
    std::vector<Block> blocks;
    std::vector<Placed> layouts;
};

InfoWindow::InfoWindow()
{
    page = std::make_unique<PageView>();
    viewport = std::make_unique<juce::Viewport>();
    // Passing false leaves ownership with page; otherwise the view would be deleted twice.
    viewport->setViewedComponent(page.get(), false);
    viewport->setScrollBarsShown(true, false);
    addAndMakeVisible(*viewport);
    openInBrowser = std::make_unique<juce::TextButton>(TRANS("Open in browser"));
    openInBrowser->addListener(this);
    openInBrowser->setEnabled(false);
    addAndMakeVisible(*openInBrowser);
}

InfoWindow::~InfoWindow() = default;

juce::String InfoWindow::getShownText() const
{
    return page->text();
}

juce::String InfoWindow::htmlToText(const juce::String& html)
{
    // A temporary view is enough, since its text does not depend on the width. The empty folder
    // makes helpPictureFile refuse every picture, so no image is read from disk.
    PageView view;
    view.setBlocks(buildBlocks(halvo::parseHelpPage(html), juce::File()));
    return view.text();
}

void InfoWindow::goToTopic(const juce::String& topic)
{
    const auto folder = getApplicationDirectory(ApplicationDirectory::Html);
    const auto file = folder.getChildFile(topic);
    // A topic names a file of the help folder; anything that leaves it is ignored.
    if (!file.isAChildOf(folder))
        return;
    // Stored even when the file does not exist; the page is then empty and the button disabled.
    shownFile = file;
    // The file's bytes are decoded here, so that a stray byte in a page never reaches the framework's conversions.
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    page->setBlocks(buildBlocks(
        halvo::parseHelpPage(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize())), folder));
    openInBrowser->setEnabled(file.existsAsFile());
    resized();
    viewport->setViewPosition(0, 0); // a new page is read from its top
}

void InfoWindow::resized()
{
    const int width = std::max(preferredWidth, getWidth());
    // The button sits on the line of the page's Proceed button.
    const int buttonTop
        = std::max(0, getHeight() - StandardButton::bottomLineMargin - StandardButton::bottomLineHeight);
    viewport->setBounds(0, 0, width, std::max(0, buttonTop - 6));
    // The scroll bar's thickness is taken off whether or not the bar shows, so it never covers
    // text and no sideways scrolling is needed.
    page->layout(width - viewport->getScrollBarThickness());
    openInBrowser->setBounds(4, buttonTop, std::min(width, 200) - 8, StandardButton::bottomLineHeight);
}

void InfoWindow::handleMessage(const juce::Message& message)
{
    if (const auto* go = dynamic_cast<const GoToURLMessage*>(&message))
        goToTopic(go->topic);
}

void InfoWindow::buttonClicked(juce::Button*)
{
    // The file may have vanished since the page was shown, and a second click during a launch must
    // not replace the running child.
    if (!shownFile.existsAsFile() || opener != nullptr)
        return;
    // A copy, because another topic may change shownFile before the child ends, and a failure has
    // to name the file that was handed over.
    openedFile = shownFile;
    // xdg-open hands the page to the user's default browser; no shell in between.
    opener = std::make_unique<juce::ChildProcess>();
    // Flags of 0 capture no output, so the child cannot stall on a full pipe that nobody reads.
    if (!opener->start(juce::StringArray {browserCommand, openedFile.getFullPathName()}, 0)) {
        opener.reset();
        browserFailed();
        return;
    }
    startTimer(100);
}

void InfoWindow::timerCallback()
{
    // isRunning collects the ended child, so none is left behind as a zombie.
    if (opener == nullptr || opener->isRunning())
        return;
    stopTimer();
    // The exit code has to be read before reset destroys the process object. The reset then lets
    // the button start another launch.
    const auto exitCode = opener->getExitCode();
    opener.reset();
    if (exitCode != 0)
        browserFailed();
}

void InfoWindow::browserFailed()
{
    HALVO_LOG(halvo::log::Error,
        "Open in browser: '" << browserCommand.toStdString() << "' failed for '"
                             << openedFile.getFullPathName().toStdString() << "'");
    halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Warning, "Open in browser",
        "No web browser could be started for the help page. You can open it yourself:\n"
            + openedFile.getFullPathName());
}
