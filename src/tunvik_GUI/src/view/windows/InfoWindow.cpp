#include "view/windows/InfoWindow.h"

#include "utils/ApplicationFolders.h"
#include "utils/Log.h"
#include "utils/MessageBoxService.h"
#include "view/components/StandardButton.h"
#include "view/windows/GoToURLMessage.h"

#include <vector>

namespace {

struct Block {
    enum Kind { Heading, Paragraph, Picture } kind;
    juce::String text;
    juce::Image image;
};

juce::String decodeEntities(juce::String text)
{
    text = text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&#39;", "'");
    text = text.replace("&nbsp;", " ");
    // Numeric references, decimal or hexadecimal.
    for (int start = text.indexOf("&#"); start >= 0; start = text.indexOf(start + 1, "&#")) {
        const int end = text.indexOfChar(start, ';');
        if (end < 0 || end - start > 10)
            continue;
        const auto digits = text.substring(start + 2, end);
        const auto code = digits.startsWithIgnoreCase("x") ? digits.substring(1).getHexValue32() : digits.getIntValue();
        if (code <= 0 || code > 0x10FFFF)
            continue;
        text = text.substring(0, start) + juce::String::charToString(static_cast<juce::juce_wchar>(code))
            + text.substring(end + 1);
    }
    return text.replace("&amp;", "&");
}

/** Splits the page body into headings, paragraphs and pictures; unknown tags are dropped. */
std::vector<Block> parseBlocks(const juce::String& html, const juce::File& folder)
{
    std::vector<Block> blocks;
    juce::String current;
    Block::Kind kind = Block::Paragraph;
    auto flush = [&] {
        auto text = decodeEntities(current.replace("\n", " ").replace("\t", " ").trim());
        while (text.contains("  "))
            text = text.replace("  ", " ");
        if (text.isNotEmpty())
            blocks.push_back({kind, text, {}});
        current.clear();
        kind = Block::Paragraph;
    };
    const int bodyStart = std::max(0, html.indexOfIgnoreCase("<body"));
    bool inBody = bodyStart == 0 && !html.containsIgnoreCase("<body");
    int i = bodyStart;
    while (i < html.length()) {
        const int open = html.indexOfChar(i, '<');
        if (open < 0) {
            if (inBody)
                current += html.substring(i);
            break;
        }
        if (inBody)
            current += html.substring(i, open);
        const int close = html.indexOfChar(open, '>');
        if (close < 0)
            break;
        const auto tag = html.substring(open + 1, close).trim();
        const auto name = tag.upToFirstOccurrenceOf(" ", false, false).toLowerCase();
        if (name == "body")
            inBody = true;
        else if (name == "/body")
            break;
        else if (name.length() == 2 && name[0] == 'h' && juce::CharacterFunctions::isDigit(name[1])) {
            flush();
            kind = Block::Heading;
        } else if (name == "p" || name == "/p" || name == "br" || name == "br/" || name == "li" || name == "div"
            || name == "/div" || name.startsWith("/h")) {
            if (name == "li") {
                flush();
                current = juce::String::fromUTF8("\xe2\x80\xa2 ");
            } else {
                flush();
            }
        } else if (name == "img") {
            flush();
            const auto src = tag.fromFirstOccurrenceOf("src=\"", false, true).upToFirstOccurrenceOf("\"", false, false);
            // Pictures only from the help folder itself: a page cannot point the view elsewhere.
            const auto file = folder.getChildFile(src);
            if (src.isNotEmpty() && file.isAChildOf(folder))
                blocks.push_back({Block::Picture, {}, juce::ImageFileFormat::loadFrom(file)});
        }
        i = close + 1;
    }
    flush();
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
    }

    int layout(int width)
    {
        layouts.clear();
        int y = 8;
        for (const auto& block : blocks) {
            juce::TextLayout text;
            if (block.kind == Block::Picture) {
                const int h = block.image.isValid()
                    ? block.image.getHeight() * std::min(1.0, (width - 16.0) / std::max(1, block.image.getWidth()))
                    : 0;
                layouts.push_back({std::move(text), y, h});
                y += h + 8;
                continue;
            }
            juce::AttributedString attributed;
            attributed.append(block.text,
                juce::Font(block.kind == Block::Heading ? 17.0f : 13.0f,
                    block.kind == Block::Heading ? juce::Font::bold : juce::Font::plain),
                juce::Colour(50, 58, 63));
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
            if (block.kind != Block::Picture)
                lines.add(block.text);
        return lines.joinIntoString("\n");
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::white);
        for (std::size_t i = 0; i < blocks.size() && i < layouts.size(); ++i) {
            const auto& placed = layouts[i];
            if (blocks[i].kind == Block::Picture) {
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
    PageView view;
    view.setBlocks(parseBlocks(html, juce::File()));
    return view.text();
}

void InfoWindow::goToTopic(const juce::String& topic)
{
    const auto folder = getApplicationDirectory(ApplicationDirectory::Html);
    const auto file = folder.getChildFile(topic);
    // A topic names a file of the help folder; anything that leaves it is ignored.
    if (!file.isAChildOf(folder))
        return;
    shownFile = file;
    page->setBlocks(parseBlocks(file.loadFileAsString(), folder));
    openInBrowser->setEnabled(file.existsAsFile());
    resized();
}

void InfoWindow::resized()
{
    const int width = std::max(preferredWidth, getWidth());
    // The button sits on the line of the page's Proceed button.
    const int buttonTop
        = std::max(0, getHeight() - StandardButton::bottomLineMargin - StandardButton::bottomLineHeight);
    viewport->setBounds(0, 0, width, std::max(0, buttonTop - 6));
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
    if (!shownFile.existsAsFile() || opener != nullptr)
        return;
    openedFile = shownFile;
    // xdg-open hands the page to the user's default browser; no shell in between.
    opener = std::make_unique<juce::ChildProcess>();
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
