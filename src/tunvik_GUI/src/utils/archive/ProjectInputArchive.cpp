#include "utils/archive/ProjectInputArchive.h"

#include "utils/Log.h"
#include "utils/Utf8Text.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/impl/basic_xml_grammar.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/xml_archive_exception.hpp>

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo {

namespace {

using boost::archive::archive_exception;

/** 6-bit value of a Base64 character as the library reads it ('=' counts as 0); -1 not allowed. */
constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& v : table)
        v = -1;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/**
 * Passes characters through from another buffer one at a time, counting them, and stops
 * with an error after a limit. It holds no characters itself: what is put back goes back to
 * the buffer below, so swapping it out afterwards loses nothing.
 */
class LimitedReadBuffer final : public std::streambuf {
public:
    LimitedReadBuffer(std::streambuf& source_, std::uint64_t limit_) : source(source_), limit(limit_) { }
    bool exceeded() const { return overLimit; }

protected:
    int_type underflow() override
    {
        if (count >= limit) {
            overLimit = true;
            return traits_type::eof();
        }
        return source.sgetc();
    }
    int_type uflow() override
    {
        if (count >= limit) {
            overLimit = true;
            return traits_type::eof();
        }
        const int_type c = source.sbumpc();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++count;
        return c;
    }
    std::streamsize xsgetn(char* destination, std::streamsize n) override
    {
        std::streamsize got = 0;
        while (got < n) {
            const int_type c = uflow();
            if (traits_type::eq_int_type(c, traits_type::eof()))
                break;
            destination[got++] = traits_type::to_char_type(c);
        }
        return got;
    }
    int_type pbackfail(int_type c) override
    {
        const int_type back = traits_type::eq_int_type(c, traits_type::eof())
            ? source.sungetc()
            : source.sputbackc(traits_type::to_char_type(c));
        if (!traits_type::eq_int_type(back, traits_type::eof()) && count > 0)
            --count;
        return back;
    }

private:
    std::streambuf& source;
    std::uint64_t limit;
    std::uint64_t count = 0;
    bool overLimit = false;
};

// Sentinels for attributes a start tag did not carry.
constexpr int_least16_t noClassId = std::numeric_limits<int_least16_t>::min();
constexpr unsigned int noVersion = std::numeric_limits<unsigned int>::max();

} // namespace

ProjectInputArchive::ProjectInputArchive(std::istream& stream, std::function<std::uint64_t()> remainingBytes)
    // The library's end-tag check reads past the expected name when the file's name is longer;
    // checkEndTag does it instead.
    : boost::archive::xml_iarchive(stream, boost::archive::no_xml_tag_checking), remaining(std::move(remainingBytes))
{
    // The XML reader of the library does not refuse archives of a newer library version.
    if (get_library_version() > boost::archive::BOOST_ARCHIVE_VERSION())
        throw archive_exception(archive_exception::unsupported_version);
}

ProjectInputArchive::~ProjectInputArchive()
{
    // A failed stream makes the base destructor's reading of the end tag return at once; its
    // reading could otherwise throw out of a destructor.
    is.exceptions(std::ios::goodbit);
    is.setstate(std::ios::failbit);
}

void ProjectInputArchive::finish()
{
    try {
        gimpl->windup(is);
    } catch (const archive_exception&) {
        // Everything of value has been read; a damaged end is of no consequence.
    }
}

void ProjectInputArchive::checkText(const std::string& text, const char* name) const
{
    if (!isValidUtf8(text))
        throw std::runtime_error(std::string("the text of '") + name + "' is not valid UTF-8");
}

void ProjectInputArchive::addLoadMessage(const std::string& message)
{
    HALVO_LOG(log::Warning, "project load: " << message);
    loadMessages.push_back(message);
}

void ProjectInputArchive::checkCount(std::uint64_t count, std::uint64_t minBytesEach, const char* what) const
{
    if (!remaining || count == 0)
        return;
    const std::uint64_t left = remaining();
    // 64-bit arithmetic without overflow: count * minBytesEach > left.
    if (minBytesEach != 0 && count > left / minBytesEach)
        throw std::runtime_error(std::string(what) + " " + std::to_string(count)
            + " exceeds what is left of the file (at most " + std::to_string(left) + " bytes)");
}

void ProjectInputArchive::checkFloatBlock(std::uint64_t count) const
{
    // 4 bytes a float, 4 Base64 characters for every 3 bytes: 16/3 characters a float.
    if (!remaining || count == 0)
        return;
    const std::uint64_t left = remaining();
    if (count > left / 16 * 3 + (left % 16) * 3 / 16)
        throw std::runtime_error("float vector size " + std::to_string(count)
            + " exceeds what is left of the file (at most " + std::to_string(left) + " bytes)");
}

void ProjectInputArchive::readBoundedText(const char* name, const std::function<void()>& read)
{
    std::streambuf* const below = is.rdbuf();
    LimitedReadBuffer limited(*below, maxTextBytes);
    // The stream's state is kept as it is: rdbuf(buffer) would clear it.
    const std::ios::iostate state = is.rdstate();
    const std::ios::iostate mask = is.exceptions();
    is.exceptions(std::ios::goodbit);
    is.rdbuf(&limited);
    is.clear(state);
    is.exceptions(mask);
    struct Restore {
        std::istream& stream;
        std::streambuf* buffer;
        ~Restore()
        {
            const std::ios::iostate kept = stream.rdstate();
            const std::ios::iostate keptMask = stream.exceptions();
            stream.exceptions(std::ios::goodbit);
            stream.rdbuf(buffer);
            stream.clear(kept);
            stream.exceptions(keptMask);
        }
    } restore {is, below};
    try {
        read();
    } catch (...) {
        if (limited.exceeded())
            throw std::runtime_error(
                std::string("the text of '") + name + "' is longer than " + std::to_string(maxTextBytes) + " bytes");
        throw;
    }
    if (limited.exceeded())
        throw std::runtime_error(
            std::string("the text of '") + name + "' is longer than " + std::to_string(maxTextBytes) + " bytes");
}

void ProjectInputArchive::loadFloatBlock(float* destination, std::size_t count)
{
    static_assert(std::endian::native == std::endian::little, "the block holds little-endian floats");
    const std::uint64_t byteCount = static_cast<std::uint64_t>(count) * sizeof(float);
    if (byteCount == 0)
        return;
    if (is.fail())
        throw archive_exception(archive_exception::input_stream_error);

    std::streambuf& source = *is.rdbuf();
    auto* out = reinterpret_cast<unsigned char*>(destination);
    std::uint64_t needed = (byteCount * 8 + 5) / 6; // characters that hold the bytes' bits
    std::uint64_t produced = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::array<char, 65536> chunk;
    while (needed > 0) {
        // Never more characters than still needed: white space only lowers what a chunk yields,
        // so nothing past the block's data is consumed.
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(needed, chunk.size()));
        const std::streamsize got = source.sgetn(chunk.data(), want);
        if (got <= 0)
            throw archive_exception(archive_exception::input_stream_error, "the Base64 block ended early");
        for (std::streamsize i = 0; i < got; ++i) {
            const auto c = static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
            const int value = decodeTable[c];
            if (value < 0) {
                if (isSpace(c))
                    continue;
                throw boost::archive::iterators::dataflow_exception(
                    boost::archive::iterators::dataflow_exception::invalid_base64_character);
            }
            --needed;
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
            bitCount += 6;
            if (bitCount >= 8) {
                bitCount -= 8;
                if (produced < byteCount)
                    out[produced++] = static_cast<unsigned char>(bits >> bitCount);
                bits &= (1u << bitCount) - 1u;
            }
        }
    }
    // The rest of the block (fill characters, padding) up to the next white space.
    for (;;) {
        const auto c = source.sbumpc();
        if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
            is.setstate(std::ios::eofbit);
            break;
        }
        if (isSpace(c))
            break;
    }
}

ProjectInputArchive::PointerElement ProjectInputArchive::beginPointerElement(const char* name)
{
    // The grammar keeps the attribute values of earlier tags: clear what this tag must supply.
    gimpl->rv.class_id = noClassId;
    gimpl->rv.version = noVersion;
    load_start(name);
    const int_least16_t classId = gimpl->rv.class_id;
    if (classId == noClassId)
        throw archive_exception(archive_exception::input_stream_error, "pointer element without a class number");
    PointerElement element;
    if (classId < 0)
        return element; // the null pointer
    if (!pointerClassKnown) {
        pointerClassKnown = true;
        pointerClassVersion = gimpl->rv.version == noVersion ? 0 : gimpl->rv.version;
    }
    element.isNull = false;
    element.classVersion = pointerClassVersion;
    return element;
}

void ProjectInputArchive::endElement(const char* name)
{
    load_end(name);
    checkEndTag(name);
}

void ProjectInputArchive::checkEndTag(const char* name) const
{
    if (gimpl->rv.object_name != std::string_view(name))
        throw boost::archive::xml_archive_exception(
            boost::archive::xml_archive_exception::xml_archive_tag_mismatch, name);
}

} // namespace halvo
