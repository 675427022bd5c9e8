#include "view/windows/HelpPage.h"

#include "utils/Utf8Text.h"
#include "utils/Utilities.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace halvo {
namespace {

// The page is scanned as UTF-8 bytes: every character the reader looks for is ASCII, and an
// ASCII byte never occurs inside a multi-byte sequence, so every cut falls between characters.

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered)
        c = lowerAscii(c);
    return lowered;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

/** The code point of a numeric reference's digits ("937", "x3A9"); 0 when they are not one. */
std::uint32_t referenceCode(std::string_view digits)
{
    const bool hex = !digits.empty() && (digits.front() == 'x' || digits.front() == 'X');
    if (hex)
        digits.remove_prefix(1);
    if (digits.empty())
        return 0;
    std::uint32_t code = 0; // at most 8 digits (the reference is at most 10 characters), so no overflow
    for (const char c : digits) {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')
            value = lowerAscii(c) - 'a' + 10;
        if (value < 0)
            return 0;
        code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(value);
    }
    // Surrogates are not characters of their own; they cannot stand in UTF-8.
    const bool character = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return character ? code : 0;
}

/** One pass, so that a decoded '&' never starts another reference ("&amp;lt;" is "&lt;"). */
std::string decodeEntities(std::string_view text)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> named {
        {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}}};
    constexpr std::size_t longestReference = 10; // "&#" + digits + ";"
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const auto rest = text.substr(i);
        bool decoded = false;
        for (const auto& [reference, character] : named)
            if (rest.substr(0, reference.size()) == reference) {
                out += character;
                i += reference.size();
                decoded = true;
                break;
            }
        if (decoded)
            continue;
        if (rest.substr(0, 2) == "&#") {
            // Only the next few characters are searched, so a page of "&#" stays linear.
            const auto end = rest.substr(0, longestReference + 1).find(';');
            if (end != std::string_view::npos)
                if (const auto code = referenceCode(rest.substr(2, end - 2)); code != 0) {
                    appendUtf8(out, static_cast<char32_t>(code));
                    i += end + 1;
                    continue;
                }
        }
        out += text[i++];
    }
    return out;
}

juce::String blockText(std::string_view raw)
{
    std::string spaced(trimmed(raw));
    for (auto& c : spaced)
        if (c == '\n' || c == '\t')
            c = ' ';
    const auto decoded = decodeEntities(trimmed(spaced));
    // Runs of blanks (also those of decoded non-breaking spaces) read as one.
    std::string collapsed;
    collapsed.reserve(decoded.size());
    for (const char c : decoded)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ')
            collapsed += c;
    return halvo::lenientUtf8ToString(collapsed);
}

std::vector<HelpBlock> parseUtf8(std::string_view html)
{
    std::vector<HelpBlock> blocks;
    std::string current;
    auto kind = HelpBlock::Kind::Paragraph;
    auto flush = [&] {
        auto text = blockText(current);
        if (text.isNotEmpty())
            blocks.push_back({kind, std::move(text)});
        current.clear();
        kind = HelpBlock::Kind::Paragraph;
    };
    const auto bodyStart = lowerAscii(html).find("<body");
    bool inBody = bodyStart == std::string::npos;
    std::size_t i = inBody ? 0 : bodyStart;
    while (i < html.size()) {
        const auto open = html.find('<', i);
        if (open == std::string_view::npos) {
            if (inBody)
                current += html.substr(i);
            break;
        }
        if (inBody)
            current += html.substr(i, open - i);
        const auto close = html.find('>', open);
        if (close == std::string_view::npos)
            break;
        const auto tag = trimmed(html.substr(open + 1, close - open - 1));
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !isSpace(tag[nameEnd]))
            ++nameEnd;
        const auto name = lowerAscii(tag.substr(0, nameEnd));
        if (name == "body") {
            inBody = true;
        } else if (name == "/body") {
            break;
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '0' && name[1] <= '9') {
            flush();
            kind = HelpBlock::Kind::Heading;
        } else if (name == "li") {
            flush();
            current = "\xe2\x80\xa2 ";
        } else if (name == "p" || name == "/p" || name == "br" || name == "br/" || name == "div" || name == "/div"
            || name.rfind("/h", 0) == 0) {
            flush();
        } else if (name == "img") {
            flush();
            const auto lowered = lowerAscii(tag);
            const auto src = lowered.find("src=\"");
            if (src != std::string::npos) {
                const auto value = tag.substr(src + 5);
                const auto path = value.substr(0, value.find('"'));
                if (!path.empty())
                    blocks.push_back({HelpBlock::Kind::Picture, halvo::lenientUtf8ToString(path)});
            }
        }
        i = close + 1;
    }
    flush();
    return blocks;
}

} // namespace

std::vector<HelpBlock> parseHelpPage(const juce::String& html)
{
    return parseUtf8(html.toStdString());
}

std::vector<HelpBlock> parseHelpPage(std::string_view bytes)
{
    return parseUtf8(decodeText(bytes).toStdString());
}

juce::File helpPictureFile(const juce::File& folder, const juce::String& src)
{
    // The same test as for archive entries: a page cannot point the view out of its folder, and
    // no odd name ("~user", "/x", "a//b") ever becomes a file object.
    if (folder == juce::File() || src.isEmpty() || zipEntryNameFault(src).isNotEmpty())
        return {};
    const auto file = folder.getChildFile(src);
    return file.isAChildOf(folder) ? file : juce::File();
}

} // namespace halvo
