#pragma once
// The one reader of XML that comes from outside the program: the settings files, feature
// overrides, spectrum files and every later XML input (device descriptions, filter-set
// files, remote replies). The framework's own XML parser is not used for such input (it
// reads past its buffer on some inputs and never returns on others).
//
// The bytes are checked first (size bound, well-formed UTF-8 without NUL) and then parsed
// by expat, a parser fuzzed by its own project, with the document's encoding declaration
// overridden to UTF-8. A document type declaration is refused, so there are no entity
// definitions to expand and no external entities to fetch; only the five predefined
// entities and character references are read. Nesting depth, the number of nodes and the
// attributes of one element are bounded, so the time and memory a document costs grow
// linearly with its size.
//
// The result is the framework's element tree, in the form its own parser gives: text
// between elements becomes text elements (a run that is only white space is dropped, a
// comment does not break a run, a CDATA section is a text element of its own), line ends
// are LF, and names keep their prefixes (no namespace processing).
//
// Threading: pure functions; any thread.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace halvo {

/** Bounds of an XML input; the defaults suit every XML file of the program. */
struct XmlLimits {
    std::size_t maxBytes = 64u << 20; // size of the whole document
    int maxDepth = 256; // nesting of elements
    std::size_t maxNodes = 1u << 18; // elements, text elements and attributes together
    int maxAttributesPerElement = 256;
};

/** The tree of a document, or why there is none. */
struct XmlParseResult {
    std::unique_ptr<juce::XmlElement> root; // null on failure
    juce::String error; // empty on success; otherwise names the fault (and the line, where the parser tells it)

    bool wasOk() const { return root != nullptr; }
};

/** Parses bytes as described above. Never throws; a failure leaves root null and says why in error. */
XmlParseResult parseUntrustedXml(std::string_view bytes, const XmlLimits& limits = {});

/**
 * parseUntrustedXml of the file's bytes, read by readRegularFile (utils/RegularFile.h): a file
 * that is no regular file (a FIFO, a device, a link to one) fails at once without blocking, and
 * one larger than limits.maxBytes fails with no more than that read into memory.
 */
XmlParseResult readUntrustedXmlFile(const juce::File& file, const XmlLimits& limits = {});

} // namespace halvo
