#pragma once
// Typed delivery of cross-thread messages on the message thread.
//
// A class that receives messages of type M derives from utility::MessageListenerHandler<M>
// (once per type) and implements handle(const M&). However many handler bases it has, it
// owns one juce::MessageListener (the virtual base MessageListenerBase), which routes each
// delivered message by its exact dynamic type to the handler registered for that type.
//
// Senders post with receiver.postMessage(new M(...)) or, when the receiver may die before
// they post, through a MessageTarget taken from the receiver beforehand: a weak address
// that drops messages for a receiver that is gone.
//
// Threading: posting from any thread, never blocking on the receiver. Delivery, and so every
// handler, runs on the message thread, one message at a time, in the order of posting per
// posting thread. A receiver that is destroyed (or has called stopReceiving) is never
// called again; messages still queued for it are deleted undelivered. A receiver destroyed
// off the message thread must call stopReceiving() first thing in its most-derived
// destructor: a handler running meanwhile is then waited for before any member dies.

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace utility {

class MessageListenerBase;
class MessageListenerHandlerBase;

namespace detail {
/** What a posted message keeps of its receiver: enough to find out whether it still listens. */
struct ListenerAnchor {
    std::recursive_mutex mutex; // held while a message is dispatched and while the receiver stops
    MessageListenerBase* listener = nullptr; // guarded by mutex; null once the receiver stopped
    std::atomic<bool> receiving {true}; // lock-free hint for posters
};
} // namespace detail

/**
 * Weak address of a receiver, copyable to any thread. Posting through it after the receiver
 * has gone deletes the message instead of delivering it. Empty targets drop everything.
 */
class MessageTarget {
public:
    MessageTarget() = default;

    /**
     * Takes over the message (created with new) and queues it for the receiver. True when it
     * was queued for a receiver that was still receiving at that moment; false when the
     * message was deleted at once (no receiver, or the message loop is shutting down). Any thread.
     */
    bool post(juce::Message* message) const;

    /** Whether the receiver still receives (a snapshot; it may stop right after). */
    bool isReceiving() const;

private:
    friend class MessageListenerBase;
    explicit MessageTarget(std::shared_ptr<detail::ListenerAnchor> a) : anchor(std::move(a)) { }

    std::shared_ptr<detail::ListenerAnchor> anchor;
};

/**
 * The one juce::MessageListener of a receiving object and its map from exact message type to
 * typed handler. The map is filled by the handler bases' constructors and read only during
 * delivery; it needs no lock.
 */
class MessageListenerBase : public juce::MessageListener {
public:
    ~MessageListenerBase() override;

    /** Delivery entry (message thread): routes by exact dynamic type, else calls unhandled(). */
    void handleMessage(const juce::Message& message) override;

    /** Called for a message whose exact type has no handler. Does nothing here. */
    virtual void unhandled(const juce::Message& message);

    /**
     * Queues a message (created with new; taken over) for this object. Any thread; never
     * blocks on a running handler. Hides juce::MessageListener::postMessage, which stays
     * usable through a juce::MessageListener pointer and is guarded the same way.
     */
    void postMessage(juce::Message* message) const;

    /** A weak address of this object for senders that may outlive it. Any thread. */
    MessageTarget getMessageTarget() const { return MessageTarget(anchor); }

    /**
     * Ends delivery to this object: returns after any handler of this object that is running
     * on another thread has returned; later and queued messages are deleted undelivered.
     * Idempotent. Called by the destructor; objects destroyed off the message thread call it
     * first in their own destructor.
     */
    void stopReceiving();

    /** Whether the object still receives. */
    bool isReceiving() const { return anchor->receiving.load(std::memory_order_acquire); }

    MessageListenerBase(const MessageListenerBase&) = delete;
    MessageListenerBase& operator=(const MessageListenerBase&) = delete;

protected:
    MessageListenerBase();

    /** Makes handler the one for messages of exactly type `type` (the last registration wins). Constructors only. */
    void registerHandler(const std::type_info& type, MessageListenerHandlerBase* handler);

private:
    friend class MessageTarget;
    /** Routes one message; the caller holds the anchor's lock and has checked that this object receives. */
    void dispatchLocked(const juce::Message& message);

    std::map<std::type_index, MessageListenerHandlerBase*> handlers; // not owned: sub-objects of this object
    std::shared_ptr<detail::ListenerAnchor> anchor;
};

/** A typed handler as the listener's map sees it. */
class MessageListenerHandlerBase {
public:
    virtual ~MessageListenerHandlerBase() = default;
    /** Hands the message, known to be of the handler's type, to its typed handle(). */
    virtual void dispatch(const juce::Message& message) = 0;
};

/**
 * Base of a receiver of messages of exactly type M (derived from juce::Message). Registers
 * itself with the object's one listener on construction; the registration dies with the object.
 */
template <typename M>
class MessageListenerHandler : public MessageListenerHandlerBase, public virtual MessageListenerBase {
public:
    MessageListenerHandler() { registerHandler(typeid(M), this); }

    void dispatch(const juce::Message& message) override { handle(static_cast<const M&>(message)); }

    /** The typed handler; message thread. */
    virtual void handle(const M& message) = 0;
};

} // namespace utility
