// The help pages' reader: blocks of a page from its text or its file's bytes, character
// references, malformed bytes and tags, and pictures that may only come from the help folder.

#include "view/windows/HelpPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvo::HelpBlock;
using Kind = HelpBlock::Kind;

juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

TEST(HelpPage, PagesBecomeHeadingsParagraphsListItemsAndPictures)
{
    const struct {
        const char* name;
        std::string bytes;
        std::vector<HelpBlock> blocks;
    } cases[] = {
        {"body only",
            "<html><head><title>Not shown</title></head><body class=\"x\"><H2>Title</H2>\n<p>One\n\t two"
            "</p><ul><li>first</li><li>second</li></ul><img alt=\"\" SRC=\"img/a.png\"><div>after</div>"
            "</body><p>outside</p>",
            {{Kind::Heading, "Title"}, {Kind::Paragraph, "One two"}, {Kind::Paragraph, utf8("\xe2\x80\xa2 first")},
                {Kind::Paragraph, utf8("\xe2\x80\xa2 second")}, {Kind::Picture, "img/a.png"},
                {Kind::Paragraph, "after"}}},
        {"no body tag: everything", "plain<br>text", {{Kind::Paragraph, "plain"}, {Kind::Paragraph, "text"}}},
        // A decoded '&' starts no second reference; surrogates and junk digits stay as written.
        {"references", "<p>A &amp;lt; B&nbsp;&nbsp; C &#937;&#x3a9; &#55296; &#12x; &#;</p>",
            {{Kind::Paragraph, utf8("A &lt; B C \xce\xa9\xce\xa9 &#55296; &#12x; &#;")}}},
        {"a tag without its end ends the page", "<p>kept</p><h1>cut <b dropped",
            {{Kind::Paragraph, "kept"}, {Kind::Heading, "cut"}}},
        {"empty", "", {}},
        {"picture without src", "<img alt=\"x\"><img src=\"\">", {}},
        // Bytes that are not UTF-8 become U+FFFD; the text around them stays whole.
        {"malformed bytes",
            "<p>a\xff"
            "b\xc3</p><p>\xed\xa0\x80z</p>",
            {{Kind::Paragraph,
                 utf8("a\xef\xbf\xbd"
                      "b\xef\xbf\xbd")},
                {Kind::Paragraph, utf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz")}}},
    };
    for (const auto& c : cases) {
        const auto blocks = halvo::parseHelpPage(std::string_view(c.bytes));
        ASSERT_EQ(blocks.size(), c.blocks.size()) << c.name;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(static_cast<int>(blocks[i].kind), static_cast<int>(c.blocks[i].kind)) << c.name << " " << i;
            EXPECT_EQ(blocks[i].text, c.blocks[i].text) << c.name << " " << i;
        }
    }
}

TEST(HelpPage, PicturesComeOnlyFromTheHelpFolder)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("help-pictures");
    EXPECT_EQ(halvo::helpPictureFile(folder, "img/a.png"), folder.getChildFile("img/a.png"));
    for (const char* src : {"../a.png", "img/../../a.png", "/etc/passwd", "~root/a.png", "~", "img//a.png", ""})
        EXPECT_EQ(halvo::helpPictureFile(folder, src), juce::File()) << src;
    EXPECT_EQ(halvo::helpPictureFile(juce::File(), "a.png"), juce::File());
}

TEST(HelpPage, TheShippedPagesReadIntoText)
{
    const auto folder = juce::File(HALVO_SOURCE_DIR).getChildFile("assets/html");
    const auto pages = folder.findChildFiles(juce::File::findFiles, false, "*.html");
    ASSERT_GT(pages.size(), 10);
    for (const auto& page : pages) {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(page.loadFileAsData(bytes));
        const auto blocks
            = halvo::parseHelpPage(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
        // The frame page that the full pages are loaded into holds no text of its own.
        EXPECT_EQ(blocks.empty(), page.getFileName() == "Container.html") << page.getFileName();
        for (const auto& block : blocks)
            EXPECT_TRUE(block.text.isNotEmpty()) << page.getFileName();
    }
}

} // namespace
