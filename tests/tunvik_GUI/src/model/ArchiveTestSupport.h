#pragma once
// Helpers of the project archive tests: archive text of a document, zlib inflation with the
// plain zlib library, fixture paths and a recording progress callback.

#include "model/HalvoDocument.h"
#include "utils/IProgressCallback.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace halvo::archivetest {

/** The uncompressed archive text of the document. */
std::string archiveText(HalvoDocument& document);

/** Inflates a zlib stream (window bits 15) with zlib itself; throws std::runtime_error when it is not one. */
std::string inflateZlib(const std::string& compressed);

/** Deflates text into a zlib stream at level 9 with zlib itself. */
std::string deflateZlib(const std::string& text);

/** Compresses text in the gzip file format (RFC 1952) with zlib itself. */
std::string gzipText(const std::string& text);

/** tests/tunvik_GUI/src/model/fixtures/<name>. */
std::filesystem::path fixturePath(const std::string& name);

/** The text with the version attribute of the archive's wrapper element replaced by "N". */
std::string withoutArchiveVersion(std::string text);

/** Records every fraction; throws TaskCancelledException at the first one at or above cancelAt. */
class RecordingProgress : public IProgressCallback {
public:
    explicit RecordingProgress(double cancelAtFraction = 2.0) : cancelAt(cancelAtFraction) { }
    void reportProgress(double fraction) override;
    std::vector<double> fractions;

private:
    double cancelAt;
};

/** Whether the fractions never fall. */
bool isRising(const std::vector<double>& fractions);

} // namespace halvo::archivetest
