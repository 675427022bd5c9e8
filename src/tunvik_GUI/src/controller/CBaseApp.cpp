#include "controller/CBaseApp.h"

#include "controller/InstanceChannel.h"
#include "utils/MessageBoxService.h"

CBaseApp::CBaseApp() = default;

CBaseApp::~CBaseApp() = default;

bool CBaseApp::asksForBuildInfo(const juce::String& commandLine)
{
    // The Windows-style switch, and the form a Linux user types.
    return commandLine.contains("/build") || commandLine.contains("--build");
}

bool CBaseApp::initialiseApp()
{
    // The base class's own (the GUI class adds nothing to it on Linux and keeps its override private).
    if (juce::JUCEApplicationBase::initialiseApp())
        return true;
    // Without a call of initialise, the framework found another instance running.
    if (!initialiseCalled)
        (void)InstanceChannel::send(InstanceChannel::socketFor(getProductId()), getCommandLineParameters());
    return false;
}

void CBaseApp::initialise(const juce::String& commandLine)
{
    initialiseCalled = true;
    if (asksForBuildInfo(commandLine)) {
        halvo::messageBoxes()->showMessage(halvo::MessageBoxService::Icon::Info, "Build " + getProductId(),
            "Name: " + getApplicationName() + "\nVersion: " + getApplicationVersion() + "\n");
        requestQuit();
        return;
    }
    startUpCalled = true;
    startUp(commandLine);
}

void CBaseApp::shutdown()
{
    if (startUpCalled)
        shutDown();
}

void CBaseApp::requestQuit()
{
    juce::JUCEApplication::quit();
}
