#pragma once
// The strip along the bottom of the main window: the program's version at its right end and,
// when the feedback feature is on, a "Feedback" link that writes a pre-filled feedback form
// (version, audio devices, operating system, processor, memory) into a local page and opens
// it in the default browser.
//
// Threading: message thread only.

#include "view/components/ListenerHandlers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
 * Settings that give the feedback page its addresses: the help desk's base address (its
 * request form, style sheets and script are "index.php?pg=..." below it), the survey page
 * and the web site. Each is empty by default, which leaves out the links that need it (and,
 * without a help desk, the form's submit button).
 */
inline constexpr const char* helpDeskAddressKey = "HelpDeskAddress";
inline constexpr const char* surveyAddressKey = "SurveyAddress";
inline constexpr const char* webSiteAddressKey = "WebSiteAddress";

class FooterWindow : public juce::Component, public utility::ButtonListenerHandler {
public:
    FooterWindow();
    ~FooterWindow() override;

    /** Gathers the technical text, builds the page, writes the run's report file and opens it. */
    void feedbackClicked();
    /** Builds the feedback page for the output device model and the technical text into getReportPage(). */
    void buildFeedbackPage(const juce::String& outputDeviceModel, const juce::String& technicalText);
    const juce::String& getReportPage() const { return reportPage; }

    /** The technical text of the feedback form; modelText is the selected output device's model or "N/A". */
    static juce::String gatherTechnicalText(juce::String& modelText);
    /** The page as written to disk: ISO-8859-1, characters beyond it as numeric character references. */
    static juce::MemoryBlock encodeLatin1(const juce::String& page);
    /** Text for element content and attribute values: &, <, >, " and ' as character references. */
    static juce::String escapeHtml(const juce::String& text);

    /** The one report file of this run (created on first use in the temporary folder). */
    static juce::File getReportFile();

    /** What opens the written page (the default browser); tests replace it. */
    void setOpener(std::function<void(const juce::File&)> newOpener) { opener = std::move(newOpener); }

    juce::HyperlinkButton* getFeedbackLink() const { return feedbackLink.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::HyperlinkButton> feedbackLink;
    juce::String reportPage;
    juce::Colour topColour {231, 231, 231};
    juce::Colour bottomColour {195, 195, 195};
    juce::Colour lineColour {55, 55, 55};
    std::function<void(const juce::File&)> opener;
};
