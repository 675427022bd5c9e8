#include "dsp/MessageListenerHandler.h"

namespace utility {
namespace {

/**
 * Carries a message to the message thread together with its receiver's anchor, so that
 * delivery can find out, under the anchor's lock, whether the receiver still listens.
 */
class AnchoredDelivery final : public juce::MessageManager::MessageBase {
public:
    AnchoredDelivery(std::shared_ptr<detail::ListenerAnchor> a, juce::Message* m) : anchor(std::move(a)), message(m) { }

    void messageCallback() override
    {
        const std::lock_guard<std::recursive_mutex> guard(anchor->mutex);
        if (anchor->listener != nullptr)
            anchor->listener->handleMessage(*message);
    }

private:
    std::shared_ptr<detail::ListenerAnchor> anchor;
    juce::Message::Ptr message; // the last reference: deleted with this delivery
};

bool postAnchored(const std::shared_ptr<detail::ListenerAnchor>& anchor, juce::Message* message)
{
    const juce::Message::Ptr owned(message); // deletes the message on every early return
    if (anchor == nullptr || !anchor->receiving.load(std::memory_order_acquire))
        return false;
    // post() deletes the delivery (and with it the message) when the loop does not take it.
    return (new AnchoredDelivery(anchor, message))->post();
}

} // namespace

bool MessageTarget::post(juce::Message* message) const
{
    return postAnchored(anchor, message);
}

bool MessageTarget::isReceiving() const
{
    return anchor != nullptr && anchor->receiving.load(std::memory_order_acquire);
}

MessageListenerBase::MessageListenerBase() : anchor(std::make_shared<detail::ListenerAnchor>())
{
    anchor->listener = this;
    // The framework's own postMessage creates the listener's weak-reference holder lazily and
    // without a lock; creating it here, before any other thread can post, keeps concurrent
    // posting through a juce::MessageListener pointer free of that race.
    [[maybe_unused]] const juce::WeakReference<juce::MessageListener> warmUp(this);
}

MessageListenerBase::~MessageListenerBase()
{
    stopReceiving();
}

void MessageListenerBase::stopReceiving()
{
    anchor->receiving.store(false, std::memory_order_release);
    // Handlers run on the message thread only: there none of this object's can be running on
    // another thread, and the anchor's lock is not taken. A receiver torn down on the message
    // thread while some other lock is held (a manager's singleton lock while it deletes its
    // pages) would otherwise order that lock before the anchor's, which every delivery takes
    // first and whose handlers take such locks: a lock-order inversion.
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        anchor->listener = nullptr;
        return;
    }
    const std::lock_guard<std::recursive_mutex> guard(anchor->mutex);
    anchor->listener = nullptr;
}

void MessageListenerBase::postMessage(juce::Message* message) const
{
    postAnchored(anchor, message);
}

void MessageListenerBase::handleMessage(const juce::Message& message)
{
    // Reached through an anchored delivery (lock already held, re-entrant) or through the
    // framework's own postMessage; either way only while this object still receives. The local
    // reference keeps the lock alive should a handler delete its own object.
    const auto keepAnchor = anchor;
    const std::lock_guard<std::recursive_mutex> guard(keepAnchor->mutex);
    if (keepAnchor->listener == this)
        dispatchLocked(message);
}

void MessageListenerBase::dispatchLocked(const juce::Message& message)
{
    const auto found = handlers.find(std::type_index(typeid(message)));
    if (found != handlers.end())
        found->second->dispatch(message);
    else
        unhandled(message);
}

void MessageListenerBase::unhandled(const juce::Message&) { }

void MessageListenerBase::registerHandler(const std::type_info& type, MessageListenerHandlerBase* handler)
{
    handlers[std::type_index(type)] = handler;
}

} // namespace utility
