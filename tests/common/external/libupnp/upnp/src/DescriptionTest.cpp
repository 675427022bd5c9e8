// Device descriptions: a table of documents (ours in the three forms, ordinary devices,
// hostile and malformed ones) read as the probe reads them, the namespace resolution checked
// against xmllint, and the whole probe with its icons against Python's http.server on 127.0.0.1.

#include "upnp/description.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/namespaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using upnp::test::Child;
using upnp::test::waitFor;

// Each namespace selects a form: v1 the reduced x_port, v2 the x_port of version 2, and vendor the
// X_Features element. They are std::string copies so that the + chains below can start from a
// literal.
const std::string v1 = upnp::halvoio_v1_namespace;
const std::string v2 = upnp::halvoio_v2_namespace;
const std::string vendor = upnp::network_module_namespace;

// The second height is negative to show that sizes are kept as parsed. In both entries the type
// comes before the URL, while another test below uses the opposite order.
const std::string icons = "<iconList>"
                          "<icon><mimetype>image/png</mimetype><width>48</width><height>32</height>"
                          "<url>/icon48.png</url></icon>"
                          "<icon><mimetype>image/jpeg</mimetype><width>120</width><height>-7</height>"
                          "<url>/icon120.jpg</url></icon>"
                          "</iconList>";

// An ordinary root device document; fields and inner go inside the device element.
std::string description(const std::string& inner,
    const std::string& fields = "<friendlyName>Living room</friendlyName>"
                                "<manufacturer>Halvo</manufacturer><modelName>P4</modelName>",
    const std::string& rootNamespace = " xmlns=\"urn:schemas-upnp-org:device-1-0\"")
{
    // With the default fields this makes 16 nodes: ten elements, five texts inside them, and the
    // newline between specVersion and device. The node cap cases count on that number, so new
    // elements or line breaks inside the root would shift them. An empty rootNamespace leaves the
    // unprefixed elements in no namespace.
    return "<?xml version=\"1.0\"?>\n<root" + rootNamespace
        + "><specVersion><major>1</major><minor>0</minor></specVersion>\n<device>"
          "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
        + fields + inner + "</device></root>\n";
}

std::string features(const std::string& text)
{
    // The prefix is arbitrary; the element is recognised by the namespace bound to it. The text is
    // not escaped, so callers can pass references or markup.
    return "<nm:X_Features xmlns:nm=\"" + vendor + "\">" + text + "</nm:X_Features>";
}

std::string portV2(const std::string& text)
{
    // Makes two nodes, the element and its text, or one when the text is empty.
    return "<hv:x_port xmlns:hv=\"" + v2 + "\">" + text + "</hv:x_port>";
}

std::string nested(int depth)
{
    // The elements have no text, so the depth grows without other nodes. Inside description() they
    // sit below root and device, so nested(250) reaches level 252.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// count times the piece, such as an empty element or one followed by text.
std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// One document and what reading it must give. A row with a failure text leaves the device fields
// at their defaults, since they are compared only when a device comes back.
struct Case {
    const char* name;
    std::string body;
    // Compared as the whole text and not as a part of it, so a changed wording in the reader shows
    // up here.
    std::string failure; // empty: a device is expected
    int version = 0;
    int port = 0;
    std::string friendlyName = {}, manufacturer = {}, modelName = {};
    std::size_t iconCount = 0;
};

// Built anew on each call because the bodies are put together at run time. Two tests use the
// table: one checks the result of reading, the other runs the documents that contain a port or
// feature element through xmllint.
std::vector<Case> cases()
{
    // Has no model element, so a row can add modelNumber to see it stand in for the name, or add
    // nothing and expect the failure.
    const std::string names = "<friendlyName>Living room</friendlyName><manufacturer>Halvo</manufacturer>";
    // X_Features is read strictly: a leading blank or a second feature makes it malformed. x_port
    // is read like a number at the start of a text, so "  8080abc" gives 8080. Numbers fail in two
    // stages: 4294967296 (2^32) already fails in the conversion, while 70000 converts and then
    // exceeds the largest port, 65535. The reduced v1 form gives "dummy" for the names and no
    // icons, even when the document has them, and it wins over the malformed features that follow
    // it.
    return {
        {"v1 full", description(features("HalvoIO-50001") + icons), "", 1, 50001, "Living room", "Halvo", "P4", 2},
        {"v1 full lower case", description(features("halvoio-50001")), "", 1, 50001, "Living room", "Halvo", "P4"},
        {"v1 full leading blank", description(features(" HalvoIO-50001")), "X_Features value malformed"},
        {"v1 full second feature", description(features("HalvoIO-50001;x")), "X_Features value malformed"},
        {"v1 full no digits", description(features("HalvoIO-")), "X_Features value malformed"},
        {"v1 full port 70000", description(features("HalvoIO-70000")), "port out of range"},
        {"v1 reduced", description("<x_port xmlns=\"" + v1 + "\">50001</x_port>" + features("junk") + icons), "", 1,
            50001, "dummy", "dummy", "dummy"},
        {"v1 reduced without names", description("<deep><X_Port xmlns=\"" + v1 + "\">  8080abc</X_Port></deep>", ""),
            "", 1, 8080, "dummy", "dummy", "dummy"},
        {"v2", description(portV2("50051") + icons), "", 2, 50051, "Living room", "Halvo", "P4", 2},
        {"v2 capitals in default namespace", description("<X_PORT xmlns=\"" + v2 + "\">50051</X_PORT>"), "", 2, 50051,
            "Living room", "Halvo", "P4"},
        {"v2 model number stands in", description(portV2("50051"), names + "<modelNumber>1234</modelNumber>"), "", 2,
            50051, "Living room", "Halvo", "1234"},
        {"x_port in another namespace", description("<o:x_port xmlns:o=\"urn:other\">50051</o:x_port>"),
            "not a halvoio endpoint device"},
        {"x_port in no namespace", description("<x_port>50051</x_port>", names + "<modelName>P4</modelName>", ""),
            "not a halvoio endpoint device"},
        {"ordinary device", description(icons), "not a halvoio endpoint device"},
        {"missing friendlyName",
            description(portV2("50051"), "<manufacturer>Halvo</manufacturer><modelName>P4</modelName>"),
            "device friendlyName, manufacturer or modelName not found"},
        {"prefixed friendlyName is another name",
            description(portV2("50051"),
                "<d:friendlyName xmlns:d=\"urn:schemas-upnp-org:device-1-0\">Room"
                "</d:friendlyName><manufacturer>Halvo</manufacturer><modelName>P4</modelName>"),
            "device friendlyName, manufacturer or modelName not found"},
        {"model name and number missing", description(portV2("50051"), names),
            "device friendlyName, manufacturer or modelName not found"},
        {"port 70000", description(portV2("70000")), "port out of range"},
        {"port -1", description(portV2("-1")), "port out of range"},
        {"port +80", description(portV2("+80")), "port out of range"},
        {"port 0", description(portV2("0")), "port out of range"},
        {"port beyond 32 bits", description(portV2("4294967296")), "stoul argument out of range"},
        {"port without digits", description(portV2("abc")), "invalid stoul argument"},
        {"port empty", description(portV2("")), "invalid stoul argument"},
        {"icon without height",
            description(portV2("50051") + "<iconList><icon><url>/i.png</url><width>4</width></icon></iconList>"),
            "invalid stoi argument"},
        {"icon height beyond int",
            description(portV2("50051")
                + "<iconList><icon><url>/i.png</url><width>4</width>"
                  "<height>2147483648</height></icon></iconList>"),
            "stoi argument out of range"},
        {"references decoded",
            description(portV2("5005&#49;"),
                "<friendlyName>A &amp; B&#33;</friendlyName><manufacturer>H&lt;</manufacturer>"
                "<modelName><![CDATA[P<4>]]></modelName>"),
            "", 2, 50051, "A & B!", "H<", "P<4>"},
        {"signature bytes skipped", "\xEF\xBB\xBF" + description(portV2("50051")), "", 2, 50051, "Living room", "Halvo",
            "P4"},
        {"empty body", "", "read error: no content"},
        // Hostile documents: no DTD is read, no entity expanded, no unbounded nesting.
        {"entity expansion",
            "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
            "<r>&b;</r>",
            "document type declaration not allowed"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
            "document type declaration not allowed"},
        {"undefined entity", "<r>&xxe;</r>", "undefined entity at line 1"},
        {"nesting at the cap", description(nested(250)), "not a halvoio endpoint device"},
        {"nesting beyond the cap", description(nested(300)), "nesting too deep"},
        // description() makes 16 nodes and portV2() 2: the elements after them fill the cap.
        {"nodes at the cap", description(repeated("<a/>", 4078) + portV2("50051")), "", 2, 50051, "Living room",
            "Halvo", "P4"},
        {"nodes beyond the cap", description(repeated("<a/>", 4079) + portV2("50051")), "too many nodes"},
        {"text runs count as nodes", description(repeated("<a/>x", 2040) + portV2("50051")), "too many nodes"},
        {"mismatched tag", "<root><device></root>", "mismatched tag at line 1"},
        {"unbound prefix", "<root><q:x_port>1</q:x_port></root>", "unbound prefix at line 1"},
        {"not XML", "HTTP/1.0 200 OK", "not well-formed (invalid token) at line 1"},
    };
}

// Stands in for a finished fetch: the URL says where the body came from, and the host and url of
// the device are taken from it.
const utility::UrlContent content(const std::string& body)
{
    return {utility::Url("10.0.0.5", 80, "/description.xml"), body};
}

TEST(DescriptionTest, TableOfDescriptionsGivesTheDeviceOrTheFailureText)
{
    for (const Case& c : cases()) {
        // Adds the row's name to failures in this pass; without it a mismatch would not tell which
        // document caused it.
        SCOPED_TRACE(c.name);
        try {
            const auto device = upnp::read_halvoio_device("http://10.0.0.5:80/description.xml", content(c.body));
            // Reached when the read did not throw. A row that expected a failure stops the test
            // here, before its unset fields are compared with those of a device.
            ASSERT_TRUE(c.failure.empty()) << "expected " << c.failure;
            EXPECT_EQ(device->version, c.version);
            EXPECT_EQ(device->port, c.port);
            EXPECT_EQ(device->friendly_name, c.friendlyName);
            EXPECT_EQ(device->manufacturer, c.manufacturer);
            EXPECT_EQ(device->model_name, c.modelName);
            EXPECT_EQ(device->host, "10.0.0.5");
            EXPECT_EQ(device->url.port, 80);
            EXPECT_EQ(device->url.path, "/description.xml");
            // Reading a description makes no transfer: key and images stay empty, and icon_entries
            // merely lists what fetch_icons() could load.
            EXPECT_TRUE(device->key.empty());
            EXPECT_TRUE(device->icons.empty());
            EXPECT_EQ(device->icon_entries.size(), c.iconCount);
        } catch (const std::exception& error) {
            // For a row that expects a device, failure is empty, so any exception ends up here as
            // a mismatch and shows its text.
            EXPECT_EQ(error.what(), c.failure);
        }
    }
}

TEST(DescriptionTest, IconEntriesComeInDocumentOrderFromTheFirstIconList)
{
    // Placed after the device's own list and one level deeper, so it would be appended if the
    // reader collected every list.
    const std::string second = "<iconList><icon><url>/late.png</url><width>1</width><height>1</height>"
                               "<mimetype>image/png</mimetype></icon></iconList>";
    // The root's empty list yields nothing; the device's list is read; the later one is not.
    const std::string body = "<root><iconList/><device><friendlyName>F</friendlyName><manufacturer>M</manufacturer>"
                             "<modelName>N</modelName>"
        + portV2("50051") + icons + "<sub>" + second + "</sub></device></root>";
    // The location is not a valid URL, which does not matter here: the read takes the document
    // from the content.
    const auto device = upnp::read_halvoio_device("u", content(body));
    ASSERT_EQ(device->icon_entries.size(), 2u);
    EXPECT_EQ(device->icon_entries[0].url, "/icon48.png");
    EXPECT_EQ(device->icon_entries[0].width, 48);
    EXPECT_EQ(device->icon_entries[0].height, 32);
    EXPECT_EQ(device->icon_entries[0].mime_type, "image/png");
    EXPECT_EQ(device->icon_entries[1].url, "/icon120.jpg");
    EXPECT_EQ(device->icon_entries[1].width, 120);
    // A negative size is kept and not refused; code that uses the entries has to expect it.
    EXPECT_EQ(device->icon_entries[1].height, -7);
    EXPECT_EQ(device->icon_entries[1].mime_type, "image/jpeg");
}

TEST(DescriptionTest, FeaturesUnderTheRootStopTheWalkBeforeTheDeviceFields)
{
    // The features are complete and valid, but they come before the device element. The walk ends
    // at them, so the names that follow are not seen; in the table the same element comes after
    // the names and the read succeeds.
    const std::string body = "<root>" + features("HalvoIO-50001")
        + "<device><friendlyName>F</friendlyName><manufacturer>M</manufacturer>"
          "<modelName>N</modelName></device></root>";
    try {
        upnp::read_halvoio_device("u", content(body));
        // Without this line a read that returns normally would pass the test without a check.
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "device friendlyName, manufacturer or modelName not found");
    }
}

// The first element whose local name is exactly x_port, in document order, as the XPath
// //*[local-name()='x_port'] selects it; its namespace URI or the empty text.
std::string firstNamespaceOf(const std::string& body, const std::string& localName)
{
    // The nodes belong to this document, so it has to stay alive while found is in use.
    const upnp::XmlDocument document = upnp::parse_description(body);
    // The walk ends at the first node for which the callback returns something other than null,
    // which makes document order decide between several matches.
    const upnp::XmlNode* found = upnp::walk_nodes(document.first_node(), [&](const upnp::XmlNode& node) {
        return node.kind == upnp::XmlNode::Kind::element && node.local_name == localName ? &node : nullptr;
    });
    // Returns a copy, as the document dies with this function. An element in no namespace and a
    // missing element both give the empty text, just as namespace-uri() does in XPath.
    return found == nullptr ? std::string() : found->namespace_uri;
}

TEST(DescriptionTest, NamespaceUrisAgreeWithXmllint)
{
    const std::string xmllint = upnp::test::findProgram("xmllint");
    // xmllint is an optional tool, so the comparison is skipped without it and the remaining tests
    // still cover the reader.
    if (xmllint.empty())
        GTEST_SKIP() << "xmllint is not installed";
    halvo::test::TempDir dir;
    // Both counters guard against a test that passes without checking much: compared counts the
    // comparisons, bound those where a namespace was really found.
    int compared = 0;
    int bound = 0;
    for (const Case& c : cases()) {
        // Documents without one of these names would give empty text on both sides and prove
        // nothing.
        if (c.body.find("x_port") == std::string::npos && c.body.find("X_Features") == std::string::npos
            && c.body.find("X_PORT") == std::string::npos)
            continue;
        // Rows that fail for their port or names stay in, because their XML is sound and the
        // namespaces can still be compared.
        if (c.failure.find("at line") != std::string::npos || c.failure == "nesting too deep"
            || c.failure == "too many nodes")
            continue; // not well-formed, or beyond what the reader takes
        SCOPED_TRACE(c.name);
        const auto file = dir / "description.xml";
        halvo::test::writeFile(file, c.body);
        // local-name() is case-sensitive while the reader accepts several spellings, so each
        // spelling used in the table is asked for separately. Most give empty text for a given
        // document, which must agree as well.
        for (const std::string localName : {"x_port", "X_PORT", "X_Port", "X_Features"}) {
            const auto reference = halvo::test::runProcess(
                {xmllint, "--xpath", "namespace-uri(//*[local-name()='" + localName + "'])", file.string()});
            std::string expected = reference.out;
            // xmllint ends its output with a newline, which is not part of the URI.
            while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
                expected.pop_back();
            EXPECT_EQ(firstNamespaceOf(c.body, localName), expected) << localName;
            ++compared;
            bound += expected.empty() ? 0 : 1;
        }
    }
    // Each document gives four comparisons, so more than 40 means at least eleven documents went
    // through.
    EXPECT_GT(compared, 40);
    // If both sides found nothing every time, all comparisons would be equal; this demands real
    // namespaces in more than ten of them.
    EXPECT_GT(bound, 10);
}

TEST(DescriptionTest, ProbeFetchesTheDescriptionAndItsIconsFromTheDevice)
{
    halvo::test::TempDir dir;
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length is given because the text starts with zero bytes; without it the string would end
    // at the first and be empty. Three zeros, the carriage return and four letters make 8.
    png += std::string("\0\0\0\rIHDR", 8);
    // Steps of 7 run through all 256 byte values, so zeros and line breaks occur too and a
    // transfer that treats the image as text would change it.
    for (int i = 0; i < 3000; ++i)
        png.push_back(static_cast<char>(i * 7));
    halvo::test::writeFile(dir / "icon48.png", png);
    // The server answers this icon with success but no bytes, so it must be dropped for being
    // empty and not for a failed request.
    halvo::test::writeFile(dir / "icon120.jpg", "");
    // Three URLs that must not be fetched: a full URL on another host, one that names another host
    // without a scheme, and one with a line break in it. There is no closing tag, because the
    // entries are spliced into the list above.
    const std::string foreign = "<iconList><icon><url>http://10.9.9.9/x.png</url><width>1</width><height>1</height>"
                                "<mimetype>image/png</mimetype></icon>"
                                "<icon><url>//10.9.9.9/y.png</url><width>1</width><height>1</height>"
                                "<mimetype>image/png</mimetype></icon>"
                                "<icon><url>/a\r\nX: y</url><width>1</width><height>1</height>"
                                "<mimetype>image/png</mimetype></icon>";
    std::string withIcons = icons;
    // Inserts the entries just before the closing tag. substr(10) drops the opening "<iconList>",
    // which is 10 characters long, so the result is a single list of five icons.
    withIcons.insert(withIcons.size() - std::string("</iconList>").size(), foreign.substr(10));
    halvo::test::writeFile(dir / "desc.xml", description(portV2("50051") + withIcons));
    halvo::test::writeFile(dir / "empty.xml", "");
    halvo::test::writeFile(dir / "plain.xml", description(icons));
    // One byte over the limit. The body is blanks and no XML, so the expected text also shows that
    // the size is checked before the parser gets it.
    halvo::test::writeFile(dir / "big.xml", std::string(utility::max_description_bytes + 1, ' '));

    const std::uint16_t port = upnp::test::freeTcpPort();
    Child server({HALVO_PYTHON, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                     dir.path().string()},
        dir / "server.log");
    // The process needs a moment before it listens; a probe sent earlier would fail on the
    // connection.
    ASSERT_TRUE(waitFor([port] { return upnp::test::canConnect(port); }, 10s));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    auto found = upnp::find_halvoio_device(base + "desc.xml");
    auto device = found.get();
    EXPECT_EQ(device->version, 2);
    EXPECT_EQ(device->port, 50051);
    EXPECT_EQ(device->host, "127.0.0.1");
    EXPECT_EQ(device->url.port, port);
    // Two own icons and three foreign ones: the reader lists them all, and the choice is left to
    // fetch_icons().
    ASSERT_EQ(device->icon_entries.size(), 5u);

    const std::vector<upnp::IconData> images = upnp::fetch_icons(*device);
    ASSERT_EQ(images.size(), 1u); // the empty image and the three foreign URLs are left out
    EXPECT_EQ(images[0].mime_type, "image/png");
    EXPECT_EQ(images[0].width, 48);
    EXPECT_EQ(images[0].height, 32);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 3016 bytes of binary data.
    EXPECT_TRUE(images[0].data == png);

    const std::vector<std::pair<std::string, std::string>> failures = {
        {"empty.xml", "read error: no content"},
        {"plain.xml", "not a halvoio endpoint device"},
        {"big.xml", "response too large"},
        {"missing.xml", "response code: 404"},
    };
    // All four probes are started before the first result is taken, so they may run at the same
    // time and must not disturb each other.
    std::vector<std::future<std::unique_ptr<upnp::HalvoIODevice>>> probes;
    for (const auto& [file, text] : failures)
        probes.push_back(upnp::find_halvoio_device(base + file));
    for (std::size_t i = 0; i < failures.size(); ++i) {
        SCOPED_TRACE(failures[i].first);
        try {
            // An exception from the probe is kept in its future and thrown again by get(), so the
            // failure text arrives here.
            probes[i].get();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), failures[i].second);
        }
    }

    // A missing icon costs that icon only.
    device->icon_entries.push_back({"/missing.png", 1, 1, "image/png"});
    // The image from before is fetched again and the added entry gives a 404, so the count stays
    // at 1.
    EXPECT_EQ(upnp::fetch_icons(*device).size(), 1u);
}

/** A device whose description came from the peer on 127.0.0.1:port and lists these icon URLs. */
upnp::HalvoIODevice deviceListing(std::uint16_t port, const std::vector<std::string>& urls)
{
    // Builds the device directly, without a description, so a test can choose the icon URLs
    // freely. Relative ones are resolved against the URL given below, which is why it must hold
    // the peer's port.
    std::vector<upnp::IconEntry> entries;
    for (const std::string& url : urls)
        entries.push_back({url, 48, 48, "image/png"});
    return upnp::HalvoIODevice(
        "Peer", "Listed", "P1", utility::Url("127.0.0.1", port, "/desc/Listed.xml"), 50051, 2, entries);
}

std::vector<std::size_t> sizesOf(const std::vector<upnp::IconData>& icons)
{
    // The entries are given different byte counts, so the sizes alone tell which images were kept
    // and in what order.
    std::vector<std::size_t> sizes;
    for (const auto& icon : icons)
        sizes.push_back(icon.data.size());
    return sizes;
}

TEST(DescriptionTest, IconsAreBoundedInNumberBytesAndTimeAndAFailingIconCostsOnlyItself)
{
    halvo::test::TempDir dir;
    const std::uint16_t port = upnp::test::freeTcpPort();
    const auto peer = upnp::test::startDescriptionPeer("127.0.0.1", port, dir / "peer.log");
    ASSERT_TRUE(peer);
    // The table below is worked out for exactly these limits. If one of them changes, the build
    // stops here instead of the test failing with confusing numbers.
    static_assert(upnp::max_icons_per_device == 8 && upnp::max_icon_bytes_per_device == 1024 * 1024);
    struct Entry {
        const char* url;
        std::size_t kept; // image bytes, 0 when left out
    };
    // The device may use 1048576 bytes. After 100 and 700000 there are 348476 left, so 400000 is
    // dropped while it is being received; it uses up nothing, since 300000 still fits afterwards.
    // Failed and empty icons do count as transfers: 100, missing, stall, 4194303, 700000, 400000,
    // 300000 and 0 make eight. The foreign host is not asked and does not count.
    const std::vector<Entry> entries = {
        {"/icon/ok/100.png", 100}, {"http://10.9.9.9/x.png", 0}, // another host: skipped, no transfer
        {"/missing.png", 0}, // 404
        {"/icon/stall.png", 0}, // ends at its own time-out
        {"/icon/ok/4194303.png", 0}, // its length is beyond the device's bytes
        {"/icon/ok/700000.png", 700000}, {"/icon/nolen/400000.png", 0}, // grows beyond what is left of them (348476)
        {"/icon/nolen/300000.png", 300000}, {"/icon/ok/0.png", 0}, // empty: the eighth transfer
        {"/icon/ok/20.png", 0}, // a ninth is not made
    };
    std::vector<std::string> urls;
    std::vector<std::size_t> kept;
    for (const Entry& e : entries) {
        urls.push_back(e.url);
        // Icons that are left out leave no gap in the result, so the expected sizes contain just
        // the kept ones, in list order.
        if (e.kept > 0)
            kept.push_back(e.kept);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sizesOf(upnp::fetch_icons(deviceListing(port, urls))), kept);
    // One icon stalls until its own time-out, and the others must still fit in the time for the
    // whole device.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(upnp::icons_timeout_ms));
    // Counts the requests for any path, so it is the total number of transfers: eight, although
    // ten icons are listed.
    EXPECT_EQ(upnp::test::requestsLogged(dir / "peer.log", "/"), 8);
    EXPECT_EQ(upnp::test::requestsLogged(dir / "peer.log", "/icon/ok/20.png"), 0);

    // Icons that all stall share one time: the device's icons end within it, with none.
    const auto stalled = std::chrono::steady_clock::now();
    EXPECT_TRUE(upnp::fetch_icons(deviceListing(port, std::vector<std::string>(8, "/icon/stall.png"))).empty());
    // One second is added for the work around the transfers, as the time of the device is used up
    // completely here.
    EXPECT_LT(std::chrono::steady_clock::now() - stalled, std::chrono::milliseconds(upnp::icons_timeout_ms + 1000));
    // The log still holds one stalled request from the table above. The division tells how many
    // full icon time-outs fit in the device's time; the rest of the eight icons must not be
    // requested any more.
    EXPECT_EQ(upnp::test::requestsLogged(dir / "peer.log", "/icon/stall.png"),
        1 + static_cast<int>(upnp::icons_timeout_ms / upnp::icon_timeout_ms));

    // A cancel ends the icons at once with those fetched so far.
    utility::FetchCancel cancel;
    std::thread canceller([&] {
        // Waits until the stalled icon has been requested, so the first icon is complete when the
        // cancel comes. The log is shared with the runs above: 7 is one request from the table,
        // five from the run of stalls and this one. It therefore depends on the ratio of the two
        // time-outs being 5 and has to change with it.
        waitFor([&] { return upnp::test::requestsLogged(dir / "peer.log", "/icon/stall.png") == 7; }, 10s);
        cancel.cancel();
    });
    // The first image was complete and is kept, the stalled one is dropped, and 30.png is no
    // longer fetched.
    EXPECT_EQ(sizesOf(upnp::fetch_icons(
                  deviceListing(port, {"/icon/ok/10.png", "/icon/stall.png", "/icon/ok/30.png"}), &cancel)),
        std::vector<std::size_t> {10});
    // The thread uses cancel and dir by reference, so it has to end before they go out of scope;
    // destroying a std::thread that was not joined would end the program.
    canceller.join();
}

} // namespace
