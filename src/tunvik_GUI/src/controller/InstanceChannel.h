#pragma once
// The road from a second start of the program to the running instance. The framework hands a
// second start's command line to the running instance by a broadcast that does nothing on
// Linux, so the second start ended silently; here the running instance listens on a Unix
// socket in the user's private runtime folder, and a second start sends its command line
// there before it ends. Only processes of the same user are heard.
//
// Threading: the listener waits on its own thread, in steps of at most exitCheckMs so that
// the channel can end at once without killing it; the receiver runs on the message thread.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/**
 * The claim of being this user's running instance: an advisory lock on a file in the user's
 * private runtime folder, held while the object lives. (The framework's own lock is one file
 * in /var/tmp for the whole machine, so a second user's start would end silently.) The
 * folder of the lock file is made first (0700, as the user's data folders are), since a fresh
 * account may have none. A claim that cannot be made at all is not held either: problem()
 * then says why, and the start ends rather than run beside another unseen.
 */
class InstanceClaim {
public:
    explicit InstanceClaim(const juce::File& lockFile);
    ~InstanceClaim();
    bool isHeld() const { return held; }
    /** Why the claim could not be made; empty when it is held or another process holds it. */
    const juce::String& problem() const { return why; }

    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

private:
    int descriptor = -1;
    bool held = false;
    juce::String why;
};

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

    /** The lock file of the claim, beside the socket. */
    static juce::File lockFor(const juce::String& productId);

    /** Longest command line passed on; the rest is dropped. */
    static constexpr int maxMessageBytes = 4096;
    /**
     * The whole time one connection may take to send its command line and end it; a line not
     * ended by then is dropped. A second start sends its line at once, so this is ample, and a
     * sender that dribbles holds the channel no longer.
     */
    static constexpr int commandLineBudgetMs = 1000;
    /** How often the listener and a connection being served look at the thread's exit flag. */
    static constexpr int exitCheckMs = 100;

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

private:
    void run() override;
    void serve(int connection);

    juce::File socket;
    std::shared_ptr<Receiver> receiver;
    int listener = -1;
};
