#pragma once
// The XML writing archive of project files and of the remote time-correction request.

#include <boost/archive/xml_oarchive.hpp>

#include <cstddef>
#include <ostream>

namespace halvo {

/**
 * boost::archive::xml_oarchive (flags 0: the archive header is written) with two additions:
 * float blocks are encoded in bulk, byte for byte as the library's own save_binary would write
 * them, and the closing text is written by finish() rather than by the destructor, so that an
 * exception thrown by the stream (a cancelled save) reaches the caller instead of a destructor.
 *
 * Use: construct on a std::ostream whose exception mask includes badbit, write the named value,
 * call finish(), destroy. The destructor leaves the stream failed and writes nothing more,
 * whether or not finish() ran. Numbers are written in the C locale (imbue the stream).
 */
class ProjectOutputArchive : public boost::archive::xml_oarchive {
public:
    /** flags: the library's archive flags (no_header when the caller writes the header itself). */
    explicit ProjectOutputArchive(std::ostream& stream, unsigned int flags = 0);
    ~ProjectOutputArchive() override;

    /** Writes the wrapper's end tag and the final line feed, and flushes the stream. */
    void finish();

    /**
     * The count floats' bytes (IEEE 754 single, little-endian) as the archive's Base64 block: a line
     * feed, the standard alphabet with a line feed after every 76 characters, "=" padding. Nothing for 0.
     */
    void saveFloatBlock(const float* data, std::size_t count);
};

} // namespace halvo
