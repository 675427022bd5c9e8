/*
 * Paints the strip with the version text and, when the feature is on, turns a click on the link
 * into a local HTML form. feedbackClicked drives that path: gatherTechnicalText collects device
 * and system facts, buildFeedbackPage wraps them into a page kept in reportPage, and encodeLatin1
 * turns the page into the bytes that replace the run's temporary file, which is then passed to
 * opener. The page is built anew on each click, so it shows the devices and address settings of
 * that moment. Text from outside is escaped exactly once on its way into the markup, either by
 * address or where buildFeedbackPage inserts it.
 */
#include "view/windows/FooterWindow.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "utils/FeatureHolder.h"
#include "utils/Settings.h"
#include "utils/Utilities.h"

namespace {

/**
 * An address of the feedback page from the settings (the all-users file answers when the
 * user's lacks it), escaped for an attribute. Empty, the default, leaves out what needs it.
 */
juce::String address(const char* key)
{
    // Trimming comes first, so a setting of blanks alone comes out empty and the isNotEmpty tests
    // in buildFeedbackPage take it as not set. The result is already escaped and goes into the
    // page as it is; a second pass would turn "&amp;" into "&amp;amp;".
    return FooterWindow::escapeHtml(SettingsManager::Props::getInstance()->getUserSettings()->getValue(key, {}).trim());
}

/** The version in four parts; the application object's own text carries the build in brackets. */
constexpr const char* fourPartVersion = "1.2.31.8768";

// One choice in the form's operating system list: code is compared with the number JUCE reports
// for the running system, and name becomes both the option's value and its visible text.
struct OsRow {
    int code;
    const char* name;
};

// The codes must be the integer values of JUCE's operating system enum, because buildFeedbackPage
// compares them directly: a reported 519 preselects "Windows 10". A system whose number has no row
// selects nothing, and a browser then shows the first, empty entry.
const OsRow osTable[]
    = {{0, ""}, {260, "Mac OS X 10.4.x Tiger"}, {261, "Mac OS X 10.5.x Leopard"}, {262, "Mac OS X 10.6.x Snow Leopard"},
        {263, "Mac OS X 10.7.x Lion"}, {264, "Mac OS X 10.8.x Mountain Lion"}, {265, "Mac OS X 10.9.x Mavericks"},
        {266, "Mac OS X 10.10.x Yosemite"}, {267, "Mac OS X 10.11.x El Capitan"}, {514, "Windows XP"},
        {515, "Windows Vista"}, {516, "Windows 7"}, {517, "Windows 8"}, {518, "Windows 8.1"}, {519, "Windows 10"}};

} // namespace

FooterWindow::FooterWindow()
{
    // The default is set here, so a click works without setOpener. Wrapping the file in a URL
    // makes it a file address that the browser can open.
    opener = [](const juce::File& file) { juce::URL(file).launchInDefaultBrowser(); };
    // The feature is asked once, at construction. When it is off, feedbackLink stays null for the
    // life of the window, which is why resized tests it.
    if (static_cast<bool>(FeatureHolder::getFeature("c2c70cca0d90847c", false))) {
        // With an empty URL the button's own click handling opens nothing; what a click does comes
        // from the callback added below.
        feedbackLink = std::make_unique<juce::HyperlinkButton>("Feedback", juce::URL());
        addAndMakeVisible(*feedbackLink);
        feedbackLink->setFont(juce::Font(13.0f, juce::Font::underlined), false, juce::Justification::centred);
        feedbackLink->setTooltip({});
        feedbackLink->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        feedbackLink->setSize(70, 20);
        // This must follow setFont and setSize: it measures the text in the current font, replaces
        // the width of 70 and keeps the height of 20.
        feedbackLink->changeWidthToFitText();
        addCallback(feedbackLink.get(), [this] { feedbackClicked(); });
    }
}

FooterWindow::~FooterWindow() = default;

void FooterWindow::resized()
{
    // The link starts 175 pixels before the right edge and paint starts the version 105 before it,
    // which leaves 70 pixels for the link. At a width of 1000 they start at 825 and 895, so the
    // two offsets have to change together.
    if (feedbackLink)
        feedbackLink->setTopLeftPosition(getWidth() - 175, 2);
}

void FooterWindow::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    // Both gradient points share the middle x, so the colour changes only from top to bottom.
    g.setGradientFill(juce::ColourGradient(topColour, w / 2, 0.0f, bottomColour, w / 2, h, false));
    g.fillAll();
    g.setColour(lineColour);
    g.drawLine(0.0f, 0.0f, w, 0.0f);
    g.setColour(juce::Colour(138, 138, 138));
    g.drawLine(0.0f, 0.0f, w, 0.0f);
    g.drawLine(0.0f, 0.0f, 0.0f, h);
    g.drawLine(w, 0.0f, w, h);
    g.drawLine(0.0f, h, w, h);
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    // There is no application instance when the component runs outside a JUCE application; an
    // empty version is drawn then.
    auto* app = juce::JUCEApplicationBase::getInstance();
    const auto version = app != nullptr ? app->getApplicationVersion() : juce::String();
    // The box is as wide as the whole strip and so runs past the right edge, where the component's
    // clip ends it. Left alignment keeps the start of the text fixed, whatever the length of the
    // version.
    g.drawText(version, getWidth() - 105, 0, getWidth(), getHeight(), juce::Justification::centredLeft, false);
}

// Returns the text for the form's details box and also hands the output device's model back
// through modelText, because the form repeats it in a field of its own.
juce::String FooterWindow::gatherTechnicalText(juce::String& modelText)
{
    auto* audio = halvo::audio::AudioManager::getInstance();
    const auto current = audio->getCurrentDevice();
    // Without a selected device both the text and the form's field say "N/A".
    modelText = current.isEmpty() ? juce::String("N/A") : current.getModelName();
    juce::String text = "Please describe the bug:\n\n\n\n----------- Gathered technical data -----------\n";
    text << "Software Version: " << fourPartVersion;
    text << "\nSelected Output Device: " << modelText;
    // Each name is followed by a line break and a tab, which indents the next one. Devices A and B
    // give "\n\tA\n\tB\n\t", so the list ends in a line holding just a tab, as it also does when
    // there are no devices.
    text << "\nPresent Output Devices: \n\t";
    for (int i = 0; i < audio->getNumDevices(); ++i)
        text << audio->getDevice(static_cast<std::uint32_t>(i)).getModelName() << "\n\t";
    text << "\nSelected Input Device: " << halvo::audio::CaptureManager::getInstance()->getCurrentInputDeviceName(true);
    text << "\nOperatingSystem: " << getOperatingSystemVersionName()
         << (juce::SystemStats::isOperatingSystem64Bit() ? " 64 bit" : " 32 bit");
    text << "\nCPU Speed: " << juce::String(juce::SystemStats::getCpuSpeedInMegahertz());
    text << "\nCPU Vendor: " << juce::SystemStats::getCpuVendor();
    text << "\nMemory Size: " << juce::String(juce::SystemStats::getMemorySizeInMegabytes());
    return text;
}

juce::String FooterWindow::escapeHtml(const juce::String& text)
{
    // The ampersand has to be replaced first. "<" becomes "&lt;"; if "&" were handled later, that
    // would turn into "&amp;lt;" and the reader would see the entity instead of the character.
    return text.replace("&", "&amp;")
        .replace("<", "&lt;")
        .replace(">", "&gt;")
        .replace("\"", "&quot;")
        .replace("'", "&#39;");
}

juce::MemoryBlock FooterWindow::encodeLatin1(const juce::String& page)
{
    juce::MemoryOutputStream out;
    // The loop walks whole code points, not stored bytes. "é" (0xE9) becomes the single byte E9,
    // while "Ω" (U+03A9) becomes "&#937;". Markup is ASCII and passes unchanged, so this has to
    // run on the finished page and not before escapeHtml, which would break the references.
    for (auto c : page) {
        if (c < 0x100)
            out.writeByte(static_cast<char>(c));
        else
            out << "&#" << juce::String(static_cast<int>(c)) << ";";
    }
    return out.getMemoryBlock();
}

// Both arguments arrive as plain text and are escaped at the point where they are inserted. The
// page grows in a local string and replaces reportPage only once it is complete.
void FooterWindow::buildFeedbackPage(const juce::String& outputDeviceModel, const juce::String& technicalText)
{
    const auto osType = static_cast<int>(juce::SystemStats::getOperatingSystemType());
    const bool is64 = juce::SystemStats::isOperatingSystem64Bit();
    // The help desk's pages are "index.php?pg=..." below its base address.
    auto desk = address(helpDeskAddressKey);
    // An address without a final slash gets one, so "index.php" can follow it directly. An empty
    // address must stay empty: as "/" it would pass the isNotEmpty tests below and bring in the
    // parts meant for a configured help desk.
    if (desk.isNotEmpty() && !desk.endsWithChar('/'))
        desk << "/";
    const auto survey = address(surveyAddressKey);
    const auto webSite = address(webSiteAddressKey);
    juce::String p;
    // The page names ISO-8859-1 here and again in its meta tag. Both must agree with encodeLatin1,
    // or the browser misreads the bytes from 0x80 to 0xFF.
    p << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      << "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      << "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
      << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\" />\n"
      << "<title>Halvo Feedback</title>\n"
      << "<meta name=\"description\" content=\"Halvo HelpDesk - help desk and customer service portal\" />\n";
    if (desk.isNotEmpty())
        p << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk << "index.php?pg=css.blue\" />\n"
          << "<!--[if lt IE 8]><link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk
          << "index.php?pg=ie.css.blue\" /><![endif]-->\n"
          << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk << "index.php?pg=kb.wysiwyg\" />\n"
          << "<script type=\"text/javascript\" src=\"" << desk << "index.php?pg=js\"></script>\n";
    p << "</head>\n<body onload=\"ShowCategoryCustomFields();\">\n"
      << "<div id=\"banner\"><h1>Halvo HelpDesk</h1></div>\n";
    // One address is enough to open the sidebar, and each entry then tests its own, so an empty
    // list is never written.
    if (desk.isNotEmpty() || survey.isNotEmpty()) {
        p << "<div id=\"sidebar\"><ul>\n";
        if (desk.isNotEmpty())
            p << "<li><a href=\"" << desk << "index.php?pg=request\">Online Halvo Helpdesk</a></li>\n";
        if (survey.isNotEmpty())
            p << "<li><a href=\"" << survey << "\">Halvo Online Survey</a></li>\n";
        p << "</ul></div>\n";
    }
    // Without a help desk the form has nowhere to go: it keeps the details to copy, without a submit button.
    p << "<div id=\"content\">\n<h2>Submit Feedback</h2>\n"
      << "<p>Please complete the form below detailing your feedback and a member of our support staff will respond "
         "as soon as possible.</p>\n"
      << "<form action=\"" << (desk.isNotEmpty() ? desk + "index.php?pg=request" : juce::String())
      << "\" method=\"post\" enctype=\"multipart/form-data\">\n"
      << "<input type=\"hidden\" name=\"required\" value=\"sEmail,fullname\" />\n"
      << "<input type=\"hidden\" name=\"additional\" value=\"\" />\n"
      << "<p><label for=\"fullname\">Name</label> (required)<br />"
         "<input type=\"text\" id=\"fullname\" name=\"fullname\" size=\"40\" maxlength=\"100\" value=\"\" /></p>\n"
      << "<p><label for=\"sEmail\">Email</label> (required)<br />"
         "<input type=\"text\" id=\"sEmail\" name=\"sEmail\" size=\"40\" maxlength=\"250\" value=\"\" /></p>\n"
      << "<p><label for=\"sPhone\">Phone</label><br />"
         "<input type=\"text\" id=\"sPhone\" name=\"sPhone\" size=\"40\" maxlength=\"250\" value=\"\" /></p>\n"
      << "<p><label for=\"xCategory\">How would you categorize this feedback?</label><br />\n"
      << "<select id=\"xCategory\" name=\"xCategory\" onchange=\"ShowCategoryCustomFields();\">\n"
      << "<option value=\"1\"></option>\n<option value=\"4\">Beta Tester</option>\n"
      << "<option value=\"1\" selected=\"selected\">Technical Support</option>\n</select></p>\n"
      << "<div style=\"display:none\"><label for=\"Custom1\">Halvo Product</label><br />\n"
      << "<select id=\"Custom1\" name=\"Custom1\">\n<option value=\"\"></option>\n"
      << "<option value=\"Tunvik Calibration Tool\" selected=\"selected\">Tunvik Calibration Tool</option>\n"
      << "<option value=\"Halvo Audio Processor\">Halvo Audio Processor</option>\n</select></div>\n"
      << "<div style=\"display:none\"><label for=\"Custom7\">Sound card / DAC</label><br />"
      << "<input type=\"text\" id=\"Custom7\" name=\"Custom7\" size=\"50\" value=\"" << escapeHtml(outputDeviceModel)
      << "\" /></div>\n"
      << "<div style=\"display:none\"><label for=\"Custom9\">Sound card driver version</label><br />"
      << "<input type=\"text\" id=\"Custom9\" name=\"Custom9\" size=\"50\" value=\"\" /></div>\n"
      << "<div style=\"display:none\"><label for=\"Custom5_1\">Operating system</label><br />\n"
      << "<script type=\"text/javascript\">\n//<![CDATA[\nvar Custom5_list = [\"\", \"Mac OS X 10.4.x Tiger\", "
         "\"Mac OS X 10.5.x Leopard\", \"Mac OS X 10.6.x Snow Leopard\", \"Mac OS X 10.7.x Lion\", \"Windows 7\", "
         "\"Windows Vista\", \"Windows XP\"];\n//]]>\n</script>\n"
      << "<input type=\"hidden\" name=\"Custom5_ct\" value=\"1\" />\n"
      << "<select id=\"Custom5_1\" name=\"Custom5_1\" onchange=\"document.getElementById('Custom5').value = "
         "[this.value].join('#-#');\">\n";
    // The codes in the table are distinct, so at most one option is marked as selected.
    for (const auto& row : osTable) {
        const auto name = escapeHtml(row.name);
        p << "<option value=\"" << name << "\"" << (row.code == osType ? " selected=\"selected\"" : "") << ">" << name
          << "</option>\n";
    }
    // Browsers fire no change event for an option that is preselected, so the script calls the
    // handler once itself. Without that, the hidden Custom5 field would stay empty until the user
    // changed the list.
    p << "</select>\n<input type=\"hidden\" id=\"Custom5\" name=\"Custom5\" value=\"\" />\n"
      << "<script type=\"text/javascript\">\n//<![CDATA[\n"
         "var s = document.getElementById('Custom5_1'); if (s && s.onchange) s.onchange();\n//]]>\n</script></div>\n"
      << "<div style=\"display:none\"><label for=\"Custom6\">Operating system Bits</label><br />\n"
      << "<select id=\"Custom6\" name=\"Custom6\">\n<option value=\"\"></option>\n"
      << "<option value=\"32\"" << (is64 ? "" : " selected=\"selected\"") << ">32</option>\n"
      << "<option value=\"64\"" << (is64 ? " selected=\"selected\"" : "") << ">64</option>\n</select></div>\n"
      << "<p><label for=\"simple\">Details</label><br />"
         "<textarea id=\"simple\" name=\"simple\" cols=\"50\" rows=\"10\" style=\"width:100%\">"
      << escapeHtml(technicalText) << "</textarea></p>\n"
      << "<p><label for=\"doc\">Attach a supporting document (optional)</label><br />"
         "<input type=\"file\" id=\"doc\" name=\"doc[]\" size=\"40\" /></p>\n";
    if (desk.isNotEmpty())
        p << "<p><input type=\"submit\" name=\"submit\" value=\"Submit Feedback\" /></p>\n";
    p << "</form>\n</div>\n";
    if (webSite.isNotEmpty())
        p << "<p><a href=\"" << webSite << "\">" << webSite << "</a></p>\n";
    p << "</body>\n</html>\n";
    // Kept in the member so that getReportPage can return the page without reading the file back.
    reportPage = p;
}

juce::File FooterWindow::getReportFile()
{
    // One file per run: clicks rewrite it instead of leaving a new file behind each time.
    static const juce::File file = juce::File::createTempFile("report.htm");
    // The static is set on the first call and shared by all FooterWindow objects. createTempFile
    // only picks an unused name; the content arrives with replaceWithData in feedbackClicked.
    return file;
}

void FooterWindow::feedbackClicked()
{
    // Filled by gatherTechnicalText, which therefore has to run before buildFeedbackPage reads it.
    juce::String model;
    const auto technical = gatherTechnicalText(model);
    buildFeedbackPage(model, technical);
    const auto file = getReportFile();
    const auto bytes = encodeLatin1(reportPage);
    (void)file.replaceWithData(bytes.getData(), bytes.getSize());
    // setOpener accepts an empty function, and calling one would throw.
    if (opener)
        opener(file);
}
