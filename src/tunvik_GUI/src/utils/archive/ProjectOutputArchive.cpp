#include "utils/archive/ProjectOutputArchive.h"

#include <boost/archive/archive_exception.hpp>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace halvo {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int charsPerLine = 76;

/** Collects encoded text and hands it to the stream in large writes. */
class BlockWriter {
public:
    explicit BlockWriter(std::ostream& stream) : out(stream) { }
    void put(char c)
    {
        if (used == text.size())
            flush();
        text[used++] = c;
    }
    /** One Base64 character; a line feed goes first when the line is full. */
    void putEncoded(char c)
    {
        if (lineLength == charsPerLine) {
            put('\n');
            lineLength = 0;
        }
        put(c);
        ++lineLength;
    }
    void flush()
    {
        out.write(text.data(), static_cast<std::streamsize>(used));
        used = 0;
    }

private:
    std::ostream& out;
    std::array<char, 65536> text {};
    std::size_t used = 0;
    int lineLength = 0;
};

} // namespace

ProjectOutputArchive::ProjectOutputArchive(std::ostream& stream, unsigned int flags)
    : boost::archive::xml_oarchive(stream, flags)
{
}

ProjectOutputArchive::~ProjectOutputArchive()
{
    // The base destructors would write the end tag and a line feed and flush: finish() has done
    // that already (or the save failed), and a stream error there could only end the process.
    os.exceptions(std::ios::goodbit);
    os.setstate(std::ios::badbit);
}

void ProjectOutputArchive::finish()
{
    windup();
    os.put('\n');
    os.flush();
}

void ProjectOutputArchive::saveFloatBlock(const float* data, std::size_t count)
{
    static_assert(std::endian::native == std::endian::little, "the block holds little-endian floats");
    const std::size_t byteCount = count * sizeof(float);
    if (byteCount == 0)
        return;
    end_preamble();
    if (os.fail())
        throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);

    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    BlockWriter writer(os);
    writer.put('\n');
    std::size_t i = 0;
    for (; i + 3 <= byteCount; i += 3) {
        const std::uint32_t group
            = static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        writer.putEncoded(base64Alphabet[group >> 18]);
        writer.putEncoded(base64Alphabet[(group >> 12) & 63]);
        writer.putEncoded(base64Alphabet[(group >> 6) & 63]);
        writer.putEncoded(base64Alphabet[group & 63]);
    }
    // The last group is filled up with zero bits; "=" stands for each missing byte.
    const std::size_t tail = byteCount - i;
    if (tail == 1) {
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        writer.putEncoded(base64Alphabet[group >> 18]);
        writer.putEncoded(base64Alphabet[(group >> 12) & 63]);
        writer.put('=');
        writer.put('=');
    } else if (tail == 2) {
        const std::uint32_t group
            = static_cast<std::uint32_t>(bytes[i]) << 16 | static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        writer.putEncoded(base64Alphabet[group >> 18]);
        writer.putEncoded(base64Alphabet[(group >> 12) & 63]);
        writer.putEncoded(base64Alphabet[(group >> 6) & 63]);
        writer.put('=');
    }
    writer.flush();
    // The element's end tag goes on a new, indented line.
    indent_next = true;
}

} // namespace halvo
