/*
 * Writes and reads diagnostic data in the dump folder, with one helper composing each path. The
 * writers pass a callback to the atomic file functions, which put the finished file in place when
 * the callback returns true, so a dump that fails midway leaves the previous one.
 */
#include "utils/DebugDump.h"

#include "utils/ApplicationFolders.h"
#include "utils/AtomicFileWriter.h"
#include "utils/Log.h"
#include "utils/NumberText.h"
#include "utils/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace {

// Asking for the folder also creates it. A dot in name counts as the start of an extension:
// "take.1" with "wav" gives take.wav.
juce::File dumpFile(const juce::String& name, const char* extension)
{
    return getApplicationDirectory(ApplicationDirectory::Wav).getChildFile(name).withFileExtension(extension);
}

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
    // A negative size becomes 0, since casting it would give a huge count.
    dumpSamplesToTextFile(name, vector.data, vector.size > 0 ? static_cast<std::uint32_t>(vector.size) : 0u);
}

void writeWavToWavFolder(const juce::String& name, const float* samples, std::uint32_t count, std::uint32_t sampleRate)
{
    halvo::replaceFileAtomicallyOwned(
        dumpFile(name, "wav"), [samples, count, sampleRate](std::unique_ptr<juce::FileOutputStream> stream) {
            juce::WavAudioFormat format;
            // createWriterFor takes a raw pointer; a writer that is made owns the stream and
            // deletes it, so the unique_ptr must let go first.
            auto* raw = stream.release();
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(raw, static_cast<double>(sampleRate), 1, 16, {}, 0));
            if (writer == nullptr) {
                delete raw; // not taken over by a writer that was not made
                return false;
            }
            for (std::uint32_t done = 0; done < count;) {
                // The writer counts samples in int, so blocks stay at 1048576 or fewer: 2500000
                // samples go out as 1048576, 1048576 and 402848.
                const auto n = static_cast<int>(std::min<std::uint32_t>(count - done, 1u << 20));
                const float* channel = samples + done;
                if (!writer->writeFromFloatArrays(&channel, 1, n))
                    return false;
                done += static_cast<std::uint32_t>(n);
            }
            // Needed before the return: the temporary file is renamed as soon as this callback
            // succeeds.
            writer.reset(); // completes the header and flushes the file
            return true;
        });
}

bool readWavFromWavFolder(const juce::String& name, halvotoolbox::Vector<float>& vector)
{
    const juce::File file = dumpFile(name, "wav");
    if (!file.existsAsFile())
        return false;
    juce::FileInputStream stream(file);
    if (stream.failedToOpen())
        return false;
    juce::String error;
    if (!halvo::readWavFirstChannel(stream, vector, error)) {
        HALVO_LOG(halvo::log::Warning,
            "WAV file '" << file.getFullPathName().toStdString() << "' not read: " << error.toStdString());
        return false;
    }
    return true;
}
