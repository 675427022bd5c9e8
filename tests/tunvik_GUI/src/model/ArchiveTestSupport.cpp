/*
 * Turns documents into archive text and converts text to and from compressed bytes for the project
 * archive tests. The compression helpers call zlib directly and throw std::runtime_error when a
 * call does not end as expected, so a broken stream stops a test instead of passing as short text.
 * The progress recorder stands apart from them: it keeps what it is told and can cancel the
 * running task by throwing.
 */
#include "ArchiveTestSupport.h"

#include "model/ProjectLoadSave.h"
#include "utils/TaskCancelledException.h"

#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

using namespace halvotoolbox;

namespace halvo::archivetest {

std::string archiveText(HalvoDocument& document)
{
    std::ostringstream text;
    const juce::ScopedLock sl(document.getLock());
    writeProjectArchive(document, text);
    return text.str();
}

std::string inflateZlib(const std::string& compressed)
{
    z_stream stream {};
    if (inflateInit2(&stream, 15) != Z_OK)
        throw std::runtime_error("inflateInit2");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string text;
    char chunk[65536];
    int status = Z_OK;
    // Each pass drains up to 64 KiB. Truncated input ends the loop too: once inflate can make no
    // progress it returns Z_BUF_ERROR, which the check after the loop turns into an exception.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("not a complete zlib stream");
    return text;
}

std::string deflateZlib(const std::string& text)
{
    uLongf size = compressBound(text.size());
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            text.size(), 9)
        != Z_OK)
        throw std::runtime_error("compress2");
    compressed.resize(size);
    return compressed;
}

std::string gzipText(const std::string& text)
{
    z_stream stream {};
    // Window bits 31 are 15 for the largest window plus 16, which asks zlib for a gzip wrapper
    // instead of a zlib one.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    std::string compressed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return compressed;
}

std::filesystem::path fixturePath(const std::string& name)
{
    return std::filesystem::path(HALVO_SOURCE_DIR) / "tests/tunvik_GUI/src/model/fixtures" / name;
}

std::string withoutArchiveVersion(std::string text)
{
    const std::string wrapper = "<boost_serialization signature=\"serialization::archive\" version=\"";
    const auto start = text.find(wrapper);
    // Text without the wrapper comes back unchanged.
    if (start == std::string::npos)
        return text;
    const auto valueStart = start + wrapper.size();
    const auto valueEnd = text.find('"', valueStart);
    return text.replace(valueStart, valueEnd - valueStart, "N");
}

void RecordingProgress::reportProgress(double fraction)
{
    // Recorded before the check, so the fraction that cancels is the last entry.
    fractions.push_back(fraction);
    if (fraction >= cancelAt)
        throw TaskCancelledException();
}

bool isRising(const std::vector<double>& fractions)
{
    // Equal neighbours pass, and so does an empty list.
    return std::is_sorted(fractions.begin(), fractions.end());
}

} // namespace halvo::archivetest
