#include "utils/UntrustedXml.h"

#include "utils/RegularFile.h"
#include "utils/Utf8Text.h"

#include <expat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvo {

namespace {

/** An element being read, with its children in document order (added to it when it ends). */
struct OpenElement {
    std::unique_ptr<juce::XmlElement> element;
    std::vector<std::unique_ptr<juce::XmlElement>> children;
};

class TreeBuilder {
public:
    TreeBuilder(XML_Parser p, const XmlLimits& l) : parser(p), limits(l) { }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*>(self)->start(name, attributes);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<TreeBuilder*>(self)->end(); }
    static void XMLCALL onText(void* self, const XML_Char* text, int length)
    {
        static_cast<TreeBuilder*>(self)->text(text, length);
    }
    static void XMLCALL onCdataStart(void* self) { static_cast<TreeBuilder*>(self)->cdataStart(); }
    static void XMLCALL onCdataEnd(void* self) { static_cast<TreeBuilder*>(self)->cdataEnd(); }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*>(self)->fail("document type declarations are not accepted");
    }

    /** Our own reason for stopping the parser; empty when the parser stopped on its own. */
    juce::String error;
    std::unique_ptr<juce::XmlElement> root;

private:
    void fail(const juce::String& reason)
    {
        if (error.isEmpty())
            error = reason;
        XML_StopParser(parser, XML_FALSE);
    }

    bool countNode()
    {
        if (++nodes <= limits.maxNodes)
            return true;
        fail("more than " + juce::String(static_cast<juce::int64>(limits.maxNodes)) + " nodes");
        return false;
    }

    /** Expat hands out UTF-8; checked once more before the framework takes it. */
    std::optional<juce::String> toText(std::string_view bytes)
    {
        auto converted = utf8ToString(bytes);
        if (!converted)
            fail("a name or value is not valid UTF-8");
        return converted;
    }

    void start(const XML_Char* name, const XML_Char** attributes)
    {
        if (!error.isEmpty())
            return;
        flushText(false);
        if (static_cast<int>(open.size()) >= limits.maxDepth) {
            fail("elements nested deeper than " + juce::String(limits.maxDepth));
            return;
        }
        const auto tag = toText(name);
        if (!tag || !countNode())
            return;
        auto element = std::make_unique<juce::XmlElement>(*tag);
        int count = 0;
        for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
            if (++count > limits.maxAttributesPerElement) {
                fail("an element with more than " + juce::String(limits.maxAttributesPerElement) + " attributes");
                return;
            }
            const auto attributeName = toText(a[0]);
            const auto value = toText(a[1]);
            if (!attributeName || !value || !countNode())
                return;
            // Expat has refused repeated names already, so the framework's search for an
            // existing attribute never finds one.
            element->setAttribute(juce::Identifier(*attributeName), *value);
        }
        open.push_back({std::move(element), {}});
    }

    void end()
    {
        if (!error.isEmpty() || open.empty())
            return;
        flushText(false);
        OpenElement done = std::move(open.back());
        open.pop_back();
        // Prepending in reverse keeps document order without the framework walking the
        // child list for every append.
        for (auto it = done.children.rbegin(); it != done.children.rend(); ++it)
            done.element->prependChildElement(it->release());
        if (open.empty())
            root = std::move(done.element);
        else
            open.back().children.push_back(std::move(done.element));
    }

    void text(const XML_Char* data, int length)
    {
        if (!error.isEmpty() || open.empty() || length <= 0)
            return;
        pending.append(data, static_cast<std::size_t>(length));
    }

    void cdataStart() { flushText(false); }
    void cdataEnd() { flushText(true); }

    /** Ends the current run of text; a run of white space only is dropped, a CDATA section always kept. */
    void flushText(bool keepWhiteSpace)
    {
        if (!error.isEmpty() || open.empty()) {
            pending.clear();
            return;
        }
        if (pending.empty() && !keepWhiteSpace)
            return;
        const auto content = toText(pending);
        pending.clear();
        if (!content)
            return;
        if (!keepWhiteSpace && !content->containsNonWhitespaceChars())
            return;
        if (!countNode())
            return;
        open.back().children.push_back(
            std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(*content)));
    }

    XML_Parser parser;
    const XmlLimits& limits;
    std::vector<OpenElement> open;
    std::string pending;
    std::size_t nodes = 0;
};

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

juce::String tooLargeError(const XmlLimits& limits)
{
    return "the document is larger than " + juce::String(static_cast<juce::int64>(limits.maxBytes)) + " bytes";
}

} // namespace

XmlParseResult parseUntrustedXml(std::string_view bytes, const XmlLimits& limits)
{
    XmlParseResult result;
    if (bytes.size() > limits.maxBytes) {
        result.error = tooLargeError(limits);
        return result;
    }
    if (!isValidUtf8(bytes)) {
        result.error = "the document is not valid UTF-8";
        return result;
    }
    // The encoding given here overrides the document's declaration: the bytes are UTF-8.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (parser == nullptr) {
        result.error = "out of memory";
        return result;
    }
    TreeBuilder builder(parser.get(), limits);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), TreeBuilder::onStart, TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(parser.get(), TreeBuilder::onText);
    XML_SetCdataSectionHandler(parser.get(), TreeBuilder::onCdataStart, TreeBuilder::onCdataEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), TreeBuilder::onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces that an int can count.
    constexpr std::size_t piece = 1u << 20;
    bool ok = true;
    do {
        const std::size_t n = std::min(piece, bytes.size());
        const bool last = n == bytes.size();
        ok = XML_Parse(parser.get(), bytes.data(), static_cast<int>(n), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
        bytes.remove_prefix(n);
        if (last)
            break;
    } while (ok);

    if (!ok || !builder.error.isEmpty() || builder.root == nullptr) {
        if (builder.error.isNotEmpty())
            result.error = builder.error;
        else if (!ok)
            result.error = juce::String(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " (line "
                + juce::String(static_cast<juce::int64>(XML_GetCurrentLineNumber(parser.get()))) + ")";
        else
            result.error = "no root element";
        return result;
    }
    result.root = std::move(builder.root);
    return result;
}

XmlParseResult readUntrustedXmlFile(const juce::File& file, const XmlLimits& limits)
{
    // A FIFO or a device named like a settings file would hold the caller for ever, and a large
    // one would fill memory: only a regular file is read, and no more of it than a document may hold.
    const auto read = readRegularFile(file.getFullPathName(),
        static_cast<juce::int64>(std::min<std::uint64_t>(limits.maxBytes, std::numeric_limits<juce::int64>::max())));
    if (!read.bytes) {
        XmlParseResult result;
        result.error = read.refusal == FileRefusal::tooLarge ? tooLargeError(limits) : "cannot be read";
        return result;
    }
    return parseUntrustedXml(*read.bytes, limits);
}

} // namespace halvo
