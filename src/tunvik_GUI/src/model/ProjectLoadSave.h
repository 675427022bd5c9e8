#pragma once
// The steps of project load and save around the archive, for the document's own operations and
// for callers that work on streams (tests, tools).

#include "model/HalvoDocument.h"
#include "utils/IProgressCallback.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <ostream>

namespace halvo {

/**
 * The most archive text a project may hold: a bound that no real project reaches, so that
 * a small file cannot make a load inflate gigabytes. The largest realistic project, 32
 * channels with 20 measurements, holds about 113 MB of text at 48 kHz and twice that at
 * 96 kHz.
 */
inline constexpr std::uint64_t maxProjectTextBytes = 768ull << 20;

/**
 * Reads a project from stream into document. The form is told by the first five bytes: "<?xml"
 * is a plain XML archive, anything else a zlib stream (decompression stops where a zlib stream
 * of the stream's length must have ended). progress (may be null) gets min(1, bytes of archive
 * text read / totalBytes) after every 32 KiB block; totalBytes 0 means the stream's length. With
 * repair, fixUpAfterLoad runs after the read. Archive text beyond maxTextBytes (plain or
 * inflated) refuses the file. Results: ok, "Load error : Loading was cancelled",
 * "Load error : <reason>". The stream must be positioned at 0.
 */
juce::Result loadProjectStream(HalvoDocument& document, juce::InputStream& stream, IProgressCallback* progress,
    std::uint64_t totalBytes, bool repair, std::uint64_t maxTextBytes = maxProjectTextBytes);

/**
 * Writes the XML archive text of document (uncompressed) to stream, which the call sets to the
 * C locale and to throw on badbit. The caller holds the document's lock. Throws what the archive
 * or the stream's buffer throws.
 */
void writeProjectArchive(HalvoDocument& document, std::ostream& stream);

/** Bytes of the XML archive text of document (the caller holds the document's lock). */
std::uint64_t countProjectArchiveBytes(HalvoDocument& document);

} // namespace halvo
