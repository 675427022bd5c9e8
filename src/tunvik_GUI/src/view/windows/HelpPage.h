#pragma once
// The reading half of the help view: a shipped help page (static HTML of headings,
// paragraphs, lists and pictures) as a plain list of blocks, with no components, images or
// files involved, so that the reader can be checked on its own against any bytes.
//
// Threading: pure functions; any thread.

#include <juce_core/juce_core.h>

#include <string_view>
#include <vector>

namespace halvo {

struct HelpBlock {
    enum class Kind { Heading, Paragraph, Picture };
    Kind kind = Kind::Paragraph;
    /** A heading's or paragraph's visible text (entities decoded, white space collapsed); a picture's src. */
    juce::String text;

    bool operator==(const HelpBlock&) const = default;
};

/**
 * The body of a page (everything when it has no body tag) split into headings, paragraphs
 * and pictures; a list item is a paragraph that starts with a bullet; unknown tags are
 * dropped; a tag without its closing '>' ends the page. Linear in the length of the page.
 */
std::vector<HelpBlock> parseHelpPage(const juce::String& html);

/** The same for a page's bytes as read from its file: encoding faults become U+FFFD, never a fault of their own. */
std::vector<HelpBlock> parseHelpPage(std::string_view bytes);

/**
 * The file a picture's src names inside the help folder; none (a default File) unless src is
 * a plain relative path (no absolute path, "~", ".." or empty component) that stays in it.
 */
juce::File helpPictureFile(const juce::File& folder, const juce::String& src);

} // namespace halvo
