// The footer's feedback report (escaping, charset, one file per run) and the help view's
// rendering of the shipped help pages.

#include "GuiTestSupport.h"
#include "ModelTestSupport.h"

#include "TestSupport.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/InfoWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

/** Runs xmllint --noout on the file; true when it is well-formed. */
bool isWellFormed(const juce::File& file)
{
    // The single quotes keep a path with spaces in one piece for the shell, so the path itself
    // must not contain one. With --nonet xmllint does not fetch a DTD named by the page.
    const auto command = "/usr/bin/xmllint --noout --nonet '" + file.getFullPathName() + "' 2>&1";
    // Any status but 0 counts as not well-formed, also the one the shell gives when xmllint is not
    // installed.
    return std::system(command.toRawUTF8()) == 0;
}

// Follows one report through its stages: the page text with its escapes, the encoded bytes, and
// the file as xmllint reads it.
TEST(FeedbackReport, InsertedTextsAreEscapedAndThePageIsWellFormedLatin1)
{
    FooterWindow footer;
    // Mixes the characters that have a meaning in markup with an omega, which ISO-8859-1 lacks,
    // and an e-acute, which it has.
    const juce::String model = "<b>\"&'" + juce::String::fromUTF8(" \xce\xa9 caf\xc3\xa9");
    footer.buildFeedbackPage(model, "line <1> & \"two\"");
    const auto& page = footer.getReportPage();
    EXPECT_TRUE(page.contains("value=\"&lt;b&gt;&quot;&amp;&#39;"));
    EXPECT_TRUE(page.contains("line &lt;1&gt; &amp; &quot;two&quot;</textarea>"));
    EXPECT_FALSE(page.contains("<b>\""));

    const auto bytes = FooterWindow::encodeLatin1(page);
    const juce::String written(static_cast<const char*>(bytes.getData()), bytes.getSize());
    // The omega is U+03A9, decimal 937. With no byte for it in the charset, it has to be written
    // as a numeric reference.
    EXPECT_TRUE(written.contains("&#937; caf"));
    // The e-acute stays one ISO-8859-1 byte.
    EXPECT_NE(juce::String(static_cast<const char*>(bytes.getData()), bytes.getSize()).indexOf("caf"), -1);
    // Looks at the raw bytes, as only they show the encoding: ISO-8859-1 stores the e-acute as E9,
    // while UTF-8 would store C3 A9 and the loop would find nothing.
    bool hasLatin1Byte = false;
    for (std::size_t i = 0; i < bytes.getSize(); ++i)
        hasLatin1Byte |= static_cast<unsigned char>(bytes[i]) == 0xE9;
    EXPECT_TRUE(hasLatin1Byte);

    halvo::test::TempDir dir;
    const auto file = juce::File(dir.path().string()).getChildFile("report.htm");
    // Writes the encoded bytes as they are; writing the page as text would encode it again, as
    // UTF-8.
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    EXPECT_TRUE(isWellFormed(file));
}

TEST(FeedbackReport, EveryClickRewritesTheOneReportFileOfTheRun)
{
    FooterWindow footer;
    std::vector<juce::File> opened;
    // The opener records each file it is handed. The count is checked right after the clicks with
    // no message loop run between, so feedbackClicked has to call it before returning.
    footer.setOpener([&](const juce::File& file) { opened.push_back(file); });
    footer.feedbackClicked();
    footer.feedbackClicked();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_TRUE(opened[0].getFileName().endsWith("report.htm"));
    EXPECT_TRUE(opened[0].loadFileAsString().contains("Selected Output Device: N/A"));
    EXPECT_TRUE(isWellFormed(opened[0]));
    EXPECT_EQ(footer.getFeedbackLink(), nullptr); // the feature is off by default
}

TEST(FeedbackReport, AddressesComeFromTheSettingsAndAnEmptyOneLeavesItsLinksOut)
{
    // Settings live outside the footer, so values left by something else would change the first
    // page.
    for (const char* key : {helpDeskAddressKey, surveyAddressKey, webSiteAddressKey})
        halvo::modeltest::removeSetting(key);
    FooterWindow footer;
    footer.buildFeedbackPage("N/A", "details");
    // A copy, so the second build below cannot change the page under test.
    const auto bare = footer.getReportPage();
    for (const char* absent :
        {"Online Halvo Helpdesk", "Halvo Online Survey", "stylesheet", "type=\"submit\"", "href=\"\"", "sidebar"})
        EXPECT_FALSE(bare.contains(absent)) << absent;
    EXPECT_TRUE(bare.contains("<form action=\"\""));
    EXPECT_TRUE(bare.contains("details</textarea>"));

    // The help desk's base gets its "/"; addresses are escaped like every inserted text.
    halvo::modeltest::setSetting(helpDeskAddressKey, "https://desk.example/support");
    halvo::modeltest::setSetting(surveyAddressKey, "https://survey.example/?a=1&b=\"2\"");
    halvo::modeltest::setSetting(webSiteAddressKey, "https://www.example/");
    // The same footer builds again, so the addresses must be read from the settings at each build
    // and not once at construction.
    footer.buildFeedbackPage("N/A", "details");
    const auto& full = footer.getReportPage();
    EXPECT_TRUE(full.contains("<form action=\"https://desk.example/support/index.php?pg=request\""));
    EXPECT_TRUE(full.contains("href=\"https://desk.example/support/index.php?pg=css.blue\""));
    EXPECT_TRUE(
        full.contains("<a href=\"https://desk.example/support/index.php?pg=request\">Online Halvo Helpdesk</a>"));
    EXPECT_TRUE(full.contains("<a href=\"https://survey.example/?a=1&amp;b=&quot;2&quot;\">Halvo Online Survey</a>"));
    EXPECT_TRUE(full.contains("<a href=\"https://www.example/\">https://www.example/</a>"));
    EXPECT_TRUE(full.contains("value=\"Submit Feedback\""));

    halvo::test::TempDir dir;
    const auto file = juce::File(dir.path().string()).getChildFile("report.htm");
    const auto bytes = FooterWindow::encodeLatin1(full);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    // A bare & or quote from the survey address would break the attribute it stands in, and
    // xmllint would reject the page.
    EXPECT_TRUE(isWellFormed(file));
    for (const char* key : {helpDeskAddressKey, surveyAddressKey, webSiteAddressKey})
        halvo::modeltest::removeSetting(key);
}

// Covers the rules in one page: the title is left out, a line break with its spaces shrinks to one
// space, a list item gets a bullet, and each block ends up on its own line with no line break
// after the last.
TEST(HelpView, HeadingsParagraphsAndEntitiesBecomeLines)
{
    const auto text = InfoWindow::htmlToText("<html><head><title>x</title></head><body><h1>Export &amp; more</h1>\n"
                                             "<p>Drag the\n  filter &lt;set&gt;.</p><ul><li>One</li></ul>"
                                             "<p>&#937;</p></body></html>");
    EXPECT_EQ(text, "Export & more\nDrag the filter <set>.\n" + juce::String::fromUTF8("\xe2\x80\xa2 One\n\xce\xa9"));
}

// The topic climbs out of the folder with "..". A new view shows nothing, so the default
// juce::File afterwards means that the request changed nothing.
TEST(HelpView, ATopicOutsideTheHelpFolderIsIgnored)
{
    InfoWindow view;
    view.goToTopic("../../settings.xml");
    EXPECT_EQ(view.getShownFile(), juce::File());
}

} // namespace
