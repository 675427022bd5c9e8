#include "controller/CBaseApp.h"

#include "utils/MessageBoxService.h"

CBaseApp::CBaseApp() = default;

CBaseApp::~CBaseApp() = default;

bool CBaseApp::asksForBuildInfo(const juce::String& commandLine)
{
    // The Windows-style switch, and the form a Linux user types.
    return commandLine.contains("/build") || commandLine.contains("--build");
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
