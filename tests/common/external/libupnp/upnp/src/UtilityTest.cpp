// Text, URL and address utilities of the discovery library.

#include "upnp/utility.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "upnp/service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sstream>
#include <unistd.h>

namespace {

using utility::Headers;

// One row of the split table; name goes into the failure message, and empty pieces means that
// nothing may be returned.
struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
};

// The delimiter ends a piece rather than separating two, so text after the last one is an
// incomplete line and is dropped.
TEST(UpnpUtility, SplitTrimsDropsEmptyPiecesAndTheUnterminatedTail)
{
    // In "a\r\nb\r\n\r\n" the cuts at \n leave "a\r", "b\r" and "\r"; trimming gives "a", "b" and
    // an empty piece, which is dropped. In the blank case the blank inside "x y" stays.
    const std::vector<SplitCase> cases = {
        {"crlf lines", "a\r\nb\r\n\r\n", {"a", "b"}},
        {"tail without delimiter", "a\nb", {"a"}},
        {"no delimiter", "abc", {}},
        {"blank pieces", " \t\n\v\f\r\n x y \n", {"x y"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utility::split(c.text, '\n'), c.pieces) << c.name;
}

TEST(UpnpUtility, TrimAndUpperCaseFollowTheCLocaleOnly)
{
    EXPECT_EQ(utility::trim(" \t\r\n\v\fa b\r\n "), "a b");
    EXPECT_EQ(utility::trim_left("  a "), "a ");
    EXPECT_EQ(utility::trim_right("  a "), "  a");
    // Bytes above 0x7F are neither white space nor letters, whatever the process locale.
    EXPECT_EQ(utility::trim("\xA0x\xA0"), "\xA0x\xA0");
    // The byte E4 passes through unchanged while the plain z behind it becomes Z.
    EXPECT_EQ(utility::to_upper("location: x-\xE4z"), "LOCATION: X-\xE4Z");
}

TEST(UpnpUtility, SplitPairKeepsLaterSeparatorsInTheValue)
{
    // The cut is at the first colon, so those after "http" and before the port stay in the value.
    // The name comes back trimmed and in upper case, the value just trimmed.
    EXPECT_EQ(utility::split_pair("location: http://1.2.3.4:80/x ", ':'),
        std::make_pair(std::string("LOCATION"), std::string("http://1.2.3.4:80/x")));
    EXPECT_EQ(utility::split_pair(" st :", ':'), std::make_pair(std::string("ST"), std::string()));
    // Without a separator the whole text becomes the name and the value is empty, which is how a
    // request line passes through.
    EXPECT_EQ(utility::split_pair("M-SEARCH * HTTP/1.1", ':'),
        std::make_pair(std::string("M-SEARCH * HTTP/1.1"), std::string()));
}

// "St" and "ST" fold to one name and the earlier value stays. A line with nothing before the colon
// is dropped, while "usn:" is kept with an empty value.
TEST(UpnpUtility, ParseHeadersKeepsTheFirstOccurrenceAndSkipsEmptyNames)
{
    const Headers headers = utility::parse_headers(
        {"HTTP/1.1 200 OK", "St: first", "ST: second", ": no name", "Location : 10.0.0.1:80/d.xml", "usn:"});
    const Headers expected = {{"HTTP/1.1 200 OK", ""}, {"ST", "first"}, {"LOCATION", "10.0.0.1:80/d.xml"}, {"USN", ""}};
    EXPECT_EQ(headers, expected);
}

// Two digits per byte, so newlines and bytes above 0x7F can travel through line-based text. The
// loop variable is unsigned because a negative char would give a negative index; byte 0x0A becomes
// "0a".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A Python script decides for each text whether the pattern matches and into which parts. The port
// range and the length limit are applied on top here, and parse_url must agree with the combined
// result.
TEST(UpnpUtility, ParseUrlDecidesAsTheReferencePatternWithinTheLengthAndPortLimits)
{
    const std::vector<std::string> cases = {
        "192.168.0.5:8080/desc.xml",
        "http://192.168.0.5:8080/desc.xml",
        "HTTP://192.168.0.5:8080/desc.xml",
        "hTtP://192.168.0.5:8080/desc.xml",
        "192.168.0.5:80",
        "http://192.168.0.5:80",
        "999.1.1.1:80/x",
        "10.0.0.1:65535/x",
        "10.0.0.1:0080/x",
        "10.0.0.1:70000/x",
        "10.0.0.1:65536/x",
        "10.0.0.1:0/x",
        "10.0.0.1:99999999999999999999/x",
        "https://192.168.0.5:443/x",
        "ftp://1.2.3.4:21/x",
        "device.local:80/x",
        "1.2.3.4/x",
        "1.2.3.4:/x",
        "1.2.3:80/x",
        "1.2.3.4.5:80/x",
        " 1.2.3.4:80/x",
        "1.2.3.4:80/a b?c=d#e",
        "1.2.3.4:80/x\nGET /y",
        "1.2.3.4:80/x\x01\x7F\xFF",
        "1.2.3.4:8080:90/x",
        "http://http://1.2.3.4:80/x",
        "",
        "1.2.3.4:80/" + std::string(2048 - 11, 'a'),
        "1.2.3.4:80/" + std::string(2048 - 10, 'a'),
    };
    halvo::test::TempDir dir;
    std::ostringstream lines;
    // One line per case, with an empty line for the empty text, so that decisions and cases stay
    // in step.
    for (const auto& c : cases)
        lines << (c.empty() ? std::string("") : hex(c)) << "\n";
    halvo::test::writeFile(dir / "cases.txt", lines.str());
    const halvo::test::ProcessResult reference
        = halvo::test::runPython("upnp_parse_url.py", {(dir / "cases.txt").string()});
    std::istringstream decisions(reference.out);
    for (const auto& text : cases) {
        std::string line;
        // Decisions are read in the order of the cases; a missing line stops the test, as nothing
        // after it could be matched up.
        ASSERT_TRUE(std::getline(decisions, line)) << "no reference decision for " << text;
        std::istringstream fields(line);
        int matched = 0;
        std::string host, port, pathHex;
        fields >> matched >> host >> port >> pathHex;
        // The order of the conditions matters: matched keeps an empty port away from stoull, and
        // the length check keeps out the 20-digit port, on which stoull would throw. "0080" passes
        // as 80; 0, 65536 and 70000 do not.
        const bool portInRange = matched && port.size() <= 10 && std::stoull(port) >= 1 && std::stoull(port) <= 65535;
        if (matched && portInRange && text.size() <= utility::max_url_length) {
            utility::Url url;
            ASSERT_NO_THROW(url = utility::parse_url(text)) << text;
            EXPECT_EQ(url.host, host) << text;
            EXPECT_EQ(url.port, std::stoul(port)) << text;
            // The script writes "-" for an empty path, because a blank field would be lost when
            // reading with >>.
            EXPECT_EQ(hex(url.path), pathHex == "-" ? "" : pathHex) << text;
        } else {
            try {
                // Reaching the next line means that the text was accepted. An exception not
                // derived from std::runtime_error leaves the test body and fails it as well.
                utility::parse_url(text);
                ADD_FAILURE() << "accepted: " << text;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "url malformed") << text;
            }
        }
    }
}

TEST(UpnpUtility, LocalAddressesComeFromTheInterfacesNotFromTheHostName)
{
    upnp::test::NetNamespace ns;
    // Both ends of the pair show up in the same namespace, so two interface addresses are expected
    // besides loopback.
    ns.addVethPair("10.77.0.1/24", "10.77.0.2/24");
    std::vector<asio::ip::address> addresses;
    {
        upnp::test::Inside inside(ns);
        addresses = utility::local_addresses();
    }
    std::vector<std::string> texts;
    for (const auto& a : addresses)
        texts.push_back(a.to_string());
    // Interface addresses first (in the kernel's order), loopback last.
    ASSERT_GE(texts.size(), 3u);
    // The kernel may list the two ends either way round, so both orders pass. The size check above
    // makes taking two elements valid.
    const std::vector<std::string> firstTwo(texts.begin(), texts.begin() + 2);
    EXPECT_TRUE((firstTwo == std::vector<std::string> {"10.77.0.1", "10.77.0.2"}
        || firstTwo == std::vector<std::string> {"10.77.0.2", "10.77.0.1"}))
        << texts[0] << " " << texts[1];
    EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end());
    EXPECT_TRUE(addresses.back().is_loopback());

    // The host name resolves to loopback only; the list holds the interface address all the same.
    char hostName[1024] = {};
    // The buffer is zeroed and its last byte withheld from the call, so the name is terminated
    // even if it was cut short.
    ASSERT_EQ(gethostname(hostName, sizeof(hostName) - 1), 0);
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    // A host name that does not resolve is no failure; there is just nothing to compare then.
    if (getaddrinfo(hostName, nullptr, &hints, &resolved) == 0) {
        for (const addrinfo* r = resolved; r != nullptr; r = r->ai_next)
            EXPECT_EQ(ntohl(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr) >> 24, 127u)
                << "the host name resolves to an interface address here";
        freeaddrinfo(resolved);
    }
}

TEST(UpnpUtility, InterfaceAddressPrefersAnInterfaceAndFailsWithLoopbackDown)
{
    upnp::test::NetNamespace withVeth;
    withVeth.addVethPair("10.77.0.1/24", "10.77.0.2/24");
    {
        upnp::test::Inside inside(withVeth);
        EXPECT_EQ(upnp::interface_address().rfind("10.77.0.", 0), 0u);
    }
    // With loopback down and no other interface the list must be empty, and interface_address has
    // to throw rather than return an empty text.
    upnp::test::NetNamespace loopbackDown(false);
    upnp::test::Inside inside(loopbackDown);
    EXPECT_TRUE(utility::local_addresses().empty());
    try {
        upnp::interface_address();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no interface address");
    }
}

} // namespace
