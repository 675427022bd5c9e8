#pragma once
// The help view: shows the shipped help pages (static HTML of headings, paragraphs, lists and
// pictures) with its own small renderer, and offers "Open in browser" for the full page.
// Receives GoToURLMessage with the file name of a page in the application's "HTML" folder.
//
// Threading: message thread; messages may be posted from any thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class InfoWindow : public juce::Component,
                   public juce::MessageListener,
                   private juce::Button::Listener,
                   private juce::Timer {
public:
    InfoWindow();
    ~InfoWindow() override;

    int getPreferredWidth() const { return preferredWidth; }
    /** Shows the topic's page: the file of that name in the "HTML" folder. */
    void goToTopic(const juce::String& topic);
    /** The file shown, empty before the first topic. */
    const juce::File& getShownFile() const { return shownFile; }
    /** The text of the page shown, as laid out (for tests). */
    juce::String getShownText() const;

    void resized() override;
    void handleMessage(const juce::Message& message) override;

    /** The program that hands the page to the user's browser ("xdg-open"); tests replace it. */
    void setBrowserCommand(const juce::String& command) { browserCommand = command; }
    juce::TextButton& getOpenInBrowserButton() { return *openInBrowser; }

    /** The visible text of an HTML page: headings and paragraphs on their own lines, entities decoded. */
    static juce::String htmlToText(const juce::String& html);

private:
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;
    void browserFailed();

    class PageView;
    int preferredWidth = 200;
    juce::File shownFile;
    std::unique_ptr<PageView> page;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::TextButton> openInBrowser;
    juce::String browserCommand {"xdg-open"};
    /** The running opener, watched until it ends so that it is reaped and its failure shown. */
    std::unique_ptr<juce::ChildProcess> opener;
    juce::File openedFile;
};
