#pragma once
// The abstract event transport and its handlers. A concrete transport (TCP, UDP) hands
// every complete message body to messageReceived; the connection passes it to the handlers
// registered for the body's event id.
//
// Threading: messageReceived, and with it every handler, runs on the transport's reader
// thread under the connection's re-entrant lock. Handlers register and leave from any
// thread under the same lock, so destroying a handler waits for a dispatch in progress.
//
// A handler is registered by its most-derived class, as the last step of that class's
// constructor (registerHandler), and leaves as the first step of its destructor
// (unregister). The bases only bind the connection: a reader thread that is already running
// may call the handler the moment it is registered, and a virtual call into an object whose
// derived parts are still being built (or already gone) is undefined behaviour.
// The handler lists live in a registry that the connection and every handler share: a
// handler that outlives its connection (a fault of its owner) still removes itself safely.

#include "ipc/Events.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace halvo::ipc {

class Connection;
class EventHandlerBase;
struct HandlerRegistry;

/** Virtual base of every handler: the connection it is registered with. */
class EventHandlerConnectionBase {
public:
    EventHandlerConnectionBase() = default;
    virtual ~EventHandlerConnectionBase() = default;
    EventHandlerConnectionBase(const EventHandlerConnectionBase&) = delete;
    EventHandlerConnectionBase& operator=(const EventHandlerConnectionBase&) = delete;

    Connection* getConnection() const { return connection; }

protected:
    friend class EventHandlerBase;
    Connection* connection = nullptr;
    std::shared_ptr<HandlerRegistry> registry;
};

/**
 * A handler of the messages with one id and version. Registered with its connection from
 * the end of its most-derived constructor (registerHandler) to the start of its most-derived
 * destructor (unregister). Id 0 makes an all-event handler.
 */
class EventHandlerBase : public virtual EventHandlerConnectionBase {
public:
    /** Leaves the connection if the derived class has not; a derived class must leave first. */
    ~EventHandlerBase() override;

    /** The body stream, positioned after id and version; reader thread, connection lock held. */
    virtual void handleMessage(juce::InputStream& body);

    const std::int32_t id;
    const std::int32_t version;

protected:
    /** Binds the handler to connection without registering it. */
    EventHandlerBase(Connection& connection, std::int32_t id, std::int32_t version);

    /**
     * Registers the handler with its connection (Connection::addHandler); from here on the
     * reader thread may call it. Call it once the object is complete: as the last statement
     * of the most-derived constructor. A second call while registered changes nothing.
     */
    void registerHandler();
    /** Takes the handler out of its connection; safe to call more than once. */
    void unregister();

private:
    bool registered = false; // under the registry's lock
};

/**
 * A typed handler: reads a fresh E with the deserializer policy and calls handleEvent. A base
 * only: the derived class registers itself (registerHandler) once it is complete.
 */
template <typename E, typename IdPolicy = EventId<E>, typename Deserializer = EventDeserializer<E>>
class EventHandler : public EventHandlerBase {
public:
    ~EventHandler() override { unregister(); }

    void handleMessage(juce::InputStream& body) override
    {
        E event;
        Deserializer::read(body, event);
        handleEvent(event);
    }

    /** One received event; reader thread, connection lock held. */
    virtual void handleEvent(const E&) { }

protected:
    explicit EventHandler(Connection& connection) : EventHandlerBase(connection, IdPolicy::id(), 0) { }
};

/**
 * Waits for the reply to one request: reads the reply's fields straight into a caller-owned
 * record and signals. Construct it before sending the request; read the record after wait.
 * Only the first reply is the answer: replies carry no request number, and a further one (a
 * flood, or a peer answering twice) must not rewrite the record while the requester reads it.
 */
template <typename E> class ReplyHandler final : public EventHandler<E> {
public:
    /** Registers the handler. */
    ReplyHandler(Connection& connection, E& record_) : EventHandler<E>(connection), record(&record_)
    {
        this->registerHandler();
    }
    ~ReplyHandler() override { this->unregister(); }

    void handleMessage(juce::InputStream& body) override
    {
        if (answered)
            return;
        answered = true;
        EventDeserializer<E>::read(body, *record);
        received.signal();
    }
    void handleEvent(const E&) override { }

    /** True when a reply came within timeoutMs; the record is then filled. Requesting thread. */
    bool wait(int timeoutMs) { return received.wait(timeoutMs); }

private:
    E* record;
    bool answered = false; // reader thread only
    juce::WaitableEvent received;
};

/** The abstract transport. */
class Connection {
public:
    using RawMessageCallback = std::function<void(const juce::MemoryBlock&)>;

    Connection();
    /**
     * Waits up to 5000 ms for every id-handler to leave. A handler still registered then is
     * a fault of its owner: it is logged, and the handler lists stay alive for that handler.
     */
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual bool isConnected() const = 0;
    virtual juce::String getRemoteHost() const = 0;
    /** Writes raw bytes; answers the count written, -1 on error. */
    virtual int sendRaw(const void* data, int size) = 0;
    /** One complete body from the transport: to the raw callback when installed, else dispatched. */
    virtual void messageReceived(const juce::MemoryBlock& body);
    /** Transport header bytes reserved in front of a serialised event. */
    virtual int getHeaderSize() const = 0;
    /** Frames and sends a stream of getHeaderSize() reserved bytes and a body. */
    virtual bool sendEvent(juce::MemoryOutputStream& frame, const pnp::ServiceAddress& target) = 0;

    void addHandler(EventHandlerBase* handler);
    void removeHandler(EventHandlerBase* handler);
    void setRawMessageCallback(RawMessageCallback callback);
    void clearRawMessageCallback();

    /**
     * Hands body (positioned after id and version) to the handlers of id whose version
     * matches, then to the all-event handlers; nothing when id has no handlers. The stream
     * is set back to its position after each handler.
     */
    void dispatchEvent(juce::InputStream& body, std::int32_t id, std::int32_t version);

    /** Serialises event behind the transport header and sends it; TCP ignores target. */
    template <typename E> bool send(const E& event, const pnp::ServiceAddress& target = {})
    {
        juce::MemoryOutputStream stream(256);
        stream.writeRepeatedByte(0, static_cast<std::size_t>(getHeaderSize()));
        stream.writeInt(event.id);
        stream.writeInt(event.version);
        event.writeFields(stream);
        stream.flush();
        return sendEvent(stream, target);
    }

private:
    friend class EventHandlerBase;
    std::shared_ptr<HandlerRegistry> registry;
};

} // namespace halvo::ipc
