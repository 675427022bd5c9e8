#include "upnp/halvoio.h"

#include "upnp/description.h"
#include "upnp/discovery.h"
#include "utils/Log.h"

#include <malloc.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The session and its token are private to this file; the named namespace keeps this token
// apart from the discovery session's token of the same name.
namespace upnp::halvoio {
namespace {

/** Probes in flight per session; answers beyond it are dropped until probes have been taken. */
constexpr std::size_t max_pending_probes = 32;
/**
 * Probes in flight for the answers of one source address: a host that answers for dozens of
 * devices cannot take every probe before the others' answers come in.
 */
constexpr std::size_t max_probes_per_sender = 8;

// Set on the worker while it runs a C callback: a call into the interface from there is refused.
thread_local bool inside_callback = false;

struct HalvoIOSession;

using Listener = std::function<void(const Device&)>;

/** A listener's registration; release it before its session. */
class CallbackToken {
public:
    CallbackToken(HalvoIOSession& session, Listener listener);
    ~CallbackToken();
    CallbackToken(const CallbackToken&) = delete;
    CallbackToken& operator=(const CallbackToken&) = delete;

private:
    HalvoIOSession* session;
    Listener listener;
};

/**
 * One started probe: once its finishing task has ended, the device or the failure. The task
 * writes into this slot, so it is declared last: it is destroyed first, and that waits for
 * the task to end before the slot goes.
 */
struct Probe {
    std::string location;
    asio::ip::address sender; // source of the answer that started it
    bool done = false; // set under the probes mutex by the finishing task
    std::unique_ptr<HalvoIODevice> device;
    std::exception_ptr failure;
    std::future<void> task;
};

struct HalvoIOSession : Session {
    HalvoIOSession();
    ~HalvoIOSession() override;

    void search(std::string searchTarget, std::string userAgent);
    void add_listener(CallbackToken* token, Listener listener);
    void remove_listener(CallbackToken* token);
    void on_discovery_notification(NotificationType type, std::string location, std::string usn, std::string target,
        const asio::ip::address& sender);
    std::unique_ptr<HalvoIODevice> finish_probe(
        std::future<std::unique_ptr<HalvoIODevice>> inner, const std::string& usn);
    void probe_queue_loop();
    void deliver(Probe& probe);
    /**
     * Ends the search: no probe starts after it, the transfers still running are given up,
     * and every device whose description was in has reached the listeners when it returns.
     */
    void finish();

    std::unique_ptr<Session> discovery;
    std::future<void> worker;
    std::shared_ptr<upnp::CallbackToken> discoverySubscription;
    utility::FetchCancel cancel; // outlives the probes, which fetch under it
    std::mutex probesMutex;
    std::condition_variable probeFinished; // with probesMutex: a probe is done or delivered, or stopping was set
    std::atomic<bool> stopping {false};
    std::atomic<std::int32_t> pending {0};
    int delivering = 0; // taken from the list, not yet through the listeners; under probesMutex
    std::list<std::unique_ptr<Probe>> probes; // in start order
    std::mutex listenersMutex;
    std::map<CallbackToken*, Listener> listeners;
};

CallbackToken::CallbackToken(HalvoIOSession& session_, Listener listener_)
    : session(&session_), listener(std::move(listener_))
{
    session->add_listener(this, listener);
}

CallbackToken::~CallbackToken()
{
    session->remove_listener(this);
}

HalvoIOSession::HalvoIOSession()
{
    discovery = create_session();
    discoverySubscription = subscribe(*discovery,
        [this](NotificationType type, std::string location, std::string usn, std::string target,
            asio::ip::address sender) {
            on_discovery_notification(type, std::move(location), std::move(usn), std::move(target), sender);
        });
    worker = std::async(std::launch::async, [this] { probe_queue_loop(); });
}

HalvoIOSession::~HalvoIOSession()
{
    {
        std::lock_guard lock(probesMutex);
        stopping = true;
    }
    probeFinished.notify_all();
    discoverySubscription.reset(); // no probe is queued after this
    cancel.cancel();
    if (worker.valid())
        worker.wait();
    // The members go in reverse order: the probe list waits for every finishing task still
    // running (their transfers are cancelled), the discovery session goes last.
}

void HalvoIOSession::finish()
{
    discoverySubscription.reset();
    cancel.cancel();
    std::unique_lock lock(probesMutex);
    probeFinished.wait(lock, [this] { return stopping || (probes.empty() && delivering == 0); });
}

void HalvoIOSession::search(std::string searchTarget, std::string userAgent)
{
    upnp::search(*discovery, std::move(searchTarget), std::move(userAgent));
}

void HalvoIOSession::add_listener(CallbackToken* token, Listener listener)
{
    std::lock_guard lock(listenersMutex);
    listeners.emplace(token, std::move(listener));
}

void HalvoIOSession::remove_listener(CallbackToken* token)
{
    std::lock_guard lock(listenersMutex);
    listeners.erase(token);
}

void HalvoIOSession::on_discovery_notification(
    NotificationType type, std::string location, std::string usn, std::string, const asio::ip::address& sender)
{
    if (type != NotificationType::none && type != NotificationType::alive)
        return;
    if (!location_on_sender(location, sender)) {
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "HalvoIOSession::on_discovery_notification",
            "LOCATION not on the answer's sender " + sender.to_string() + ", answer dropped: " + location);
        return;
    }
    std::lock_guard lock(probesMutex);
    if (stopping)
        return;
    // A flood of answers must not start a thread pair and a transfer for each: one probe per
    // location at a time, at most max_probes_per_sender for one source address and at most
    // max_pending_probes of them.
    if (probes.size() >= max_pending_probes) {
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "HalvoIOSession::on_discovery_notification",
            "Probe limit reached, answer dropped: " + location);
        return;
    }
    std::size_t fromSender = 0;
    for (const auto& probe : probes) {
        if (probe->location == location) {
            utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "HalvoIOSession::on_discovery_notification",
                "Already probing, answer dropped: " + location);
            return;
        }
        fromSender += probe->sender == sender ? 1 : 0;
    }
    if (fromSender >= max_probes_per_sender) {
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "HalvoIOSession::on_discovery_notification",
            "Probe limit of sender " + sender.to_string() + " reached, answer dropped: " + location);
        return;
    }
    try {
        auto probe = std::make_unique<Probe>();
        probe->location = location;
        probe->sender = sender;
        Probe* slot = probe.get();
        auto inner = find_halvoio_device(location, &cancel);
        // The finishing task touches its slot only under the probes mutex, which this thread
        // holds until the slot is in the list.
        probe->task = std::async(std::launch::async, [this, slot, inner = std::move(inner), usn]() mutable {
            std::unique_ptr<HalvoIODevice> device;
            std::exception_ptr failure;
            try {
                device = finish_probe(std::move(inner), usn);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard finished(probesMutex);
                slot->device = std::move(device);
                slot->failure = failure;
                slot->done = true;
            }
            probeFinished.notify_all();
        });
        probes.push_back(std::move(probe));
        ++pending;
    } catch (const std::exception& error) {
        utility::log_text(halvo::log::Error, __FILE__, __LINE__, "HalvoIOSession::on_discovery_notification",
            std::string("probe not started: ") + error.what());
    }
}

std::unique_ptr<HalvoIODevice> HalvoIOSession::finish_probe(
    std::future<std::unique_ptr<HalvoIODevice>> inner, const std::string& usn)
{
    std::unique_ptr<HalvoIODevice> device = inner.get();
    device->key = usn;
    device->icons = fetch_icons(*device, &cancel);
    return device;
}

void HalvoIOSession::probe_queue_loop()
{
    for (;;) {
        std::unique_ptr<Probe> taken;
        {
            std::unique_lock lock(probesMutex);
            // The first finished probe in start order; the wait ends when one finishes.
            auto ready = probes.end();
            probeFinished.wait(lock, [&] {
                if (stopping)
                    return true;
                for (ready = probes.begin(); ready != probes.end() && !(*ready)->done; ++ready) { }
                return ready != probes.end();
            });
            if (stopping)
                return;
            taken = std::move(*ready);
            probes.erase(ready);
            --pending;
            ++delivering;
        }
        taken->task.wait(); // it has stored its result and is returning
        deliver(*taken);
        {
            std::lock_guard lock(probesMutex);
            --delivering;
        }
        probeFinished.notify_all();
    }
}

void HalvoIOSession::deliver(Probe& probe)
{
    try {
        if (probe.failure)
            std::rethrow_exception(probe.failure);
        if (probe.device && !probe.device->friendly_name.empty()) {
            std::lock_guard lock(listenersMutex);
            for (auto& [token, listener] : listeners)
                listener(*probe.device);
        }
    } catch (const utility::FetchCancelled&) {
        utility::log_text(halvo::log::Debug, __FILE__, __LINE__, "HalvoIOSession::probe_queue_loop",
            "Probe given up at the end of the search: " + probe.location);
    } catch (const std::exception& error) {
        utility::log_text(halvo::log::Error, __FILE__, __LINE__, "HalvoIOSession::probe_queue_loop",
            std::string("upnp deque error: ") + error.what());
    } catch (...) {
        utility::log_text(
            halvo::log::Error, __FILE__, __LINE__, "HalvoIOSession::probe_queue_loop", "upnp deque unkown error");
    }
}

/** The listener of a C handle: the callback and its user value. */
struct forward_to_callback {
    upnp_device_callback callback;
    void* user;

    void operator()(const Device& device) const
    {
        std::vector<upnp_icon> icons;
        icons.reserve(device.icons.size());
        for (const IconData& icon : device.icons)
            icons.push_back(upnp_icon {icon.mime_type.c_str(), icon.width, icon.height, icon.data.c_str(),
                static_cast<std::int32_t>(icon.data.size())});
        const upnp_device record {device.manufacturer.c_str(), device.friendly_name.c_str(), device.model_name.c_str(),
            device.host.c_str(), device.key.c_str(), device.port, device.version,
            icons.empty() ? nullptr : icons.data(), static_cast<std::int32_t>(icons.size())};
        inside_callback = true;
        try {
            callback(&record, user);
        } catch (...) {
            inside_callback = false;
            throw;
        }
        inside_callback = false;
    }
};

} // namespace
} // namespace upnp::halvoio

/** One handle: the token goes before the session (members are destroyed in reverse order). */
struct upnp_handle_entry {
    std::unique_ptr<upnp::halvoio::HalvoIOSession> session;
    std::shared_ptr<upnp::halvoio::CallbackToken> token;
};

namespace {

std::mutex& handle_table_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<upnp_handle, std::unique_ptr<upnp_handle_entry>>& handle_table()
{
    static std::map<upnp_handle, std::unique_ptr<upnp_handle_entry>> table;
    return table;
}

// A call from inside a callback would wait for the lock that upnp_destroy holds while it waits
// for that callback to end.
bool calledFromCallback()
{
    assert(!upnp::halvoio::inside_callback && "upnp_* called from inside a upnp_device_callback");
    return upnp::halvoio::inside_callback;
}

} // namespace

extern "C" int upnp_create(upnp_handle* handle, upnp_device_callback callback, void* user)
{
    if (handle == nullptr || callback == nullptr)
        return 1;
    if (calledFromCallback())
        return 2;
    try {
        std::lock_guard lock(handle_table_mutex());
        auto entry = std::make_unique<upnp_handle_entry>();
        entry->session = std::make_unique<upnp::halvoio::HalvoIOSession>();
        entry->token = std::make_shared<upnp::halvoio::CallbackToken>(
            *entry->session, upnp::halvoio::forward_to_callback {callback, user});
        upnp_handle created = entry.get();
        handle_table().emplace(created, std::move(entry));
        *handle = created;
        return 0;
    } catch (const std::exception& error) {
        utility::log_text(
            halvo::log::Error, __FILE__, __LINE__, "upnp_create", std::string("upnp_create failed: ") + error.what());
        return 2;
    } catch (...) {
        return 2;
    }
}

extern "C" int upnp_search(upnp_handle handle, const char* search_target)
{
    if (calledFromCallback())
        return 2;
    try {
        std::lock_guard lock(handle_table_mutex());
        auto found = handle_table().find(handle);
        if (found == handle_table().end())
            return 1;
        found->second->session->search(search_target == nullptr ? std::string() : std::string(search_target), "");
        return 0;
    } catch (const std::exception& error) {
        utility::log_text(
            halvo::log::Error, __FILE__, __LINE__, "upnp_search", std::string("upnp_search failed: ") + error.what());
        return 2;
    } catch (...) {
        return 2;
    }
}

extern "C" void upnp_destroy(upnp_handle handle)
{
    if (calledFromCallback())
        return;
    try {
        std::lock_guard lock(handle_table_mutex());
        auto found = handle_table().find(handle);
        if (found == handle_table().end())
            return;
        found->second->session->finish(); // the devices found so far are reported, no others
        found->second.reset(); // token first, then the session with its worker and probes
        handle_table().erase(found);
        // The probes' transfers and parses ran on threads of their own, whose freed memory the
        // allocator would otherwise keep for good: a search at start-up must not leave its peak.
        malloc_trim(0);
    } catch (...) {
    }
}
