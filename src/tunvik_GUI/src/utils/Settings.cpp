#include "utils/Settings.h"

#include "utils/ApplicationFolders.h"
#include "utils/SystemFolders.h"

namespace SettingsManager {

namespace {

juce::File settingsFileBelow(const juce::File& systemFolder)
{
    const auto options = Props::getStorageOptions();
    return systemFolder.getChildFile(options.folderName)
        .getChildFile(options.applicationName)
        .withFileExtension(options.filenameSuffix);
}

} // namespace

utility::Singleton<Props>& Props::getInstance()
{
    return utility::Singleton<Props>::getInstance();
}

Props::Props() = default;

Props::~Props()
{
    // The user file saves pending changes in its destructor and still refers to the
    // common file as its fallback, so it goes first.
    userProps.reset();
    commonProps.reset();
}

juce::PropertiesFile::Options Props::getStorageOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "tunvik";
    options.filenameSuffix = "settings";
    options.folderName = getOemSubPath();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File Props::getUserSettingsFile()
{
    return settingsFileBelow(halvo::xdg::getUserConfigFolder());
}

juce::File Props::getCommonSettingsFile()
{
    return settingsFileBelow(halvo::xdg::getCommonConfigFolder());
}

void Props::openFiles()
{
    const juce::ScopedLock sl(openLock);
    if (userProps != nullptr)
        return;
    auto options = getStorageOptions();
    auto commonOptions = options;
    commonOptions.commonToAllUsers = true;
    commonProps = std::make_unique<juce::PropertiesFile>(getCommonSettingsFile(), commonOptions);
    userProps = std::make_unique<juce::PropertiesFile>(getUserSettingsFile(), options);
    userProps->setFallbackPropertySet(commonProps.get());
}

juce::PropertiesFile* Props::getUserSettings()
{
    openFiles();
    return userProps.get();
}

juce::PropertiesFile* Props::getCommonSettings()
{
    openFiles();
    return commonProps.get();
}

} // namespace SettingsManager
