#pragma once
// Device descriptions: fetches the description behind an SSDP LOCATION, parses it with
// namespace support and decides whether it describes one of our processors (version 1 in its
// reduced or full form, or version 2), on which port and under which names and icons.
//
// The parse resolves xmlns declarations, decodes character and predefined entity references,
// refuses any document type declaration (so no DTD is read and no entity is expanded) and
// refuses nesting deeper than max_description_depth and documents of more than
// max_description_nodes nodes, so the tree and every walk over it are bounded.
//
// Threading: find_halvoio_device runs its probe on a task of its own; everything else runs on
// the caller's thread and shares no state.

#include "upnp/utility.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace upnp {

/** One icon image as fetched. */
struct IconData {
    std::string mime_type;
    std::string data; // the image bytes, NUL bytes included
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/** One icon as the description lists it. */
struct IconEntry {
    std::string url; // as written
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string mime_type;
};

/** A found processor as reported to the caller. */
struct Device {
    std::string manufacturer;
    std::string friendly_name;
    std::string model_name;
    std::string host;
    std::string key; // the SSDP USN, set by the session
    std::uint16_t port = 0;
    std::int32_t version = 0;
    std::vector<IconData> icons;
};

/** A device with where its description came from and the icons it lists. */
struct HalvoIODevice : Device {
    HalvoIODevice(std::string manufacturer, std::string friendlyName, std::string modelName, utility::Url url,
        std::uint16_t port, std::int32_t version, std::vector<IconEntry> iconEntries);

    utility::Url url;
    std::vector<IconEntry> icon_entries;
};

/** Deepest element nesting a description may have; deeper documents are refused. */
inline constexpr std::size_t max_description_depth = 256;

/**
 * Most nodes (elements and runs of text) a description may have; a processor's has a few
 * hundred. Each node costs far more than its bytes in the text, so the body cap alone would
 * still let a document of empty elements grow a large tree.
 */
inline constexpr std::size_t max_description_nodes = 4096;

/** One node of a parsed description: an element or a run of text. */
struct XmlNode {
    enum class Kind { element, text };

    Kind kind = Kind::element;
    std::string qualified_name; // as written, prefix included; empty for text
    std::string local_name;
    std::string namespace_uri; // the URI the prefix (or the default declaration) is bound to
    std::string text; // text nodes only
    std::vector<std::unique_ptr<XmlNode>> children;
    const XmlNode* next_sibling = nullptr;

    const XmlNode* first_child() const { return children.empty() ? nullptr : children.front().get(); }
};

/** A parsed description; first_node() is the root element. */
class XmlDocument {
public:
    const XmlNode* first_node() const { return root.first_child(); }

private:
    friend XmlDocument parse_description(std::string_view text);
    XmlNode root;
};

/**
 * Parses a description (a leading UTF-8 signature is skipped). Throws std::runtime_error with
 * the parser's message and line for malformed XML, "document type declaration not allowed"
 * for any DOCTYPE, "nesting too deep" beyond max_description_depth and "too many nodes" beyond
 * max_description_nodes.
 */
XmlDocument parse_description(std::string_view text);

/** Pre-order search from start through its following siblings; the first node f returns, or null. */
const XmlNode* walk_nodes(const XmlNode* start, const std::function<const XmlNode*(const XmlNode&)>& f);

/** Text of the first text child of node's first direct child element named name (qualified, exact); or empty. */
std::string description_child_text(const XmlNode& node, const std::string& name);

/** What collect_description_fields gathers over one walk; all empty at its start. */
struct DescriptionFields {
    std::string friendly_name;
    std::string manufacturer;
    std::string model_name;
    std::vector<IconEntry> icon_entries;
};

/**
 * Reads the names and the first icon list found among node's direct children into fields
 * (never replacing a value already taken) and returns node's x_features child in the network
 * module's namespace, or null. Throws for an icon width or height that is not a number.
 */
const XmlNode* collect_description_fields(const XmlNode& node, DescriptionFields& fields);

/** node's first direct child with local name x_port (any letter case) in the version-1 namespace; or null. */
const XmlNode* x_port_v1(const XmlNode& node);
/** The same in the version-2 namespace. */
const XmlNode* x_port_v2(const XmlNode& node);

/**
 * A port number from description text: leading white space skipped, decimal digits up to the
 * first other byte. Throws std::invalid_argument "invalid stoul argument" without a digit,
 * std::out_of_range "stoul argument out of range" beyond 32 bits, and std::out_of_range
 * "port out of range" for a sign or a value outside 1..65535.
 */
std::uint16_t parse_port(const std::string& text);

/**
 * Decides on a fetched description (steps after the transfer of find_halvoio_device); location
 * is the description URL as given, for the log. Throws the texts find_halvoio_device documents.
 */
std::unique_ptr<HalvoIODevice> read_halvoio_device(const std::string& location, const utility::UrlContent& content);

/**
 * Whether a LOCATION may be fetched for an answer that came from sender: only when its host is
 * the sender's own IPv4 address (so a loopback LOCATION only for an answer from loopback). A
 * forged answer could otherwise make the program connect wherever it names, local-only
 * services included. False for a LOCATION that parse_url refuses.
 */
bool location_on_sender(const std::string& location, const asio::ip::address& sender);

/**
 * Starts a probe of the description at url on a task of its own and returns at once. The
 * result, or the probe's failure, is taken from the future: the fetch's failures ("request
 * timed out", "url malformed", "response too large", "request cancelled" once cancel, which
 * may be null and must outlive the probe, has been cancelled, ...), "read error: no content",
 * the parser's message, "device friendlyName, manufacturer or modelName not found",
 * "X_Features value malformed", the port and icon size conversion texts, and
 * "not a halvoio endpoint device".
 */
std::future<std::unique_ptr<HalvoIODevice>> find_halvoio_device(
    std::string url, utility::FetchCancel* cancel = nullptr);

/**
 * Bounds of one description's icons: a description may list thousands, each image up to
 * max_icon_bytes, and a device that answers slowly must not hold its probe for long. The
 * icons are decoration; the device itself never waits for them.
 */
inline constexpr std::size_t max_icons_per_device = 8; // fetched; later entries are left out
inline constexpr std::size_t max_icon_bytes_per_device = 1024 * 1024; // all images together
inline constexpr std::int64_t icon_timeout_ms = 1000; // one image
inline constexpr std::int64_t icons_timeout_ms = 5000; // all images of one description

/**
 * Fetches the icons of a device one after the other (the entry's MIME type as Accept) from the
 * description's host and port, within the bounds above: at most max_icons_per_device
 * transfers, each within icon_timeout_ms and the images together within icons_timeout_ms and
 * max_icon_bytes_per_device (an image beyond what is left of it fails). An icon that fails,
 * stalls or is empty is left out and the next one tried; an entry whose URL names another host
 * or holds a control byte is skipped without a transfer. Once cancel (may be null) has been
 * cancelled, the icons fetched so far are returned. Never throws for a transfer.
 */
std::vector<IconData> fetch_icons(const HalvoIODevice& device, utility::FetchCancel* cancel = nullptr);

} // namespace upnp
