/*
 * Walks a filter XML text and hands its values to a callback as it goes, instead of collecting
 * them first. parse copies the text, bounds its nesting and lets a Reader build a rapidxml tree
 * inside that copy; the Reader then descends from the root to the live element, its channels and
 * their coefficient sets, checking a set completely before reporting it. A problem on the way is
 * thrown as Failure and becomes the return code in parse, so a callback may already hold earlier
 * channels when a later one fails. readFloatList and readDecimal convert the numbers and also work
 * on their own.
 */
#include "halvoio_api/parser/FiirParser.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::parser::FIIR {
namespace {

using Node = rapidxml::xml_node<char>;

/** Separators of the number lists: the writer's brackets and blanks. */
constexpr const char* kListSeparators = "[] ";

/** Thrown inside the reader to end it with a code. */
struct Failure {
    // An EResult value; parse returns it unchanged.
    int code;
};

bool isSpace(char c)
{
    // Spelled out rather than left to std::isspace, whose answer depends on the process's locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/** Index of the first occurrence of token at or after from, or length when there is none. */
std::size_t skipPast(const char* text, std::size_t length, std::size_t from, std::string_view token)
{
    const std::string_view view(text, length);
    const auto at = view.find(token, from);
    // The result lies behind the token, so the walk resumes after it: "-->" found at 10 gives 13.
    // An unclosed comment or section gives length, which ends the walk.
    return at == std::string_view::npos ? length : at + token.size();
}

/**
 * Deepest element nesting of the text, found by walking its markup the way the XML parser
 * does (comments, CDATA, processing instructions and the document type are skipped; quoted
 * attribute values are skipped inside a start tag, so a "/>" in a value closes nothing), so
 * that the parser's recursion can be bounded before it starts: true when it exceeds limit.
 */
bool nestsDeeperThan(const char* text, std::size_t length, int limit)
{
    // Counts the elements open at position i. With limit 2, "<a><b/><c>" reaches 2 and passes,
    // since "<b/>" never counts as open, while "<a><b><c>" reaches 3 and returns true.
    int depth = 0;
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view rest(text + i, length - i);
        if (rest.starts_with("<!--")) {
            i = skipPast(text, length, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(text, length, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(text, length, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // Document type: up to the '>' outside brackets.
            int brackets = 0;
            // An internal subset holds '>' of its own, as in "<!DOCTYPE a [<!ELEMENT b ANY>]>";
            // only the '>' met with no bracket open ends the declaration.
            for (i += 2; i < length && (text[i] != '>' || brackets > 0); ++i)
                brackets += text[i] == '[' ? 1 : (text[i] == ']' ? -1 : 0);
            ++i;
        } else if (rest.starts_with("</")) {
            // Held at 0 so that stray end tags cannot build up a negative depth that would hide
            // real nesting later in the text.
            depth = std::max(depth - 1, 0);
            i = skipPast(text, length, i + 2, ">");
        } else {
            // Start tag: up to its '>' outside quotes; "/>" closes it at once.
            bool selfClosing = false;
            for (++i; i < length && text[i] != '>'; ++i) {
                if (text[i] == '"' || text[i] == '\'') {
                    const char quote = text[i];
                    for (++i; i < length && text[i] != quote; ++i) { }
                } else {
                    // Ends up true only when '/' is the last character before '>'; any later
                    // unquoted character, even a blank, resets it.
                    selfClosing = text[i] == '/';
                }
            }
            ++i;
            if (!selfClosing && ++depth > limit)
                return true;
        }
    }
    return false;
}

const char* attributeText(const Node& node, const char* name)
{
    // The name is matched case-sensitively; the 0 lets rapidxml measure its length. The returned
    // text lies in the parsed buffer and lives no longer than that.
    const auto* attribute = node.first_attribute(name, 0, true);
    return attribute != nullptr ? attribute->value() : nullptr;
}

/** The C library's integer conversion of an attribute (leading digits, 0 without), clamped to 32 bits. */
std::int32_t integerAttribute(const Node& node, const char* name, std::int32_t absent)
{
    const char* text = attributeText(node, name);
    if (text == nullptr)
        return absent;
    // A present attribute without digits gives 0, not absent: Subwoofer="" reads as 0, a missing
    // one as -1. "12abc" gives 12 and "99999999999" is clamped to 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

float decimalAttribute(const Node& node, const char* name)
{
    const char* text = attributeText(node, name);
    return text != nullptr ? static_cast<float>(readDecimal(text)) : 0.0f;
}

/**
 * A count attribute ("NbrOfTaps", "NbrOfSections"): absent is 0; present it must start
 * with an integer between 0 and maxCount, else the set cannot be held (kNoMemory).
 */
std::size_t countAttribute(const Node& node, const char* name, std::int64_t maxCount)
{
    const char* text = attributeText(node, name);
    if (text == nullptr)
        return 0;
    // std::from_chars accepts neither leading white space nor '+', so both are stepped over first:
    // " +8" reads as 8.
    while (isSpace(*text))
        ++text;
    if (*text == '+')
        ++text;
    std::int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, error] = std::from_chars(text, end, value);
    // Text behind the digits is ignored, so "12abc" counts as 12. A number too large for 64 bits
    // arrives here as an error and is refused like one above maxCount.
    if (ptr == text || error != std::errc() || value < 0 || value > maxCount)
        throw Failure {kNoMemory};
    return static_cast<std::size_t>(value);
}

/** Next sibling that is an element, whatever its name. */
const Node* nextElement(const Node* node)
{
    // Character data between elements is a sibling node too, hence the check of the type.
    for (node = node->next_sibling(); node != nullptr; node = node->next_sibling())
        if (node->type() == rapidxml::node_element)
            return node;
    return nullptr;
}

bool startsWithNoCase(const char* text, const char* prefix)
{
    // The end of text is tested before comparing, so a text shorter than prefix is never read past
    // its terminator. The casts keep bytes above 127 from reaching std::tolower as negative
    // values, which is undefined.
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0'
            || std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

void growTo(std::vector<float>& buffer, std::size_t count)
{
    // Keeps a larger buffer from an earlier set, so size() may exceed the current count; callers
    // must carry the count themselves.
    if (buffer.size() >= count)
        return;
    try {
        buffer.resize(count);
    } catch (const std::bad_alloc&) {
        throw Failure {kNoMemory};
    } catch (const std::length_error&) {
        throw Failure {kNoMemory};
    }
}

/** Reads a number list; a value that is not finite fails the set (kTooFewTaps). */
std::uint32_t readFiniteList(const char* text, std::size_t capacity, float* destination)
{
    const auto count = readFloatList(text, kListSeparators, static_cast<std::uint32_t>(capacity), destination);
    // "inf" and "nan" are valid input for the number conversion, and "1e400" overflows to
    // infinity, so such values have to be caught here, before they reach a filter.
    if (!std::all_of(destination, destination + count, [](float v) { return std::isfinite(v); }))
        throw Failure {kTooFewTaps};
    return count;
}

class Reader {
public:
    // The callback is asked for its parts once, before the text is looked at, and the answer holds
    // for the whole call. Without a callback all parts are chosen, which makes the call a pure
    // check of the file.
    explicit Reader(IFIIRCallback* callback)
        : callback(callback),
          parts(callback != nullptr ? callback->getRequestedParts() : kHeaderPart | kChannelPart | kCoefficientPart)
    {
    }

    void read(char* text, const char* rootName)
    {
        rapidxml::xml_document<char> document;
        try {
            // Parses in place: names and values in the tree point into text, which therefore has
            // to outlive document and every report made from it.
            document.parse<rapidxml::parse_validate_closing_tags>(text);
        } catch (const rapidxml::parse_error&) {
            throw Failure {kMalformed};
        }
        const Node* root = document.first_node(rootName, 0, true);
        if (root == nullptr)
            throw Failure {kNoRoot};
        const Node* live = root->first_node(kLiveElement, 0, true);
        if (live == nullptr)
            throw Failure {kNoLive};
        // Only passed on to the callback; the channels actually read are the elements found below,
        // whatever this number says.
        const auto channelCount = static_cast<std::uint32_t>(integerAttribute(*live, "ChannelCount", 0));
        if ((parts & kHeaderPart) != 0) {
            const bool accepted = callback == nullptr
                || callback->onHeader(attributeText(*live, "ProjectName"), attributeText(*live, "Technology"),
                    channelCount, attributeText(*live, "CreationDate"), attributeText(*live, "Creator"),
                    attributeText(*live, "CreatorVersion"), attributeText(*live, "FileName"),
                    attributeText(*live, "NumberRepresentation"), attributeText(*live, "tsexp"));
            if (!accepted)
                throw Failure {kRefused};
        }
        const Node* channel = live->first_node("Channel", 0, true);
        if (channel == nullptr)
            throw Failure {kNoChannel};
        // Only the first channel is looked up by name; each element after it is taken as a channel
        // too and advances index.
        for (std::uint32_t index = 0; channel != nullptr; channel = nextElement(channel), ++index)
            readChannel(*channel, index);
    }

private:
    // Reports the channel before its coefficient sets, so a callback can prepare for them. Sets of
    // a callback that did not ask for coefficients are not even checked, and their errors stay
    // unreported.
    void readChannel(const Node& channel, std::uint32_t index)
    {
        if ((parts & kChannelPart) != 0) {
            const bool accepted = callback == nullptr
                || callback->onChannel(index, attributeText(channel, "Name"), integerAttribute(channel, "Number", 0),
                    decimalAttribute(channel, "GaindB"), decimalAttribute(channel, "Delayms"),
                    decimalAttribute(channel, "MaxFilterGaindB"), integerAttribute(channel, "Subwoofer", -1),
                    decimalAttribute(channel, "xoverFreq"));
            if (!accepted)
                throw Failure {kRefused};
        }
        if ((parts & kCoefficientPart) == 0)
            return;
        for (const Node* set = channel.first_node("Coefficients", 0, true); set != nullptr; set = nextElement(set))
            readCoefficients(*set, index);
    }

    void readCoefficients(const Node& set, std::uint32_t channel)
    {
        const char* topology = attributeText(set, "Topology");
        bool fiir = false;
        // Only the beginning counts, in either case: "fiir-2" is accepted as FIIR. The two names
        // differ in their third letter, so neither can be mistaken for the other.
        if (topology != nullptr && startsWithNoCase(topology, "FIIR"))
            fiir = true;
        else if (topology == nullptr || !startsWithNoCase(topology, "FIR"))
            throw Failure {kBadTopology};
        // A negative "Fs" becomes 0, the same as an absent one, instead of wrapping to a huge
        // unsigned rate.
        const auto fs = static_cast<std::uint32_t>(std::max(integerAttribute(set, "Fs", 0), 0));
        const bool minPhase = integerAttribute(set, "MinPhase", 0) != 0;

        const Node* fir = set.first_node("FIR", 0, true);
        if (fir == nullptr)
            throw Failure {kNoFir};
        const std::size_t tapCount = countAttribute(*fir, "NbrOfTaps", kMaxTaps);
        const Node* tapsNode = fir->first_node("taps", 0, true);
        if (tapsNode == nullptr)
            throw Failure {kNoFir};
        growTo(taps, tapCount);
        // Reading stops at tapCount, so surplus numbers are ignored: with "NbrOfTaps" 3, "[1 2 3
        // 4]" yields 1, 2, 3 while "[1 2]" fails. A count of 0 passes, but the "taps" element must
        // still exist.
        if (readFiniteList(tapsNode->value(), tapCount, taps.data()) < tapCount)
            throw Failure {kTooFewTaps};

        std::size_t sectionCount = 0;
        if (fiir) {
            const Node* iir = set.first_node("IIR", 0, true);
            if (iir == nullptr)
                throw Failure {kNoIir};
            sectionCount = countAttribute(*iir, "NbrOfSections", kMaxSections);
            growTo(sections, sectionCount * 4);
            std::size_t read = 0;
            for (const Node* section = iir->first_node("section", 0, true); section != nullptr;
                 section = nextElement(section), ++read) {
                // Tested before the values are stored: the buffer was grown for sectionCount
                // sections only, and one more would be written behind it.
                if (read >= sectionCount)
                    throw Failure {kSectionMismatch};
                // Section number read starts at float read * 4, so the third one fills 8 to 11. A
                // value that is not finite ends with kTooFewTaps from readFiniteList, not with
                // kSectionMismatch.
                if (readFiniteList(section->value(), 4, sections.data() + read * 4) < 4)
                    throw Failure {kSectionMismatch};
            }
            if (read != sectionCount)
                throw Failure {kSectionMismatch};
        }

        const char* extraText = nullptr;
        if (const Node* extra = set.first_node("Extra", 0, true); extra != nullptr) {
            // Clearing first removes the previous set's text and supplies the terminator, since at
            // most 1023 of the 1024 bytes are copied.
            extraBuffer.fill('\0');
            std::memcpy(extraBuffer.data(), extra->value(), std::min(extra->value_size(), extraBuffer.size() - 1));
            extraText = extraBuffer.data();
        }

        // The counts are those of this set, not the buffer sizes, which may stem from a larger
        // earlier set. For the same reason a FIR set passes null instead of the leftover sections.
        if ((callback != nullptr
                && !callback->onCoefficients(channel, fs, minPhase, taps.data(), static_cast<std::uint32_t>(tapCount),
                    fiir ? sections.data() : nullptr, static_cast<std::uint32_t>(sectionCount), extraText)))
            throw Failure {kRefused};
    }

    IFIIRCallback* callback;
    std::uint32_t parts;
    // Reused by every coefficient set of the call: they grow, never shrink.
    std::vector<float> taps;
    std::vector<float> sections;
    std::array<char, kExtraBufferSize> extraBuffer {};
};

} // namespace

namespace {

/** readDecimal on the characters begin..end (no terminator needed). */
double readDecimalRange(const char* begin, const char* end)
{
    while (begin != end && isSpace(*begin))
        ++begin;
    // std::from_chars takes '-' but no '+'. The sign is dropped only when no second one follows,
    // so "+1.5" gives 1.5 while "+-1.5" stays unreadable and gives 0.
    if (end - begin >= 2 && begin[0] == '+' && begin[1] != '-' && begin[1] != '+')
        ++begin;
    double value = 0.0;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (ptr == begin)
        return 0.0;
    if (error == std::errc::result_out_of_range) {
        // As the C library: +-HUGE_VAL for an overflow, the nearest tiny value for an underflow.
        return std::strtod(std::string(begin, ptr).c_str(), nullptr);
    }
    return value;
}

} // namespace

double readDecimal(const char* text)
{
    return readDecimalRange(text, text + std::strlen(text));
}

std::uint32_t readFloatList(const char* text, const char* separators, std::uint32_t capacity, float* destination)
{
    std::uint32_t count = 0;
    const char* p = text;
    while (count < capacity) {
        // Skips any run of separators, so "[1  2]" has two tokens. A length of 0 after this means
        // the terminator was reached.
        p += std::strspn(p, separators);
        const std::size_t length = std::strcspn(p, separators);
        if (length == 0)
            break;
        // A token that is no number still takes a place, as 0: "[1 abc 2]" stores 1, 0, 2 and
        // returns 3.
        destination[count++] = static_cast<float>(readDecimalRange(p, p + length));
        p += length;
    }
    return count;
}

int parse(const char* text, IFIIRCallback* callback, const char* rootName)
{
    // With the largest possible length, only the terminator ends the text.
    return parse(text, std::numeric_limits<std::size_t>::max(), callback, rootName);
}

int parse(const char* text, std::size_t length, IFIIRCallback* callback, const char* rootName)
{
    if (text == nullptr || rootName == nullptr)
        return kMalformed;
    try {
        Reader reader(callback);
        // The XML parser works in place and needs a terminator: a private, terminated copy.
        const std::size_t size = ::strnlen(text, length);
        std::vector<char> copy(text, text + size);
        copy.push_back('\0');
        // Must come before reader.read: rapidxml recurses once per nested element, and an
        // exhausted stack could not be caught and turned into a code.
        if (nestsDeeperThan(copy.data(), size, kMaxDepth))
            return kMalformed;
        reader.read(copy.data(), rootName);
        return kOk;
    } catch (const Failure& failure) {
        // Only Failure is turned into a code; an exception thrown by the callback itself passes
        // through to the caller.
        return failure.code;
    }
}

} // namespace halvo::parser::FIIR
