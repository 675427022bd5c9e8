/*
 * Builds replies for the time-correction tests: records are serialised as XML behind a fixed
 * header, compressed as a zlib stream and turned into base-64 text.
 */
#include "TimeCorrTestSupport.h"

#include "utils/archive/ArchivePrimitives.h"

#include <locale>
#include <sstream>

namespace timecorrtest {

juce::MemoryBlock compress(const std::string& text)
{
    juce::MemoryBlock block;
    {
        // Leaving this scope destroys the compressor, then the memory stream, so the block has its
        // final size before it is returned.
        juce::MemoryOutputStream memory(block, false);
        juce::GZIPCompressorOutputStream zlib(memory, 9, 15);
        zlib.write(text.data(), text.size());
        zlib.flush();
    }
    return block;
}

juce::String encodeReply(const halvo::timecorr::OutputRecords& records)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.exceptions(std::ios::badbit);
    out << replyHeader;
    {
        halvo::ProjectOutputArchive archive(out, boost::archive::no_header);
        halvo::archive::field(archive, "Data", records);
        archive.finish();
    }
    return compress(out.str()).toBase64Encoding();
}

} // namespace timecorrtest
