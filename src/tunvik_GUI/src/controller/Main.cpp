// Entry point of the program.

#include "controller/HalvoApplication.h"
#include "platform/BrokenPipes.h"
#include "platform/HeapSettings.h"

#include <log4cplus/initializer.h>

#include <cstdio>
#include <cstdlib>

juce::JUCEApplicationBase* createApplication()
{
    auto* application = new HalvoApplication();
    application->setProcessorPluginsEnabled(true);
    return application;
}

int main(int argc, char* argv[])
{
    // First of all: a pipe-backed sound device or socket whose reader goes must give its
    // writer an error, not end the program.
    halvo::platform::ignoreBrokenPipes();
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "tunvik: no display (DISPLAY is not set); start it on a desktop or under xvfb-run\n");
        return 1;
    }
    // Before any thread starts: the designs on the pool threads reuse their large blocks.
    halvo::platform::keepLargeBlocksInProcess();
    log4cplus::Initializer logging;
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
