#pragma once
// A Connection over one TCP stream. Each message travels in a frame: the magic 0xF2B49E2C,
// the int32 body length, then the body (all little-endian). A reader thread cuts the stream
// into frames and hands each body to messageReceived.
//
// The reader's steps (waitForData, readHeader, readMessage, isReadingSuspended) are virtual
// so that a protocol with its own framing can replace them in a subclass.
//
// Threading: one reader thread per connection runs every handler. The socket lock guards
// the socket, the listener list and the listener calls; sending, connecting and
// disconnecting take it from any thread. The reader does not hold it while it waits or
// reads; disconnect wakes it by closing the socket and frees the socket only after the
// reader has ended. A sender never blocks in the socket itself, so a peer that stops reading
// holds no thread for long. Threads stop cooperatively: none is killed.

#include "ipc/Connection.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::ipc {

class TcpConnection : public Connection {
public:
    static constexpr std::uint32_t frameMagic = 0xF2B49E2Cu;
    static constexpr int frameHeaderBytes = 8;
    /** Bodies announced larger than this close the connection: nothing is allocated for them. */
    static constexpr std::int32_t maxBodyBytes = 64 * 1024 * 1024;
    /**
     * A body's block starts at this size (or the announced one when smaller) and doubles as
     * its bytes arrive: a header alone costs no more than this, whatever it announces.
     */
    static constexpr std::int32_t firstBodyBlockBytes = 64 * 1024;
    /**
     * What the blocks of all bodies being read, on every connection of the process, may hold
     * together: two bodies of the largest size. A body that would grow past it closes its connection.
     */
    static constexpr std::size_t sharedBodyBudgetBytes = 2 * static_cast<std::size_t>(maxBodyBytes);
    /** A send fails when the peer takes nothing for this long (it stopped reading), or when a disconnect begins. */
    static constexpr int sendStallMs = 5000;
    /**
     * How long disconnect waits for the reader to end (it is woken at once; only a handler can
     * keep it), and how often a destructor that waits for it logs that it still runs.
     */
    static constexpr int readerStopMs = 4000;

    /** threadPriority < 0: the connection only sends, it never reads. The thread is started by setSocket. */
    explicit TcpConnection(int threadPriority);
    ~TcpConnection() override;

    bool isConnected() const override;
    /**
     * True from the moment the connection found its peer gone (the peer closed, a read or a
     * send failed, input was bad) until a new socket is set. Takes no lock, so it answers at
     * once also while a send holds the socket: for watchers that ask many times a second.
     */
    bool hasLostConnection() const noexcept { return lost.load(); }
    /** The connected host's name, empty without a socket. */
    juce::String getRemoteHost() const override;
    /**
     * Writes all bytes in one go under the socket lock; the count written, -1 on error, without
     * a socket, after sendStallMs in which the peer took nothing, or once a disconnect begins.
     */
    int sendRaw(const void* data, int size) override;
    int getHeaderSize() const override { return frameHeaderBytes; }
    /** Writes magic and length over the 8 reserved bytes and sends the frame; true when all of it went. */
    bool sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress& target) override;

    /** Disconnects, then connects to host:port within timeoutMs; false (no socket) on failure. */
    virtual bool connect(const juce::String& host, int port, int timeoutMs);
    /**
     * Stops the reader and releases the socket; returns once the reader has ended, or after
     * the reader-stop bound when a handler keeps it (logged). The reader and its closed socket
     * then stay with the connection, which reads no more and refuses a new socket until the
     * reader has ended. Any thread not holding the socket lock.
     */
    virtual void disconnect();
    /** The bound of disconnect's wait for the reader and of the destructors' log: readerStopMs unless set. */
    void setReaderStopMs(int ms) { readerStopBound.store(std::max(ms, 1)); }
    /** One reader step: waits for the socket and reads one message; false ends the reader. */
    virtual bool waitForData();
    /** Tell every listener 1 (connected) or 0 (disconnected), in order, under the socket lock. */
    virtual void notifyConnected();
    virtual void notifyDisconnected();
    /** A subclass may pause reading; false here. */
    virtual bool isReadingSuspended();
    /**
     * Takes a connected socket, starts the reader and tells the listeners. A different previous
     * socket is disconnected first; while a reader that disconnect left to its handler still
     * runs, the new socket is refused (logged, closed) and nothing changes.
     */
    virtual void setSocket(std::unique_ptr<juce::StreamingSocket> socket);
    /** No use; kept for subclasses. */
    virtual void reservedHook();
    /**
     * Reads one frame header (blocking): the body length for a valid header, -1 for
     * anything else (end of stream, socket error, wrong magic, a length below 0 or above
     * the message limit; the last is refused in words, see getInputRefusal).
     */
    virtual int readHeader();
    /** Reads one frame and dispatches its body; false (connection closed) on a bad or cut-short frame. */
    virtual bool readMessage();

    /** Appends a listener of the connection state (1 connected, 0 disconnected). */
    void addConnectionListener(std::function<void(int)> listener);

    /**
     * The largest body this connection takes, clamped to 0..maxBodyBytes (maxBodyBytes until
     * set): a frame that announces more closes it. For a peer whose every message is small.
     */
    void setMessageLimit(std::int32_t bytes);
    std::int32_t getMessageLimit() const noexcept { return messageLimit.load(); }
    /**
     * Why the connection last closed on input it refused (a body above its limit or beyond the
     * shared budget), in words; empty when it never did. Any thread.
     */
    std::string getInputRefusal() const;
    /** Bytes the blocks of bodies being read hold now, all connections together. */
    static std::size_t bodyBytesInUse() noexcept;

protected:
    /** The socket lock and the socket, for subclasses that read or write themselves. */
    std::recursive_mutex& getSocketLock() const { return socketLock; }
    juce::StreamingSocket* getSocket() const { return socket.get(); }
    /** True once the reader has been asked to stop. */
    bool shouldStopReading() const;
    /**
     * Reads exactly size bytes (blocking, in pieces of at most 65536) unless the stream ends,
     * fails or the reader is asked to stop; answers the count read or -1. Reader thread.
     */
    int readFully(void* dest, int size);
    /** Closes the socket after bad input (the object stays until disconnect) and tells the listeners. Reader thread. */
    void closeAfterBadInput();
    /**
     * Stops the reader and waits for it to end however long its handler takes (logging at each
     * bound), then releases the socket. Every destructor calls it before its members go, the
     * most-derived one first: a reader step or a late handler must never meet a part of the
     * connection that is already gone, nor the base's reader steps in place of the subclass's.
     */
    void endReader();
    /** Logs why input is refused and keeps it for getInputRefusal; the caller closes. Reader thread. */
    void noteRefusal(const std::string& why);

private:
    class TcpThread;
    friend class TcpThread;

    /** Asks the reader to stop, lets waiting senders go and closes the socket (which wakes the reader). */
    void stopReader();
    bool onReader() const;
    bool readerRunning() const;

    mutable std::recursive_mutex socketLock;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::atomic<bool> closing {false}; // a disconnect has begun: senders stop waiting for room
    std::vector<std::function<void(int)>> listeners;
    const int threadPriority;
    std::unique_ptr<TcpThread> thread;
    std::atomic<bool> lost {false};
    std::atomic<int> readerStopBound {readerStopMs};
    std::atomic<std::int32_t> messageLimit {maxBodyBytes};
    mutable std::mutex refusalLock;
    std::string inputRefusal; // guarded by refusalLock
};

} // namespace halvo::ipc
