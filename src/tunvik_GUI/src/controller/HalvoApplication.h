#pragma once
// The program's application object: start-up (folders, look and feel, log file, language,
// log level, main window at its remembered place, tooltips), shutdown (audio and capture
// stop, the capture input closes, window state saved, windows taken down), the quit
// request, and the log file that the library front end and the DSP toolbox write into as
// well.
//
// Threading: message thread; the framework calls every operation there.

#include "controller/CBaseApp.h"
#include "utils/NativeException.h"
#include "view/components/HalvoLookAndFeel.h"

#include <log4cplus/appender.h>

#include <memory>

class InstanceChannel;
class MainWindow;

class HalvoApplication : public CBaseApp {
public:
    HalvoApplication();
    ~HalvoApplication() override;

    const juce::String getApplicationName() override;
    /** "1.2.31 (Build 8768)". */
    const juce::String getApplicationVersion() override;
    /**
     * No: one instance per user. Once CBaseApp has claimed this user's instance the answer
     * turns to yes, so that the framework does not take its own lock as well (one file in
     * /var/tmp for the whole machine, which would stop a second user's start).
     */
    bool moreThanOneInstanceAllowed() override { return instanceClaimed(); }
    /**
     * Refuses once while devices are scanned (a second request during the same scan goes on),
     * asks when the project is modified, else quits.
     */
    void systemRequestedQuit() override;
    /** Logs an exception that reached the message loop. */
    void unhandledException(const std::exception* e, const juce::String& sourceFilename, int lineNumber) override;

    void startUp(const juce::String& commandLine) override;
    void shutDown() override;
    void bringToFront() override;
    juce::String getProductId() const override;

    MainWindow* getMainWindow() const { return mainWindow.get(); }

    /**
     * The program proper (not a test) sets this before start-up: start-up then lets the audio
     * manager create the plug-and-play and the network processor plug-ins, which talk to the
     * local network.
     */
    void setProcessorPluginsEnabled(bool enabled) { processorPluginsEnabled = enabled; }

    /** Version in four dot-separated parts (major, minor, build, revision), as the feedback report wants it. */
    static juce::String getFourPartVersion();

protected:
    /**
     * Ends the process at once, without the framework's shutdown deletions and static
     * destructors: a job that never returned may still use any of them.
     */
    virtual void leaveWithoutWaiting();

private:
    bool processorPluginsEnabled = false;
    /** Opens "tunvik.log" in the logs folder and writes the start-up line. */
    void openLogFile();
    /** A line that marks the start or the end of a run, written at every log level but OFF. */
    static void logSessionRecord(const char* text);
    /** Reads "LogLevel" (storing "ERROR" when missing) and applies it to both logging paths. */
    void applyLogLevel();
    /** Places the main window from "State", else from the legacy "Position". */
    void restoreWindowPlace();

    std::unique_ptr<MainWindow> mainWindow;
    HalvoLookAndFeel lookAndFeel;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    log4cplus::SharedAppenderPtr logAppender;
    std::unique_ptr<InstanceChannel> instanceChannel;
    bool quitRefusedDuringRescan = false;
    /**
     * Native faults on the message thread arrive as NativeException for the whole life of the
     * application object; declared last, so it is made before start-up and goes first at
     * destruction, putting back the thread's previous translator.
     */
    ScopedSeTranslator seTranslator;
};

/** x, y, width, height from a text like "10,20,800,600" (blanks, tabs, semicolons or commas between). */
juce::Rectangle<int> parsePositionSetting(const juce::String& text);
