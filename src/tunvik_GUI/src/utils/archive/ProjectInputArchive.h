#pragma once
// The XML reading archive of project files and of the remote time-correction reply.

#include <boost/archive/xml_iarchive.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace halvo {

/**
 * boost::archive::xml_iarchive (flags 0: the header is read and checked in the constructor)
 * made fit for files from outside:
 * - sizes and counts read from the data are checked against an upper bound of the bytes the
 *   stream can still deliver before anything is allocated for them (checkCount, checkBlock);
 * - float blocks are decoded in bulk, accepting exactly what the library's load_binary accepts;
 * - elements written through pointers are opened by the caller (beginPointerElement), which makes
 *   a new object for each: a file cannot make two pointers share an object or point one at an
 *   object of another class;
 * - end-tag names are compared by checkEndTag (the library's comparison reads past the expected
 *   name when the file's name is longer);
 * - the closing element is read by finish(), which ignores a missing or malformed one; an
 *   exception thrown by the stream (a cancelled load) reaches the caller, never a destructor.
 *
 * Use: construct on a std::istream whose exception mask includes badbit, read the named value,
 * call finish(), destroy. The destructor leaves the stream failed. Numbers are read in the C
 * locale (imbue the stream).
 */
class ProjectInputArchive : public boost::archive::xml_iarchive {
public:
    /**
     * remainingBytes: an upper bound of what the stream can still deliver, consulted by the
     * checks; empty when there is no bound (the checks then pass).
     */
    explicit ProjectInputArchive(std::istream& stream, std::function<std::uint64_t()> remainingBytes = {});
    ~ProjectInputArchive() override;

    /** Reads the wrapper's end tag; a missing or malformed one is ignored. */
    void finish();

    /**
     * Throws std::runtime_error naming the element when text is not valid UTF-8 (RFC 3629: no
     * overlong forms, surrogates, code points above U+10FFFF or NUL characters). The framework's
     * strings assume valid UTF-8; every text read is checked before it becomes one.
     */
    void checkText(const std::string& text, const char* name) const;

    /**
     * Records that a value was changed on load so that the rest of the program can use it
     * (and logs it as a warning). The messages go to the loaded document.
     */
    void addLoadMessage(const std::string& message);
    /** The messages recorded so far, in order. */
    const std::vector<std::string>& getLoadMessages() const { return loadMessages; }

    /**
     * The most bytes one text element may take in the file, its tags included. The stream's
     * own cap bounds the whole file, not one field: without this a single title could fill
     * the whole inflated stream.
     */
    static constexpr std::uint64_t maxTextBytes = std::uint64_t {4} << 20;

    /**
     * Runs read (which reads one text element) with the stream limited to maxTextBytes; throws
     * std::runtime_error naming the element once read takes more.
     */
    void readBoundedText(const char* name, const std::function<void()>& read);

    /** Text elements "<item>…</item>" are at least this long. */
    static constexpr std::uint64_t minItemBytes = 13;

    /**
     * Throws std::runtime_error naming what, count and the bytes left when count elements of at
     * least minBytesEach bytes each cannot fit in what the stream can still deliver.
     */
    void checkCount(std::uint64_t count, std::uint64_t minBytesEach, const char* what) const;

    /** Throws like checkCount when the Base64 text of count floats cannot fit in what is left. */
    void checkFloatBlock(std::uint64_t count) const;

    /**
     * Decodes count floats from the Base64 block that follows: exactly the characters they need,
     * white space between them skipped, then the rest of the block up to the next white space.
     * Throws the library's exceptions for a character outside the alphabet or an early end.
     */
    void loadFloatBlock(float* destination, std::size_t count);

    /** What the start tag of an element written through a pointer says. */
    struct PointerElement {
        bool isNull = true;
        /** The class version given with the first pointer of the archive (0 without one). */
        unsigned int classVersion = 0;
    };

    /**
     * Reads the start tag of an element written through a pointer (for the one class of the
     * archive that is written so). A negative class number is the null pointer. The caller then
     * reads the members of a new object (none for null) and calls endElement.
     */
    PointerElement beginPointerElement(const char* name);
    /** Reads the end tag of an element opened with beginPointerElement and checks its name. */
    void endElement(const char* name);

    /**
     * Throws the archive's tag mismatch when the end tag read last is not name. Called after
     * every named element below the root (the library's own check is off, see the constructor).
     */
    void checkEndTag(const char* name) const;

private:
    std::function<std::uint64_t()> remaining;
    std::vector<std::string> loadMessages;
    bool pointerClassKnown = false;
    unsigned int pointerClassVersion = 0;
};

} // namespace halvo
