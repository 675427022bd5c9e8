#pragma once
// The road from a second start of the program to the running instance. The framework hands a
// second start's command line to the running instance by a broadcast that does nothing on
// Linux, so the second start ended silently; here the running instance listens on a Unix
// socket in the user's private runtime folder, and a second start sends its command line
// there before it ends. Only processes of the same user are heard.
//
// Threading: the listener waits on its own thread; the receiver runs on the message thread.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class InstanceChannel : private juce::Thread {
public:
    using Receiver = std::function<void(const juce::String& commandLine)>;

    /** Listens at socket (a stale socket file of an ended instance is replaced); receiver gets each command line. */
    InstanceChannel(const juce::File& socket, Receiver receiver);
    ~InstanceChannel() override;

    /** False when the socket could not be set up (the program runs on without it). */
    bool isListening() const { return listener >= 0; }

    /** Hands commandLine to the instance listening at socket; false when none is there. */
    static bool send(const juce::File& socket, const juce::String& commandLine);

    /** The socket of this user's running instance of the product: in XDG_RUNTIME_DIR, else in the user's data folder.
     */
    static juce::File socketFor(const juce::String& productId);

    /** Longest command line passed on; the rest is dropped. */
    static constexpr int maxMessageBytes = 4096;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

private:
    void run() override;
    void serve(int connection);

    juce::File socket;
    std::shared_ptr<Receiver> receiver;
    int listener = -1;
};
