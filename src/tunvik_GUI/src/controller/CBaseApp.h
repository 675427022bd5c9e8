#pragma once
// The application's own base on the framework's application class: initialise and shutdown
// run the start-up and shutdown hooks, or only show the build information when asked for it
// on the command line.
//
// Threading: message thread (the framework calls every operation there).

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class InstanceClaim;

class CBaseApp : public juce::JUCEApplication {
public:
    CBaseApp();
    ~CBaseApp() override;

    /**
     * With "/build" or "--build" anywhere in the command line: shows name, version and build
     * in a box and quits without starting up. Otherwise starts up (startUp).
     */
    void initialise(const juce::String& commandLine) override;
    /** Runs shutDown when start-up ran. */
    void shutdown() override;

    /** A second start of the program: the running instance comes to the front. */
    void anotherInstanceStarted(const juce::String&) override { bringToFront(); }
    /**
     * One instance per user: the first start claims it (InstanceClaim) and goes on with the
     * framework's own start; a later start hands its command line to the running instance
     * (InstanceChannel; the framework's broadcast does nothing on Linux) and ends with 0. A
     * start that cannot make the claim at all says why on stderr and ends with 1.
     */
    bool initialiseApp() override;
    void suspended() override { }
    void resumed() override { }

    /** Start-up proper; the command line is not used. */
    virtual void startUp(const juce::String& commandLine) = 0;
    /** Shutdown proper. */
    virtual void shutDown() = 0;
    virtual void onAppHook() { }
    /** Brings the main window to the front when there is one. */
    virtual void bringToFront() = 0;
    virtual void onAppHook2() { }
    virtual void onAppHook3() { }
    /** The product identifier, shown by the build switch. */
    virtual juce::String getProductId() const = 0;

    /** Asks the framework to end the message loop (tests replace it so that their loop goes on). */
    virtual void requestQuit();

    /** True once this process holds the claim of being the user's running instance. */
    bool instanceClaimed() const;

    /** True once start-up was called. */
    bool wasStartUpCalled() const { return startUpCalled; }

    /** True when the command line asks for the build information. */
    static bool asksForBuildInfo(const juce::String& commandLine);

private:
    bool startUpCalled = false;
    std::unique_ptr<InstanceClaim> instanceClaim;
};
