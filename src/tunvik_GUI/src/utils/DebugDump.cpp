#include "utils/DebugDump.h"

#include "utils/ApplicationFolders.h"
#include "utils/AtomicFileWriter.h"
#include "utils/NumberText.h"

#include "dsptoolbox/primitives/htb_alloc.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <bit>
#include <limits>

using namespace halvotoolbox;

namespace {

juce::File dumpFile(const juce::String& name, const char* extension)
{
    return getApplicationDirectory(ApplicationDirectory::Wav).getChildFile(name).withFileExtension(extension);
}

constexpr int blockSamples = 2048;

} // namespace

void dumpSamplesToTextFile(const juce::String& name, const float* values, std::uint32_t count)
{
    halvo::replaceFileAtomically(dumpFile(name, "txt"), [values, count](juce::FileOutputStream& stream) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string line = halvo::numtext::formatGeneral(values[i], 6) + "\r\n";
            if (!stream.write(line.data(), line.size()))
                return false;
        }
        return true;
    });
}

void dumpVectorToTextFile(const juce::String& name, const halvotoolbox::Vector<float>& vector)
{
    dumpSamplesToTextFile(name, vector.data, vector.size > 0 ? static_cast<std::uint32_t>(vector.size) : 0u);
}

void writeWavToWavFolder(const juce::String& name, const float* samples, std::uint32_t count, std::uint32_t sampleRate)
{
    halvo::replaceFileAtomicallyOwned(
        dumpFile(name, "wav"), [samples, count, sampleRate](std::unique_ptr<juce::FileOutputStream> stream) {
            juce::WavAudioFormat format;
            auto* raw = stream.release();
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(raw, static_cast<double>(sampleRate), 1, 16, {}, 0));
            if (writer == nullptr) {
                delete raw; // not taken over by a writer that was not made
                return false;
            }
            for (std::uint32_t done = 0; done < count;) {
                const auto n = static_cast<int>(std::min<std::uint32_t>(count - done, 1u << 20));
                const float* channel = samples + done;
                if (!writer->writeFromFloatArrays(&channel, 1, n))
                    return false;
                done += static_cast<std::uint32_t>(n);
            }
            writer.reset(); // completes the header and flushes the file
            return true;
        });
}

bool readWavFromWavFolder(const juce::String& name, halvotoolbox::Vector<float>& vector)
{
    const juce::File file = dumpFile(name, "wav");
    if (!file.existsAsFile())
        return false;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->bitsPerSample < 8)
        return false;
    // The header's frame count must fit the vector and be backed by the file's bytes.
    const juce::int64 frames = reader->lengthInSamples;
    const juce::int64 frameBytes = static_cast<juce::int64>(reader->numChannels) * (reader->bitsPerSample / 8);
    if (frames < 0 || frames > std::numeric_limits<std::int32_t>::max() || frames * frameBytes > file.getSize())
        return false;
    const auto count = static_cast<std::int32_t>(frames);

    auto* block = static_cast<float*>(htb_alloc(static_cast<std::uint64_t>(count) * sizeof(float)));
    if (block == nullptr)
        return false;
    int ints[blockSamples];
    int* channels[] = {ints};
    for (std::int32_t start = 0; start < count; start += blockSamples) {
        const int n = std::min(blockSamples, count - start);
        if (!reader->read(channels, 1, start, n, false)) {
            htb_free(block);
            return false;
        }
        for (int i = 0; i < n; ++i)
            block[start + i]
                = reader->usesFloatingPointData ? std::bit_cast<float>(ints[i]) : static_cast<float>(ints[i] * 0x1p-31);
    }
    vector.setData(block, count);
    return true;
}
