#pragma once
// One process-wide, replaceable implementation of an interface (the layer above installs the
// real one; tests install fakes), with a stand-in while none is installed.

#include <memory>
#include <mutex>
#include <utility>

namespace halvo::platform {

/** Threading: get and install from any thread; callers keep the returned pointer while they use it. */
template <typename Interface, typename StandIn> class ServiceSlot {
public:
    std::shared_ptr<Interface> get()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return service;
    }

    /** Installs service (null restores a fresh stand-in) and returns the previous one. */
    std::shared_ptr<Interface> install(std::shared_ptr<Interface> replacement)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto previous = std::move(service);
        service = replacement != nullptr ? std::move(replacement) : std::make_shared<StandIn>();
        return previous;
    }

    /**
     * Puts replacement (null: a fresh stand-in) in the place of installed, if installed is still
     * the one in place; an owner that leaves never takes out what was installed after it.
     */
    void uninstall(const std::shared_ptr<Interface>& installed, std::shared_ptr<Interface> replacement = nullptr)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (installed == nullptr || service != installed)
            return;
        service = replacement != nullptr ? std::move(replacement) : std::make_shared<StandIn>();
    }

private:
    std::mutex mutex;
    std::shared_ptr<Interface> service = std::make_shared<StandIn>();
};

} // namespace halvo::platform
