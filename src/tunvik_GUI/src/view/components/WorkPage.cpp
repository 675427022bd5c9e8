/*
 * Keeps a wizard page's frame, texts and sub-pages together and passes the job manager's busy
 * signals on to the page. Sizing drives the page's life: setSize builds the content if needed and
 * then lays it out.
 */
#include "view/components/WorkPage.h"

#include "dsp/DspJobManager.h"

namespace {

/** Help-page prefix of this product's help texts. */
constexpr const char* helpPrefix = "VESKO_";

} // namespace

WorkPage::WorkPage() : content(new PageContent())
{
    auto* jobs = DspJobManager::getInstance();
    busyStartConnection = jobs->busyStart.connect([this] { setBusy(true); });
    busyEndConnection = jobs->busyEnd.connect([this] { setBusy(false); });
}

WorkPage::~WorkPage()
{
    // The page owns its frame and each sub-page added to it, so callers must not delete them.
    delete content;
    for (auto* page : subPages)
        delete page;
}

void WorkPage::setProceedEnabled(bool enabled)
{
    content->setProceedEnabled(enabled);
}

void WorkPage::addSubPage(WorkPage* page)
{
    subPages.push_back(page);
}

void WorkPage::setTitle(const juce::String& text)
{
    title = text;
    titleSet = true;
}

void WorkPage::setIcon(const juce::Image& image)
{
    icon = image;
    content->setIcon(image);
}

void WorkPage::setContentTitle(const juce::String& text)
{
    content->setTitle(text);
}

juce::String WorkPage::getHelpTopic() const
{
    // translate returns its input when it finds no translation, so an unchanged key means there is
    // no product-specific text: "VESKO_Setup" then falls back to "Setup".
    const auto key = helpPrefix + title;
    const auto translated = juce::translate(key);
    if (translated != key)
        return translated;
    return juce::translate(title);
}

void WorkPage::setSize(int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    if (width == 0 || height == 0)
        return;
    content->setBounds(0, 0, width, height);
    if (!contentCreated) {
        createContent();
        contentCreated = true;
    }
    layoutContent();
}
