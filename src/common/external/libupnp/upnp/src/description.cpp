/*
 * Turns the XML description of a UPnP device into a HalvoIODevice and loads the icons that the
 * description lists. find_halvoio_device fetches the text on a thread of its own and passes it to
 * read_halvoio_device, which builds a node tree with Expat and searches it for one of three
 * markers: x_port in the v1 namespace, x_features, or x_port in the v2 namespace. The Expat
 * callbacks share one ParseState, and the first failure recorded there ends the parse. Whatever
 * goes wrong on this path reaches the caller as an exception through the future. fetch_icons is a
 * later, separate step on a finished device; an icon that fails to load is logged and left out.
 */
#include "upnp/description.h"

#include "upnp/namespaces.h"
#include "utils/Log.h"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace upnp {

namespace {

constexpr std::int64_t fetch_timeout_ms = 5000;

// Composes nothing unless the line's level is on, and hands outside text over as an argument.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && utility::to_upper(std::string(a)) == utility::to_upper(std::string(b));
}

// A fixed ASCII set, independent of the locale. It accepts negative char values, for which
// std::isspace is undefined.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Expat in namespace mode with triplets reports "uri\nlocal\nprefix", "uri\nlocal" (default
// namespace) or "local" (no namespace); the separator cannot occur in a name.
constexpr char name_separator = '\n';

// Reaches the callbacks through Expat's user data pointer. The raw pointers in open stay valid
// while the tree grows, because each node is held by a unique_ptr: a growing children vector moves
// the pointers, not the nodes.
struct ParseState {
    XML_Parser parser = nullptr;
    // The back is the parent of the next node. The document node at the front is not popped, since
    // Expat rejects an end tag that has no matching start tag.
    std::vector<XmlNode*> open; // the document node, then the open elements
    // Elements and text nodes both count; the document node does not.
    std::size_t nodes = 0;
    std::string failure; // once set, the parser is stopped and later calls change nothing
};

// Expat may still call a handler after a stop (the end of an empty element, say): a stopped
// parse ignores it.
bool stopped(const ParseState& state)
{
    return !state.failure.empty();
}

// Counts one more node; false (and the parse stopped) beyond the cap.
bool takeNode(ParseState& state)
{
    if (++state.nodes <= max_description_nodes)
        return true;
    state.failure = "too many nodes";
    XML_StopParser(state.parser, XML_FALSE);
    return false;
}

// Appends the element to the innermost open one and makes it the new innermost. Attributes are
// ignored.
void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char**)
{
    auto& state = *static_cast<ParseState*>(data);
    if (stopped(state))
        return;
    // open also holds the document node, so its size here equals the depth of the new element: the
    // root element sees 1, its children see 2. An element at exactly max_description_depth still
    // passes. The cap also bounds the recursion of walk_nodes.
    if (state.open.size() > max_description_depth) {
        state.failure = "nesting too deep";
        XML_StopParser(state.parser, XML_FALSE);
        return;
    }
    if (!takeNode(state))
        return;
    auto node = std::make_unique<XmlNode>();
    std::string_view full(name);
    auto first = full.find(name_separator);
    if (first == std::string_view::npos) {
        node->local_name = std::string(full);
        node->qualified_name = node->local_name;
    } else {
        // "urn:x\nport\np" gives the namespace "urn:x", the local name "port" and the qualified
        // name "p:port". "urn:x\nport" has no second separator, so both names are "port".
        node->namespace_uri = std::string(full.substr(0, first));
        auto rest = full.substr(first + 1);
        auto second = rest.find(name_separator);
        node->local_name = std::string(rest.substr(0, second));
        node->qualified_name = second == std::string_view::npos
            ? node->local_name
            : std::string(rest.substr(second + 1)) + ":" + node->local_name;
    }
    XmlNode& parent = *state.open.back();
    // The link is set before the push: until then back() is still the previous sibling, and node
    // still owns the new element.
    if (!parent.children.empty())
        parent.children.back()->next_sibling = node.get();
    parent.children.push_back(std::move(node));
    state.open.push_back(parent.children.back().get());
}

void XMLCALL endElement(void* data, const XML_Char*)
{
    auto& state = *static_cast<ParseState*>(data);
    // A refused element was never pushed, so popping for its end tag would remove its parent
    // instead.
    if (!stopped(state))
        state.open.pop_back();
}

// Expat hands text over in pieces; one run of text between two tags becomes one text node.
void XMLCALL characters(void* data, const XML_Char* text, int length)
{
    auto& state = *static_cast<ParseState*>(data);
    if (stopped(state))
        return;
    XmlNode& parent = *state.open.back();
    if (&parent == state.open.front())
        return; // white space outside the root element
    // Text is appended only while the last child is a text node. "a<b/>c" therefore becomes text,
    // element, text, while "a<!-- x -->b" becomes the single text "ab", because comments create no
    // node.
    if (parent.children.empty() || parent.children.back()->kind != XmlNode::Kind::text) {
        if (!takeNode(state))
            return;
        auto node = std::make_unique<XmlNode>();
        node->kind = XmlNode::Kind::text;
        if (!parent.children.empty())
            parent.children.back()->next_sibling = node.get();
        parent.children.push_back(std::move(node));
    }
    parent.children.back()->text.append(text, static_cast<std::size_t>(length));
}

// A document type declaration is where entities would be declared and external DTDs named:
// neither is read, the document is refused.
void XMLCALL startDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto& state = *static_cast<ParseState*>(data);
    // The recorded text becomes the message of the exception thrown by parse_description, once
    // XML_Parse returns with an error.
    state.failure = "document type declaration not allowed";
    XML_StopParser(state.parser, XML_FALSE);
}

// Looks at direct children only and compares the name exactly, prefix included: "d:icon" is not
// found as "icon".
const XmlNode* firstChildElement(const XmlNode& node, const std::string& qualifiedName)
{
    for (const auto& child : node.children)
        if (child->kind == XmlNode::Kind::element && child->qualified_name == qualifiedName)
            return child.get();
    return nullptr;
}

// Unlike firstChildElement, this ignores the prefix and the letter case of the local name; the
// namespace URI must match exactly.
const XmlNode* childInNamespace(const XmlNode& node, std::string_view localName, std::string_view uri)
{
    for (const auto& child : node.children)
        if (child->kind == XmlNode::Kind::element && child->namespace_uri == uri
            && equalsIgnoringCase(child->local_name, localName))
            return child.get();
    return nullptr;
}

// Only the first run of text directly inside the node: "12<b/>34" gives "12". Without a text child
// the result is empty.
std::string firstText(const XmlNode& node)
{
    for (const auto& child : node.children)
        if (child->kind == XmlNode::Kind::text)
            return child->text;
    return {};
}

// The standard string-to-int reading of an icon size: white space, an optional sign, digits.
std::int32_t parseSize(const std::string& text)
{
    // Reading stops at the first character that is not a digit, so " 48px" gives 48. Text without
    // a leading number, the empty text included, throws std::invalid_argument.
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("invalid stoi argument");
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One more than INT_MAX is let through because it is the magnitude of INT_MIN:
        // "-2147483648" is valid, while "2147483648" is refused by the check after the sign is
        // applied. Testing after each digit keeps a long run of digits from overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw std::out_of_range("stoi argument out of range");
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        throw std::out_of_range("stoi argument out of range");
    return static_cast<std::int32_t>(value);
}

// "HalvoIO-" in any letter case and one or more digits, nothing before or after; the digits
// or nothing. Matched by hand: a regex engine recurses once per byte of a long text.
std::optional<std::string> featuresPort(const std::string& text)
{
    constexpr std::string_view prefix = "HalvoIO-";
    // The text must be longer than the prefix, which ensures at least one digit: "halvoio-8080"
    // gives "8080", "HalvoIO-" and "HalvoIO-80a" give nothing.
    if (text.size() <= prefix.size() || !equalsIgnoringCase(std::string_view(text).substr(0, prefix.size()), prefix))
        return std::nullopt;
    for (std::size_t i = prefix.size(); i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    return text.substr(prefix.size());
}

bool holdsControlByte(const std::string& text)
{
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // pass for control bytes.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

HalvoIODevice::HalvoIODevice(std::string manufacturer_, std::string friendlyName, std::string modelName,
    utility::Url url_, std::uint16_t port_, std::int32_t version_, std::vector<IconEntry> iconEntries)
    : url(std::move(url_)), icon_entries(std::move(iconEntries))
{
    manufacturer = std::move(manufacturer_);
    friendly_name = std::move(friendlyName);
    model_name = std::move(modelName);
    // Reads the member, since the parameter url_ has already been moved from.
    host = url.host;
    port = port_;
    version = version_;
}

XmlDocument parse_description(std::string_view text)
{
    // The UTF-8 byte order mark, dropped before the text reaches the parser.
    constexpr std::string_view signature = "\xEF\xBB\xBF";
    if (text.substr(0, signature.size()) == signature)
        text.remove_prefix(signature.size());

    XmlDocument document;
    ParseState state;
    state.parser = XML_ParserCreateNS(nullptr, name_separator);
    if (state.parser == nullptr)
        throw std::bad_alloc();
    // Frees the parser on every way out, the throws below included.
    struct Free {
        XML_Parser parser;
        ~Free() { XML_ParserFree(parser); }
    } owner {state.parser};
    // Without triplets Expat leaves the prefix out, and startElement could not build qualified
    // names such as "p:port".
    XML_SetReturnNSTriplet(state.parser, 1);
    XML_SetParamEntityParsing(state.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(state.parser, &state);
    XML_SetElementHandler(state.parser, startElement, endElement);
    XML_SetCharacterDataHandler(state.parser, characters);
    XML_SetStartDoctypeDeclHandler(state.parser, startDoctype);
    // Must precede the first XML_Parse: the handlers take open.back() as the parent without
    // checking for an empty stack.
    state.open.push_back(&document.root);

    // XML_Parse takes its length as an int, so the text goes in pieces of 1 MiB. A text of 2.5 MiB
    // takes three calls, and only the last is marked final. The loop body runs at least once, so
    // an empty text also gets its final call and is reported as an error.
    constexpr std::size_t chunk = 1 << 20;
    do {
        const auto piece = text.substr(0, chunk);
        text.remove_prefix(piece.size());
        if (XML_Parse(state.parser, piece.data(), static_cast<int>(piece.size()), text.empty()) != XML_STATUS_OK) {
            // The handler's own reason comes first; after a stop Expat's error code says only that
            // parsing was aborted.
            if (!state.failure.empty())
                throw std::runtime_error(state.failure);
            throw std::runtime_error(std::string(XML_ErrorString(XML_GetErrorCode(state.parser))) + " at line "
                + std::to_string(XML_GetCurrentLineNumber(state.parser)));
        }
    } while (!text.empty());
    return document;
}

// Depth first in document order: a node, then everything below it, then its later siblings, those
// of start included. f also sees text nodes. The result is whatever f returned, which need not be
// the node visited: x_port_v1 returns a child of it.
const XmlNode* walk_nodes(const XmlNode* start, const std::function<const XmlNode*(const XmlNode&)>& f)
{
    for (const XmlNode* node = start; node != nullptr; node = node->next_sibling) {
        if (const XmlNode* found = f(*node))
            return found;
        if (const XmlNode* found = walk_nodes(node->first_child(), f))
            return found;
    }
    return nullptr;
}

std::string description_child_text(const XmlNode& node, const std::string& name)
{
    const XmlNode* child = firstChildElement(node, name);
    return child == nullptr ? std::string() : firstText(*child);
}

// Run by walk_nodes on each node in turn, so the first non-empty value in document order wins. The
// fields are filled before x_features is looked up: a hit ends the walk, yet the values beside
// x_features have been read by then, whatever their order.
const XmlNode* collect_description_fields(const XmlNode& node, DescriptionFields& fields)
{
    if (fields.friendly_name.empty())
        fields.friendly_name = description_child_text(node, "friendlyName");
    if (fields.manufacturer.empty())
        fields.manufacturer = description_child_text(node, "manufacturer");
    if (fields.model_name.empty()) {
        fields.model_name = description_child_text(node, "modelName");
        // modelNumber stands in only when the same node has no modelName text. Once taken, it is
        // not replaced by a modelName found further on.
        if (fields.model_name.empty())
            fields.model_name = description_child_text(node, "modelNumber");
    }
    if (fields.icon_entries.empty()) {
        if (const XmlNode* list = firstChildElement(node, "iconList")) {
            const XmlNode* icon = firstChildElement(*list, "icon");
            for (; icon != nullptr; icon = icon->next_sibling) {
                // White space between the icon elements forms text nodes of its own.
                if (icon->kind != XmlNode::Kind::element)
                    continue;
                IconEntry entry;
                entry.url = description_child_text(*icon, "url");
                // A missing or non-numeric size throws out of the whole walk and so ends the
                // reading of the device.
                entry.height = parseSize(description_child_text(*icon, "height"));
                entry.width = parseSize(description_child_text(*icon, "width"));
                entry.mime_type = description_child_text(*icon, "mimetype");
                fields.icon_entries.push_back(std::move(entry));
            }
        }
    }
    return childInNamespace(node, "x_features", network_module_namespace);
}

// The v1 and v2 lookups differ only in the namespace, which is what tells the API versions apart.
const XmlNode* x_port_v1(const XmlNode& node)
{
    return childInNamespace(node, "x_port", halvoio_v1_namespace);
}

const XmlNode* x_port_v2(const XmlNode& node)
{
    return childInNamespace(node, "x_port", halvoio_v2_namespace);
}

// Skips leading white space and reads digits up to the first other character: " 8080 " gives 8080.
// "0" and "65536" throw std::out_of_range, text without a leading digit std::invalid_argument.
std::uint16_t parse_port(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    // A signed text would wrap to a large unsigned number: refused rather than read modulo 2^16.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        throw std::out_of_range("port out of range");
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Tested after every digit, so that a very long number cannot wrap around into the valid
        // range.
        if (value > 0xFFFFFFFFull)
            throw std::out_of_range("stoul argument out of range");
    }
    if (value < 1 || value > 65535)
        throw std::out_of_range("port out of range");
    return static_cast<std::uint16_t>(value);
}

// Never returns null: a description that does not yield a device throws. The markers are tried in
// a fixed order, so a document with both a valid x_features and a v2 x_port is reported as version
// 1.
std::unique_ptr<HalvoIODevice> read_halvoio_device(const std::string& location, const utility::UrlContent& content)
{
    if (content.body.empty()) {
        utility::log_text(
            halvo::log::Debug, __FILE__, __LINE__, "find_halvoio_device", "No content read from " + location);
        throw std::runtime_error("read error: no content");
    }
    const XmlDocument document = parse_description(content.body);
    utility::log_text(
        halvo::log::Trace, __FILE__, __LINE__, "find_halvoio_device", "Device XML parsed correctly " + location);

    // This form is accepted without any names, hence the placeholders and the empty icon list; it
    // has to come before the check for missing names.
    if (const XmlNode* port = walk_nodes(document.first_node(), x_port_v1)) {
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "find_halvoio_device",
            "Found halvoio @" + location + ", HalvoIO API V1.x (reduced)");
        const auto number = parse_port(firstText(*port));
        return std::make_unique<HalvoIODevice>(
            "dummy", "dummy", "dummy", content.url, number, 1, std::vector<IconEntry> {});
    }

    DescriptionFields fields;
    // One walk does two jobs, collecting the fields and searching for x_features. When there is no
    // x_features it covers the whole tree.
    const XmlNode* features = walk_nodes(
        document.first_node(), [&fields](const XmlNode& node) { return collect_description_fields(node, fields); });
    if (fields.friendly_name.empty() || fields.manufacturer.empty() || fields.model_name.empty())
        throw std::runtime_error("device friendlyName, manufacturer or modelName not found");

    if (features != nullptr) {
        const auto digits = featuresPort(firstText(*features));
        // Once x_features is present its text must be well formed; the v2 port is not tried as a
        // fallback.
        if (!digits)
            throw std::runtime_error("X_Features value malformed");
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "find_halvoio_device",
            "Found halvoio @" + location + ", HalvoIO API V1.x");
        const auto number = parse_port(*digits);
        return std::make_unique<HalvoIODevice>(fields.manufacturer, fields.friendly_name, fields.model_name,
            content.url, number, 1, std::move(fields.icon_entries));
    }

    const XmlNode* port = walk_nodes(document.first_node(), x_port_v2);
    if (port == nullptr) {
        utility::log_text(
            halvo::log::Trace, __FILE__, __LINE__, "find_halvoio_device", "Not a halvoio device (" + location + ")");
        throw std::runtime_error("not a halvoio endpoint device");
    }
    utility::log_text(halvo::log::Trace, __FILE__, __LINE__, "find_halvoio_device",
        "Found halvoio @" + location + ", HalvoIO API V2.x");
    const auto number = parse_port(firstText(*port));
    return std::make_unique<HalvoIODevice>(fields.manufacturer, fields.friendly_name, fields.model_name, content.url,
        number, 2, std::move(fields.icon_entries));
}

// Compares literal IPv4 addresses only. A host name is not resolved and gives false, as do an IPv6
// sender and a location that cannot be parsed.
bool location_on_sender(const std::string& location, const asio::ip::address& sender)
{
    try {
        const utility::Url url = utility::parse_url(location);
        std::error_code error;
        const asio::ip::address_v4 host = asio::ip::make_address_v4(url.host, error);
        return !error && sender.is_v4() && host == sender.to_v4();
    } catch (const std::exception&) {
        return false;
    }
}

std::future<std::unique_ptr<HalvoIODevice>> find_halvoio_device(std::string url, utility::FetchCancel* cancel)
{
    // The lambda owns its copy of the URL, but cancel is a plain pointer and must stay valid until
    // the task has ended. Destroying a future from std::async waits for its task, so dropping the
    // result blocks until the fetch is over.
    return std::async(std::launch::async, [url = std::move(url), cancel] {
        utility::log_text(
            halvo::log::Trace, __FILE__, __LINE__, "find_halvoio_device", "Searching for halvoio @" + url);
        const utility::UrlContent content = utility::read_url(url, fetch_timeout_ms, cancel);
        return read_halvoio_device(url, content);
    });
}

// Icons come back in the order of the description, within three budgets shared by the whole
// device: time, number of transfers and bytes.
std::vector<IconData> fetch_icons(const HalvoIODevice& device, utility::FetchCancel* cancel)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(icons_timeout_ms);
    std::vector<IconData> icons;
    std::size_t transfers = 0;
    std::size_t bytes = 0;
    for (const IconEntry& entry : device.icon_entries) {
        // Only images of the device itself are fetched: an absolute URL or a network-path
        // reference ("//host/...") and a URL with control bytes are left out, the probe goes on.
        const bool otherHost = entry.url.rfind("//", 0) == 0 || entry.url.find("://") != std::string::npos;
        if (otherHost || holdsControlByte(entry.url)) {
            utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "fetch_icons", "Icon skipped: " + entry.url);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Also keeps the subtraction for the byte limit below from wrapping, since bytes is under
        // the maximum once this test is passed.
        if (transfers == max_icons_per_device || bytes >= max_icon_bytes_per_device || left <= 0) {
            utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "fetch_icons",
                "Icons of " + device.url.host + " beyond " + std::to_string(icons.size()) + " left out");
            break;
        }
        // Counted before the fetch, so failed and empty transfers use up the budget too; entries
        // skipped above do not.
        ++transfers;
        // Uses the host and port of the description's own URL, not device.port, which is the
        // number read out of the document.
        const utility::Url url(device.url.host, device.url.port, entry.url);
        // Each fetch gets the per-icon timeout or what remains of the total time, whichever is
        // shorter, and only the bytes still left.
        const utility::FetchLimits limits {
            std::min<std::int64_t>(icon_timeout_ms, left), max_icon_bytes_per_device - bytes, cancel};
        try {
            std::string body = utility::read_url(url, entry.mime_type, limits);
            bytes += body.size();
            if (!body.empty())
                icons.push_back(IconData {entry.mime_type, std::move(body), entry.width, entry.height});
        } catch (const utility::FetchCancelled&) {
            // A cancel ends the loop but keeps the icons already loaded; any other failure costs
            // just the one icon.
            break;
        } catch (const std::exception& error) {
            utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "fetch_icons",
                "Icon " + entry.url + " left out: " + error.what());
        }
    }
    return icons;
}

} // namespace upnp
