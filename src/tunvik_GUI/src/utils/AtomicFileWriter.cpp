#include "utils/AtomicFileWriter.h"

#include <filesystem>
#include <system_error>

namespace halvo {
namespace {

constexpr std::size_t fileBufferSize = 32768;

std::unique_ptr<juce::FileOutputStream> openTemporary(const juce::TemporaryFile& temp)
{
    auto stream = std::make_unique<juce::FileOutputStream>(temp.getFile(), fileBufferSize);
    if (stream->failedToOpen())
        return nullptr;
    return stream;
}

} // namespace

bool replaceFileAtomically(const juce::File& target, const std::function<bool(juce::FileOutputStream&)>& write)
{
    return replaceFileAtomicallyOwned(target, [&write](std::unique_ptr<juce::FileOutputStream> stream) {
        if (!write(*stream))
            return false;
        stream->flush(); // also syncs the file to disk
        return stream->getStatus().wasOk();
    });
}

bool replaceFileAtomicallyOwned(
    const juce::File& target, const std::function<bool(std::unique_ptr<juce::FileOutputStream>)>& write)
{
    if (!target.getParentDirectory().createDirectory())
        return false;
    const juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    auto stream = openTemporary(temp);
    if (stream == nullptr || !write(std::move(stream)))
        return false;
    // rename(2) replaces the old file in one step (juce::File::moveFileTo would delete it
    // first); the temporary file's destructor removes it when the rename did not happen.
    std::error_code error;
    std::filesystem::rename(
        temp.getFile().getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    return !error;
}

} // namespace halvo
