/*
 * Builds folder paths from an edition's constants and the system folders, and creates a folder
 * when it is asked for by number. Data folders share one root, while projects go below the
 * documents folder.
 */
#include "utils/ApplicationFolders.h"

#include "utils/SystemFolders.h"

namespace {

const char* const makerFolderName = "Halvo";

} // namespace

juce::String getOemSubPath(const EditionConstants& edition)
{
    const juce::String oem = juce::String::fromUTF8(edition.oemName);
    if (oem.isEmpty())
        return makerFolderName;
    return juce::String(makerFolderName) + "/OEM/" + oem;
}

juce::File getApplicationDataRoot(const EditionConstants& edition)
{
    const juce::File system
        = edition.useCommonApplicationData ? halvo::xdg::getCommonDataFolder() : halvo::xdg::getUserDataFolder();
    return system.getChildFile(getOemSubPath(edition));
}

juce::File getApplicationDirectory(int folder, const EditionConstants& edition)
{
    juce::File path;
    switch (folder) {
    case 0:
        path = getApplicationDataRoot(edition);
        break;
    case 2: {
        const juce::String oem = juce::String::fromUTF8(edition.oemName);
        // The projects path has no "OEM" level: with the OEM name "Vesko" it ends in
        // Vesko/Projects, whereas the data root ends in Halvo/OEM/Vesko.
        path = halvo::xdg::getDocumentsFolder()
                   .getChildFile(oem.isNotEmpty() ? oem : makerFolderName)
                   .getChildFile("Projects");
        break;
    }
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: {
        // Indexed by the folder number itself; the empty slots 0 and 2 keep the positions right,
        // as those numbers have their own cases above.
        static const char* const names[]
            = {"", "Filters", "", "Plugins", "MicCalFiles", "Logs", "Wav", "Targets", "HTML"};
        path = getApplicationDataRoot(edition).getChildFile(names[folder]);
        break;
    }
    default:
        return {};
    }
    if (!path.exists())
        path.createDirectory();
    return path;
}

juce::File getApplicationDirectory(ApplicationDirectory folder, const EditionConstants& edition)
{
    // The cast selects the int overload; without it this function would call itself.
    return getApplicationDirectory(static_cast<int>(folder), edition);
}

bool ensureApplicationFolderExists()
{
    const juce::File root = getApplicationDataRoot();
    return root.isDirectory() || root.createDirectory().wasOk();
}
