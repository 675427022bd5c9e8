/*
 * Writes filter vectors to text files for debugging. dumpChannelVector is the entry that handlers
 * use: it does nothing without a folder, otherwise it has makeDumpFile form the path and
 * writeVectorAsText fill the file.
 */
#include "halvoioapi/topology/FilterDumps.h"

#include "utils/AtomicFileWriter.h"
#include "utils/NumberText.h"

namespace halvo::topology {

void writeVectorAsText(const Eigen::VectorXf& vector, const juce::File& file)
{
    halvo::replaceFileAtomically(file, [&vector](juce::FileOutputStream& out) {
        for (const float v : vector) {
            // Nine significant digits are enough to read back the exact float.
            const std::string text = halvo::numtext::formatGeneral(double(v), 9) + ",\n";
            if (!out.write(text.data(), text.size())) {
                return false;
            }
        }
        return true;
    });
}

juce::File makeDumpFile(
    const juce::String& prefix, unsigned int sampleRate, const juce::String& channelName, const juce::File& dumpFolder)
{
    // The name is cleaned as a whole: channel "L/R" at 48000 gives "LR_48000_LR.txt", the same
    // file as a channel named "LR".
    const juce::String name = prefix + "_" + juce::String(sampleRate) + "_" + channelName + ".txt";
    // Joined by hand: getChildFile would read a name starting with "~" as a home folder.
    return juce::File(
        dumpFolder.getFullPathName() + juce::File::getSeparatorString() + juce::File::createLegalFileName(name));
}

void dumpChannelVector(
    const juce::File& dumpFolder, const juce::String& name, unsigned int sampleRate, const Eigen::VectorXf& vector)
{
    if (dumpFolder == juce::File()) {
        return;
    }
    writeVectorAsText(vector, makeDumpFile(name, sampleRate, name, dumpFolder));
}

} // namespace halvo::topology
