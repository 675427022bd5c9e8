#include "controller/CBaseApp.h"

#include "controller/InstanceChannel.h"
#include "utils/MessageBoxService.h"

#include <iostream>

CBaseApp::CBaseApp() = default;

CBaseApp::~CBaseApp() = default; // after shutdown: the claim ends with the application object

bool CBaseApp::asksForBuildInfo(const juce::String& commandLine)
{
    // The Windows-style switch, and the form a Linux user types.
    return commandLine.contains("/build") || commandLine.contains("--build");
}

bool CBaseApp::initialiseApp()
{
    if (!moreThanOneInstanceAllowed()) {
        instanceClaim = std::make_unique<InstanceClaim>(InstanceChannel::lockFor(getProductId()));
        if (instanceClaim->problem().isNotEmpty()) {
            // Without a claim a second start could not tell that this one runs: it would run
            // as a second full instance beside it, on the same files.
            std::cerr << getApplicationName().toStdString()
                      << ": cannot start, because it cannot tell whether it is running already: "
                      << instanceClaim->problem().toStdString() << std::endl;
            setApplicationReturnValue(1);
            return false;
        }
        if (!instanceClaim->isHeld()) {
            (void)InstanceChannel::send(InstanceChannel::socketFor(getProductId()), getCommandLineParameters());
            return false;
        }
    }
    // The base class's own (the GUI class adds nothing to it on Linux and keeps its override private).
    return juce::JUCEApplicationBase::initialiseApp();
}

bool CBaseApp::instanceClaimed() const
{
    return instanceClaim != nullptr && instanceClaim->isHeld();
}

void CBaseApp::initialise(const juce::String& commandLine)
{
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
