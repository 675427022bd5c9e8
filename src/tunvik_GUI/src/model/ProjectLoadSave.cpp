#include "model/ProjectLoadSave.h"

#include "model/ArchiveRegistry.h"
#include "model/ProjectStreamBuffers.h"
#include "utils/AtomicFileWriter.h"
#include "utils/TaskCancelledException.h"
#include "utils/Utf8Text.h"
#include "utils/archive/ProjectInputArchive.h"
#include "utils/archive/ProjectOutputArchive.h"

#include <boost/archive/archive_exception.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace halvo {

namespace {

/** Deflate data cannot expand by more than this factor: a bound of what a zlib stream can yield. */
constexpr juce::int64 maxInflateRatio = 1032;
constexpr juce::int64 inflateSlack = 65536;
constexpr int compressionLevel = 9;
constexpr int zlibWindowBits = 0; // the compressor's default: zlib format, 32 KiB window

juce::Result fileNotFound(const juce::File& file)
{
    return juce::Result::fail("File not found : '" + file.getFullPathName() + "'");
}

/**
 * Why no new file can be made in folder (the system's words: permission denied, read-only
 * file system, no space left), found by making and removing a probe file; empty when one can.
 */
juce::String whyNoFileCanBeMadeIn(const juce::File& folder)
{
    std::string probe = folder.getChildFile(".halvo-probe-XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

/** The bound of the decompressed text of a zlib stream of compressedSize bytes (-1: unknown, no bound). */
juce::int64 inflatedLimit(juce::int64 compressedSize)
{
    if (compressedSize < 0)
        return -1;
    if (compressedSize > (std::numeric_limits<juce::int64>::max() - inflateSlack) / maxInflateRatio)
        return -1;
    return compressedSize * maxInflateRatio + inflateSlack;
}

/**
 * The archive text of a project, refused beyond a bound: reading past maxBytes throws,
 * naming the bound, when the source still has data (a source that ends there is fine).
 */
class BoundedTextStream : public juce::InputStream {
public:
    BoundedTextStream(juce::InputStream& s, std::uint64_t bound) : source(s), maxBytes(bound) { }

    /** The source's length, at most one byte past the bound: a reader that asks for that byte meets the refusal. */
    juce::int64 getTotalLength() override
    {
        const juce::int64 total = source.getTotalLength();
        const auto bound = static_cast<juce::int64>(
            std::min<std::uint64_t>(maxBytes, std::numeric_limits<juce::int64>::max() - 1) + 1);
        return total < 0 ? bound : std::min(total, bound);
    }
    bool isExhausted() override { return position >= maxBytes || source.isExhausted(); }
    juce::int64 getPosition() override { return static_cast<juce::int64>(position); }
    bool setPosition(juce::int64) override { return false; }

    int read(void* destination, int maxBytesToRead) override
    {
        if (maxBytesToRead <= 0)
            return 0;
        if (position >= maxBytes) {
            char probe = 0;
            if (source.read(&probe, 1) > 0)
                throw std::length_error("the project's text is larger than " + std::to_string(maxBytes >> 20) + " MiB ("
                    + std::to_string(maxBytes) + " bytes), more than any project holds");
            return 0;
        }
        const auto n = static_cast<int>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(maxBytesToRead), maxBytes - position));
        const int got = source.read(destination, n);
        if (got > 0)
            position += static_cast<std::uint64_t>(got);
        return got;
    }

private:
    juce::InputStream& source;
    const std::uint64_t maxBytes;
    std::uint64_t position = 0;
};

/** The system's text of some error number (what the archive library appends to a failed parse). */
bool isSystemErrorText(const std::string& text)
{
    for (int code = 0; code < 256; ++code)
        if (text == std::error_code(code, std::generic_category()).message())
            return true;
    return false;
}

/**
 * The archive's "input stream error" with the real cause. The library appends the system's
 * text of whatever error number was set when its XML parse failed ("Success" after a read
 * that did not fail); that is replaced by what happened to the text, or left off. A detail of
 * our own (the element that failed) stays.
 */
[[noreturn]] void rethrowWithTheCause(
    const boost::archive::archive_exception& e, std::uint64_t textBytes, bool textEnded)
{
    const std::string prefix = "input stream error";
    const std::string what = e.what();
    if (e.code != boost::archive::archive_exception::input_stream_error || what.rfind(prefix + "-", 0) != 0
        || !isSystemErrorText(what.substr(prefix.size() + 1)))
        throw;
    if (textBytes == 0)
        throw std::runtime_error(prefix + "-the file holds no project text (it is empty, damaged or not a project)");
    if (textEnded)
        throw std::runtime_error(prefix + "-the project's text ends early");
    throw std::runtime_error(prefix);
}

/** The first exception thrown below the archive's input stream, which itself only marks the stream bad. */
class FailureLatch {
public:
    void record()
    {
        if (!first)
            first = std::current_exception();
    }
    void rethrowIfFailed() const
    {
        if (first)
            std::rethrow_exception(first);
    }

private:
    std::exception_ptr first;
};

/** Passes reads through and records what the source throws (a text beyond its bound). */
class LatchingInputStream : public juce::InputStream {
public:
    LatchingInputStream(juce::InputStream& s, FailureLatch& l) : source(s), latch(l) { }
    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return source.isExhausted(); }
    juce::int64 getPosition() override { return source.getPosition(); }
    bool setPosition(juce::int64 position) override { return source.setPosition(position); }
    int read(void* destination, int maxBytesToRead) override
    {
        try {
            return source.read(destination, maxBytesToRead);
        } catch (...) {
            latch.record();
            throw;
        }
    }

private:
    juce::InputStream& source;
    FailureLatch& latch;
};

/** Passes progress through and records what the callback throws (a cancellation). */
class LatchingProgress : public IProgressCallback {
public:
    LatchingProgress(IProgressCallback* t, FailureLatch& l) : target(t), latch(l) { }
    void reportProgress(double fraction) override
    {
        try {
            target->reportProgress(fraction);
        } catch (...) {
            latch.record();
            throw;
        }
    }

private:
    IProgressCallback* target;
    FailureLatch& latch;
};

void prepareStream(std::ios& stream)
{
    stream.imbue(std::locale::classic());
    // A stream swallows an exception of its buffer unless asked to pass it on: a cancellation
    // from the progress callback must reach the operation.
    stream.exceptions(std::ios::badbit);
}

juce::Result loadFromFile(HalvoDocument& document, const juce::File& file, IProgressCallback* progress, bool repair)
{
    if (file.isDirectory())
        return fileNotFound(file);
    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return fileNotFound(file);
    return loadProjectStream(
        document, stream, progress, static_cast<std::uint64_t>(std::max<juce::int64>(file.getSize(), 0)), repair);
}

juce::Result saveToFile(HalvoDocument& document, const juce::File& target, IProgressCallback* progress)
{
    // The document must not change between the two passes (or while it is written).
    const juce::ScopedLock sl(document.getLock());
    if (!target.getParentDirectory().isDirectory())
        return fileNotFound(target);

    bool opened = false;
    bool written = false;
    juce::String writeError;
    try {
        const bool replaced = replaceFileAtomically(target, [&](juce::FileOutputStream& file) {
            opened = true;
            bool blocksWritten = false;
            {
                juce::GZIPCompressorOutputStream zlib(file, compressionLevel, zlibWindowBits);
                const std::uint64_t total = progress != nullptr ? countProjectArchiveBytes(document) : 0;
                OutputStreamBufferWithCallback buffer(&zlib, progress, total);
                {
                    std::ostream text(&buffer);
                    writeProjectArchive(document, text);
                }
                blocksWritten = !buffer.hasFailed();
            } // the compressor completes the zlib stream here
            file.flush();
            if (!blocksWritten || !file.getStatus().wasOk()) {
                writeError = file.getStatus().failed() ? file.getStatus().getErrorMessage()
                                                       : juce::String("compression failed");
                return false;
            }
            written = true;
            return true;
        });
        if (!opened) {
            // The folder exists (checked above): say why it takes no file instead of "not found".
            const juce::File folder = resolveSaveTarget(target).getParentDirectory();
            const juce::String why = whyNoFileCanBeMadeIn(folder);
            if (why.isEmpty())
                return fileNotFound(target);
            return juce::Result::fail(
                "Save error : no file can be written in '" + folder.getFullPathName() + "' (" + why + ")");
        }
        if (!written)
            return juce::Result::fail("Save error : writing the project failed (" + writeError + ")");
        if (!replaced)
            return juce::Result::fail(
                "Save error : the saved project could not replace '" + target.getFullPathName() + "'");
    } catch (const TaskCancelledException&) {
        return juce::Result::fail("Save error : Saving was cancelled");
    } catch (const std::exception& e) {
        return juce::Result::fail("Save error : " + halvo::lenientUtf8ToString(e.what()));
    }
    document.setModified(false);
    return juce::Result::ok();
}

} // namespace

juce::Result loadProjectStream(HalvoDocument& document, juce::InputStream& stream, IProgressCallback* progress,
    std::uint64_t totalBytes, bool repair, std::uint64_t maxTextBytes)
{
    FailureLatch latch;
    try {
        try {
            char head[5] = {};
            stream.read(head, sizeof head);
            stream.setPosition(0);

            std::unique_ptr<juce::InputStream> inflater;
            juce::InputStream* source = &stream;
            if (std::memcmp(head, "<?xml", sizeof head) != 0) {
                // The bound is given as the uncompressed length: the buffer reads no further than a
                // stream's length, and the archive's size checks measure against it.
                inflater = std::make_unique<juce::GZIPDecompressorInputStream>(&stream, false,
                    juce::GZIPDecompressorInputStream::zlibFormat, inflatedLimit(stream.getTotalLength()));
                source = inflater.get();
            }
            BoundedTextStream bounded(*source, maxTextBytes);
            LatchingInputStream text(bounded, latch);
            LatchingProgress reporter(progress, latch);
            InputStreamBufferWithCallback buffer(&text, progress != nullptr ? &reporter : nullptr, totalBytes);
            std::istream archiveStream(&buffer);
            // No exception mask here: the archive's own stream helpers sync the stream while a
            // failure of its constructor unwinds, and a masked bad stream would throw from there
            // (ending the program). A failure below the stream marks it bad, the archive fails
            // at its next read, and the latch names the cause.
            archiveStream.imbue(std::locale::classic());
            try {
                ProjectInputArchive archive(archiveStream, [&buffer] { return buffer.remainingBytes(); });
                archive >> boost::serialization::make_nvp("Document", document);
                if (repair)
                    document.fixUpAfterLoad();
                archive.finish();
            } catch (const boost::archive::archive_exception& e) {
                latch.rethrowIfFailed();
                // The parse ran out of text when the stream met its end; it failed on the text otherwise.
                rethrowWithTheCause(e, static_cast<std::uint64_t>(bounded.getPosition()), archiveStream.eof());
            }
            latch.rethrowIfFailed();
        } catch (...) {
            latch.rethrowIfFailed();
            throw;
        }
    } catch (const TaskCancelledException&) {
        return juce::Result::fail("Load error : Loading was cancelled");
    } catch (const std::exception& e) {
        return juce::Result::fail("Load error : " + halvo::lenientUtf8ToString(e.what()));
    }
    return juce::Result::ok();
}

void writeProjectArchive(HalvoDocument& document, std::ostream& stream)
{
    prepareStream(stream);
    ProjectOutputArchive archive(stream);
    archive << boost::serialization::make_nvp("Document", document);
    archive.finish();
}

std::uint64_t countProjectArchiveBytes(HalvoDocument& document)
{
    std::uint64_t count = 0;
    {
        SizeofOutputStreamBuffer counter(count);
        std::ostream text(&counter);
        writeProjectArchive(document, text);
    }
    return count;
}

juce::Result HalvoDocument::loadWithProgress(const juce::File& file, IProgressCallback* progress)
{
    return loadFromFile(*this, file, progress, true);
}

juce::Result HalvoDocument::loadDocument(const juce::File& file)
{
    return loadFromFile(*this, file, nullptr, false);
}

juce::Result HalvoDocument::saveWithProgress(const juce::File& file, IProgressCallback* progress)
{
    return saveToFile(*this, file, progress);
}

juce::Result HalvoDocument::saveDocument(const juce::File& file)
{
    return saveToFile(*this, file, nullptr);
}

} // namespace halvo
