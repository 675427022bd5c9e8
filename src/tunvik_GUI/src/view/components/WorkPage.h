#pragma once
// Base of the wizard pages: title, icon and help topic, the frame the page is shown in, its
// optional sub-pages and the hooks through which the workflow tells the page that it is
// shown, left, resized or blocked by running DSP jobs. Content is built once, on the first
// non-zero size.
//
// Threading: message thread only.

#include "view/components/PageContent.h"

#include <boost/signals2/connection.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class WorkPage : public juce::MouseListener {
public:
    WorkPage();
    ~WorkPage() override;

    /** Lays the page's children out in its frame; after every non-zero setSize. */
    virtual void layoutContent() = 0;
    /** Builds the page's children; once, before the first layoutContent. */
    virtual void createContent() = 0;
    virtual void pageEntered() = 0;
    virtual void pageLeft() = 0;
    virtual void refresh() { }
    virtual void setProceedEnabled(bool enabled);
    /** True while DSP jobs run. */
    virtual void setBusy(bool) { }

    void addSubPage(WorkPage* page);
    int getNumSubPages() const { return static_cast<int>(subPages.size()); }
    WorkPage* getSubPage(int index) const { return subPages[static_cast<std::size_t>(index)]; }
    PageContent* getContent() const { return content; }
    void setTitle(const juce::String& text);
    const juce::String& getTitle() const { return title; }
    void setHelpPage(const juce::String& name) { helpPage = name; }
    const juce::String& getHelpPage() const { return helpPage; }
    void setIcon(const juce::Image& image);
    const juce::Image& getIcon() const { return icon; }
    void setContentTitle(const juce::String& text);
    /** The help file of the page: the translation of the product prefix + title, else of the title. */
    juce::String getHelpTopic() const;
    /** Sizes the frame; the first non-zero size builds the content. */
    void setSize(int width, int height);
    bool isContentCreated() const { return contentCreated; }

private:
    PageContent* content;
    std::vector<WorkPage*> subPages;
    juce::String title;
    juce::String helpPage;
    juce::Image icon;
    bool titleSet = false;
    bool contentCreated = false;
    int width = 0, height = 0;
    boost::signals2::scoped_connection busyStartConnection;
    boost::signals2::scoped_connection busyEndConnection;
};
