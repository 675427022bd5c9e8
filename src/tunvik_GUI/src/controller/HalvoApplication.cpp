#include "controller/HalvoApplication.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "controller/InstanceChannel.h"
#include "controller/LibLogMapper.h"
#include "controller/ProcessorPlugins.h"
#include "dsp/DspJobManager.h"
#include "dsptoolbox/primitives/diagnostics.h"
#include "dsptoolbox/primitives/htb_alloc.h"
#include "model/HalvoFileManager.h"
#include "platform/BrokenPipes.h"
#include "utils/ApplicationFolders.h"
#include "utils/EditionConstants.h"
#include "utils/Localisation.h"
#include "utils/MessageBoxService.h"
#include "utils/Settings.h"
#include "utils/SystemFolders.h"
#include "view/windows/MainWindow.h"
#include "view/windows/WorkflowManager.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <log4cplus/config.hxx>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {

constexpr const char* versionText = "1.2.31";
constexpr const char* buildSuffix = " (Build 8768)";
constexpr const char* quitTitle = "Quit application";
constexpr const char* recordPattern = "[%D{%Y-%m-%d %H:%M:%S.%q}; %t] %-5p: %m%n";
/** Between FATAL and OFF: written at every level but OFF. */
constexpr log4cplus::LogLevel sessionLogLevel = log4cplus::FATAL_LOG_LEVEL + 5000;

const log4cplus::tstring& sessionLevelToString(log4cplus::LogLevel level)
{
    static const log4cplus::tstring name = "NOTE";
    static const log4cplus::tstring none;
    return level == sessionLogLevel ? name : none;
}

XIOErrorHandler frameworkDisplayLostHandler = nullptr;

/**
 * The X connection broke (the display server ended, or the window manager killed the
 * client). Nothing can be shown any more: the least the program can do is say so in the log
 * (written through at once) and end with 1. It ends here rather than by returning: Xlib then
 * calls exit(1), which destroys the static objects while the job and device threads still use
 * them, and that ended the program with an abort now and then instead of with 1.
 */
int displayLost(Display* display)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getRoot(),
        "The connection to the X display was lost: the program ends at once with exit code 1, without shutting down");
    if (frameworkDisplayLostHandler != nullptr)
        frameworkDisplayLostHandler(display);
    std::_Exit(1);
}

SettingsManager::SettingsFile& userSettings()
{
    return *SettingsManager::Props::getInstance()->getUserSettings();
}

} // namespace

HalvoApplication::HalvoApplication()
{
    LibLogMapper::getInstance();
    halvotoolbox::htb_setErrorHandler(&libraryErrorCallback, nullptr);
    halvotoolbox::setDiagnosticSink(&libraryDiagnosticCallback);
}

HalvoApplication::~HalvoApplication()
{
    halvotoolbox::htb_setErrorHandler(nullptr, nullptr);
    halvotoolbox::setDiagnosticSink(nullptr);
    if (logAppender)
        log4cplus::Logger::getRoot().removeAppender(logAppender);
}

const juce::String HalvoApplication::getApplicationName()
{
    return editionConstants.productName;
}

const juce::String HalvoApplication::getApplicationVersion()
{
    return juce::String(versionText) + buildSuffix;
}

juce::String HalvoApplication::getFourPartVersion()
{
    return juce::String(versionText) + ".8768";
}

juce::String HalvoApplication::getProductId() const
{
    return editionConstants.productId;
}

void HalvoApplication::bringToFront()
{
    if (mainWindow)
        mainWindow->toFront(true);
}

void HalvoApplication::unhandledException(const std::exception* e, const juce::String& sourceFilename, int lineNumber)
{
    auto root = log4cplus::Logger::getRoot();
    LOG4CPLUS_ERROR(root,
        "Unhandled exception: " << (e != nullptr ? e->what() : "unknown") << " at " << sourceFilename.toStdString()
                                << ":" << lineNumber);
}

void HalvoApplication::startUp(const juce::String&)
{
    // As the entry point does before anything (also for a host that starts the application
    // object itself): a reader that leaves a pipe or socket gives its writer an error.
    halvo::platform::ignoreBrokenPipes();
    if (!ensureApplicationFolderExists()) {
        const auto root = editionConstants.useCommonApplicationData ? halvo::xdg::getCommonDataFolder()
                                                                    : halvo::xdg::getUserDataFolder();
        halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Warning, getApplicationName(),
            "Error creating folder, make sure your user has write permission for folder\n" + root.getFullPathName());
        requestQuit();
        return;
    }
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    openLogFile();

    auto language = juce::SystemStats::getUserLanguage();
    auto region = juce::SystemStats::getUserRegion();
    if (language.isEmpty())
        language = "en";
    if (region.isEmpty())
        region = "US";
    const auto languageName = userSettings().getValue("Language", language + "_" + region);
    halvo::loadLanguageFile(languageName + "_generated");

    applyLogLevel();
    if (processorPluginsEnabled)
        installProcessorPlugins(getApplicationVersion());

    auto root = log4cplus::Logger::getRoot();
    LOG4CPLUS_INFO(root, "Initialising main window...");
    mainWindow = std::make_unique<MainWindow>();
    restoreWindowPlace();
    mainWindow->setVisible(true);
    // The framework installs its handler with its first window; ours goes in front of it.
    if (frameworkDisplayLostHandler == nullptr) {
        frameworkDisplayLostHandler = XSetIOErrorHandler(&displayLost);
        if (frameworkDisplayLostHandler == &displayLost)
            frameworkDisplayLostHandler = nullptr;
    }
    mainWindow->keepInsideUserArea();
    tooltipWindow = std::make_unique<juce::TooltipWindow>(mainWindow.get(), 50);
    // The framework has made this the only instance; later starts reach it here.
    instanceChannel = std::make_unique<InstanceChannel>(InstanceChannel::socketFor(getProductId()),
        [this](const juce::String& commandLine) { anotherInstanceStarted(commandLine); });
}

void HalvoApplication::openLogFile()
{
    log4cplus::initialize(); // the library's own set-up; repeated calls do nothing
    const auto logs = getApplicationDirectory(ApplicationDirectory::Logs);
    (void)logs.createDirectory();
    const auto file = logs.getChildFile("tunvik.log").getFullPathName().toStdString();
    logAppender = log4cplus::SharedAppenderPtr(
        // Rolled over at the start of a month only, not when the program closes.
        new log4cplus::DailyRollingFileAppender(file, log4cplus::MONTHLY, true, 10, false, false, "%Y-%m"));
    logAppender->setName("main");
    // One layout for every line: local date and time with milliseconds, thread, level, text.
    logAppender->setLayout(std::make_unique<log4cplus::PatternLayout>(recordPattern));
    auto root = log4cplus::Logger::getRoot();
    root.addAppender(logAppender);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    logSessionRecord("Starting up...");
}

void HalvoApplication::logSessionRecord(const char* text)
{
    // The start and the end of a run are written at every level but OFF, so that each run
    // is seen to begin and to end cleanly; they are notes, not errors.
    static const bool named = [] {
        log4cplus::getLogLevelManager().pushToStringMethod(&sessionLevelToString);
        return true;
    }();
    (void)named;
    auto root = log4cplus::Logger::getRoot();
    if (root.isEnabledFor(sessionLogLevel))
        root.forcedLog(sessionLogLevel, text);
}

void HalvoApplication::applyLogLevel()
{
    auto& settings = userSettings();
    if (!settings.containsKey("LogLevel"))
        settings.setValue("LogLevel", "ERROR");
    const auto text = settings.getValue("LogLevel", {});
    auto& levels = log4cplus::getLogLevelManager();
    const auto level = levels.fromString(text.toStdString());
    auto root = log4cplus::Logger::getRoot();
    // The level first: this line is an INFO record like any other.
    root.setLogLevel(level);
    halvo::log::setLevelByName(text.toStdString());
    LOG4CPLUS_INFO(root, "LogLevel = '" << levels.toString(level) << "'");
}

void HalvoApplication::restoreWindowPlace()
{
    auto& settings = userSettings();
    const auto state = settings.getValue("State", {});
    if (state.isNotEmpty()) {
        mainWindow->restoreWindowStateFromString(state);
        return;
    }
    const auto position = settings.getValue("Position", {});
    if (position.isEmpty())
        return;
    auto bounds = parsePositionSetting(position);
    bounds.setX(std::max(0, bounds.getX()));
    bounds.setY(std::max(0, bounds.getY()));
    mainWindow->setBounds(bounds);
}

void HalvoApplication::shutDown()
{
    logSessionRecord("Shutting down...");
    // A job stuck in a plug-in call may hold the audio manager and the pool thread for ever, and
    // a device scan may wait on the network for longer than the user will:
    // wait a bounded time, then save what the window knows and leave without it.
    if (auto* pool = DspJobManager::getInstanceWithoutCreating())
        if (!pool->stopJobsWithin(DspJobManager::shutdownJobWaitMs)) {
            if (mainWindow)
                userSettings().setValue("State", mainWindow->getWindowStateAsString());
            logSessionRecord("Shut down without waiting for a job still running.");
            leaveWithoutWaiting();
            return;
        }
    // Only what runs needs stopping: shutdown never creates a manager just to stop it.
    if (auto* audio = halvo::audio::AudioManager::getInstanceWithoutCreating())
        audio->stopAudioStream();
    if (auto* capture = halvo::audio::CaptureManager::getInstanceWithoutCreating()) {
        capture->stopCapture();
        capture->openInputDevice(-1, 0.0, 0);
    }
    if (mainWindow) {
        auto& settings = userSettings();
        if (settings.containsKey("Position"))
            settings.removeValue("Position");
        settings.setValue("State", mainWindow->getWindowStateAsString());
    }
    instanceChannel.reset();
    WorkflowManager::getInstance(true);
    tooltipWindow.reset();
    mainWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    logSessionRecord("Shut down.");
}

void HalvoApplication::leaveWithoutWaiting()
{
    // The log file is written through a buffer: close it so that the last lines reach the disk.
    if (logAppender)
        logAppender->close();
    std::_Exit(0);
}

void HalvoApplication::systemRequestedQuit()
{
    // A scan that hangs (a plug-in that never answers) must not keep the user from leaving:
    // the first request is refused with the notice, the next one during the same scan leaves.
    auto* audio = halvo::audio::AudioManager::getInstance();
    const bool rescanning = audio != nullptr && audio->isRescanning();
    if (!rescanning)
        quitRefusedDuringRescan = false;
    if (rescanning && !quitRefusedDuringRescan) {
        quitRefusedDuringRescan = true;
        halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Info, quitTitle,
            "Devices scanning in progress, please wait until completed");
        return;
    }
    auto* files = halvo::HalvoFileManager::getInstance();
    if (files->hasDocument() && files->getDocument()->isModified()) {
        if (!halvo::messageBoxes()->askOkCancel(halvo::MessageBoxService::Icon::Question, quitTitle,
                "Your changes will be lost if you leave application without saving the project!"))
            return;
    }
    requestQuit();
}

juce::Rectangle<int> parsePositionSetting(const juce::String& text)
{
    int values[4] = {0, 0, 0, 0};
    const auto rest = text.trimStart();
    int index = 0;
    juce::String token;
    auto finishToken = [&] {
        if (index < 4)
            values[index] = token.trimStart().getIntValue();
        ++index;
        token.clear();
    };
    for (auto c : rest) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            finishToken();
        else
            token += juce::String::charToString(c);
    }
    finishToken();
    return {values[0], values[1], values[2], values[3]};
}
