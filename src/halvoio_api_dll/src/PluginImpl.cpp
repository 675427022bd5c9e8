#include "halvoio_api/PluginImpl.h"

#include "halvoio_api/EndpointDeviceSession.h"
#include "halvoio_api/NetworkTarget.h"
#include "halvoio_api/TcpDeviceSession.h"
#include "utils/Utf8Text.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

namespace halvo::halvoio {
namespace {

log4cplus::Logger rootLogger()
{
    return log4cplus::Logger::getRoot();
}

constexpr auto searchRepeat = std::chrono::milliseconds(3000);
constexpr std::int64_t saturation = std::int64_t {1} << 40;

/**
 * The leading decimal integer of text as strtol reads it (white space, then a sign, then
 * digits; the rest ignored); nothing without digits. Values beyond 2^40 saturate there, far
 * outside every range a caller accepts.
 */
std::optional<std::int64_t> leadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t first = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(saturation, value * 10 + (text[i] - '0'));
    if (i == first)
        return std::nullopt;
    return negative ? -value : value;
}

/**
 * Whether anything at host:port accepts a plain TCP connection within the probe time: the
 * difference between an address where nothing listens and a listener that is no processor.
 */
bool acceptsConnections(const std::string& host, std::uint32_t port)
{
    // The address is written by the user into the settings; brackets belong to the text only.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    juce::StreamingSocket probe;
    const bool accepted = probe.connect(bracketed ? juce::String(host.substr(1, host.size() - 2)) : juce::String(host),
        static_cast<int>(port), PluginImpl::kReachabilityProbeMs);
    probe.close();
    return accepted;
}

std::int64_t readInteger(const juce::PropertySet& settings, const char* key, const char* fallback)
{
    return leadingInteger(settings.getValue(key, fallback).toStdString()).value_or(0);
}

/** A switch is on when its text begins with a non-zero integer ("true" is off). */
bool readSwitch(const juce::PropertySet& settings, const char* key)
{
    return readInteger(settings, key, "0") != 0;
}

/** The search-request loop's shared state; the stop flag only under the mutex. */
struct SearchState {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

/** Sends the search request at once and again every 3 s until stopped; stops and joins when destroyed. */
class SearchThread {
public:
    SearchThread(upnp_handle handle, std::string target, int (*search)(upnp_handle, const char*), SearchState& state_)
        : state(state_), thread([handle, target = std::move(target), search, this] {
              for (;;) {
                  if (handle != nullptr)
                      search(handle, target.c_str());
                  std::unique_lock<std::mutex> guard(state.lock);
                  if (state.wake.wait_for(guard, searchRepeat, [this] { return state.stop; }))
                      return;
              }
          })
    {
    }
    ~SearchThread()
    {
        {
            const std::lock_guard<std::mutex> guard(state.lock);
            state.stop = true;
        }
        state.wake.notify_all();
        thread.join();
    }
    SearchThread(const SearchThread&) = delete;
    SearchThread& operator=(const SearchThread&) = delete;

private:
    SearchState& state;
    std::thread thread;
};

} // namespace

ScanServices ScanServices::standard()
{
    ScanServices services;
    services.createTcp = createTcpDeviceSessionUntil;
    services.createEndpoint
        = [](const std::string& address, std::uint32_t port, const std::string& name, juce::PropertySet* settings,
              std::chrono::steady_clock::time_point deadline) -> std::unique_ptr<DeviceSession> {
        if (port > std::numeric_limits<std::uint16_t>::max())
            return nullptr; // would be cut to another port
        return createEndpointDeviceSessionUntil(address, static_cast<std::uint16_t>(port), name, settings, deadline);
    };
    return services;
}

extern "C" void forwardUpnpDevice(const upnp_device* device, void* user)
{
    if (device == nullptr || user == nullptr)
        return;
    const std::string key = device->key != nullptr ? device->key : "";
    const std::string name = device->friendly_name != nullptr ? device->friendly_name : "";
    const std::string host = device->host != nullptr ? device->host : "";
    try {
        (*static_cast<UpnpFoundFunction*>(user))(
            key, static_cast<std::uint32_t>(device->version), name, host, device->port);
    } catch (...) {
        // Nothing may escape into the discovery library's thread; the report is lost.
    }
}

ScopedUpnpSession::ScopedUpnpSession(UpnpFoundFunction onFound_, const ScanServices& services)
    : onFound(std::move(onFound_)), destroy(services.destroy)
{
    if (services.create(&handle, forwardUpnpDevice, &onFound) != 0)
        throw std::runtime_error("upnp init error");
}

ScopedUpnpSession::~ScopedUpnpSession()
{
    destroy(handle); // no report after this, so onFound may go
}

PluginImpl::PluginImpl(std::shared_ptr<juce::PropertySet> settings_, ScanServices services_)
    : settings(std::move(settings_)), services(std::move(services_))
{
}

PluginImpl::~PluginImpl()
{
    for (auto& session : deviceSessions)
        session.reset();
    deviceSessions.clear();
    unfinishedSetups.clear(); // they use the settings: before those go
}

const char* PluginImpl::getName()
{
    return getManufacturer();
}

const char* PluginImpl::getManufacturer()
{
    return "Halvo";
}

const char* PluginImpl::getVersion()
{
    return "2.0.0";
}

const char* PluginImpl::getBuildDate()
{
    return "2017-02-20";
}

std::vector<FoundDevice> PluginImpl::manualDevice(const juce::PropertySet& settings, ManualAddressReport* report)
{
    ManualAddressReport ignored;
    ManualAddressReport& out = report != nullptr ? *report : ignored;
    out = {};
    const std::string device = settings.getValue(kDeviceKey).toStdString();
    const std::string version = settings.getValue(kHalvoIOVersionKey, "2").toStdString();
    if (!readSwitch(settings, kEnableIPOverrideKey) || device.empty() || version.empty())
        return {};
    out.device = device;
    out.protocol = version;
    out.outcome = ManualAddressReport::Outcome::malformed;
    // ECMAScript "." matches no line break, so a text holding one does not match as a whole.
    static const std::regex pattern("TCP:(.*):(.*)");
    std::smatch match;
    if (!std::regex_match(device, match, pattern)) {
        LOG4CPLUS_ERROR(rootLogger(), "Device setting malformed");
        return {};
    }
    const std::string address = match[1].str();
    const auto port = leadingInteger(match[2].str());
    // An empty address would connect nowhere, and a port outside 1..65535 would reach another
    // port once cut to 16 bits: both count as malformed like a missing port.
    if (address.empty() || !port.has_value() || *port < 1 || *port > std::numeric_limits<std::uint16_t>::max()) {
        LOG4CPLUS_ERROR(rootLogger(), "Device setting malformed");
        return {};
    }
    LOG4CPLUS_INFO(rootLogger(), "Device is specified as " << device << ", skipping UPnP search");
    const auto protocol = leadingInteger(version).value_or(0);
    FoundDevice found;
    found.protocolVersion
        = protocol >= std::numeric_limits<std::int32_t>::min() && protocol <= std::numeric_limits<std::int32_t>::max()
        ? static_cast<std::int32_t>(protocol)
        : 0;
    found.address = address;
    found.port = static_cast<std::uint32_t>(*port);
    out.outcome = ManualAddressReport::Outcome::listed;
    out.target = formatTarget(address, found.port);
    return {found};
}

const DeviceFactory* PluginImpl::factoryFor(std::int32_t protocolVersion) const
{
    const DeviceFactory* factory = protocolVersion == 1 ? &services.createTcp
        : protocolVersion == 2                          ? &services.createEndpoint
                                                        : nullptr;
    return factory != nullptr && *factory ? factory : nullptr;
}

std::optional<PluginImpl::SessionSetup> PluginImpl::startSetup(
    const FoundDevice& device, std::chrono::steady_clock::time_point deadline) const
{
    const DeviceFactory* factory = factoryFor(device.protocolVersion);
    if (factory == nullptr)
        return std::nullopt;
    return std::async(std::launch::async, [factory = *factory, device, settings = settings, deadline]() {
        try {
            return factory(device.address, device.port, device.name, settings.get(), deadline);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(
                rootLogger(), "Device @ '" << halvo::logText(device.address) << "' not set up: " << e.what());
            return std::unique_ptr<DeviceSession>();
        }
    });
}

std::vector<std::unique_ptr<DeviceSession>> PluginImpl::searchDevices()
{
    struct Candidate {
        FoundDevice device;
        std::optional<SessionSetup> setup;
    };
    /** What one search has found: per key its candidates in report order, and what they took. */
    struct Found {
        std::map<std::string, std::vector<Candidate>> byKey;
        std::map<std::string, std::size_t> reportsOfAddress;
        std::size_t setups = 0;
        bool boundLogged = false;
    };
    const bool disableOldVersion = readSwitch(*settings, kDisableOldVersionKey);
    const auto start = std::chrono::steady_clock::now();
    const auto timeout
        = std::chrono::milliseconds(std::max<std::int64_t>(0, readInteger(*settings, kUpnpTimeoutKey, "5000")));
    // Every set-up ends by the scan's deadline: one that would last longer gives no device
    // and leaves no connection behind, instead of running on past the scan.
    const auto deadline = start + timeout + kSetupTimeAfterSearch;
    Found foundMap;
    std::mutex mapLock;
    try {
        // Each candidate's set-up starts at its report, so that it runs while the search
        // listens on; none of them uses the discovery handle.
        UpnpFoundFunction onDeviceFound = [this, &foundMap, &mapLock, disableOldVersion, deadline](
                                              const std::string& key, std::uint32_t version, const std::string& name,
                                              const std::string& address, std::uint16_t port) {
            LOG4CPLUS_TRACE(
                rootLogger(), "Device found: name=" << halvo::logText(name) << ",ip=" << halvo::logText(address));
            if (disableOldVersion && version == 1) {
                LOG4CPLUS_TRACE(rootLogger(), "Discarded due to being old HalvoIO version");
                return;
            }
            const std::lock_guard<std::mutex> guard(mapLock);
            FoundDevice device {static_cast<std::int32_t>(version), address, port, name};
            const auto known = foundMap.byKey.find(key);
            if (known != foundMap.byKey.end()) {
                std::size_t ofThisAddress = 0;
                for (const Candidate& candidate : known->second) {
                    if (candidate.device.address != address)
                        continue;
                    if (candidate.device.port == port && candidate.device.protocolVersion == device.protocolVersion)
                        return; // the same processor again
                    ++ofThisAddress;
                }
                if (ofThisAddress >= kMaxCandidatesPerKeyAndAddress || known->second.size() >= kMaxCandidatesPerKey) {
                    LOG4CPLUS_DEBUG(rootLogger(),
                        "Report of '" << halvo::logText(key) << "' from " << halvo::logText(address) << " left out");
                    return;
                }
            }
            if (foundMap.setups >= kMaxProcessorsPerSearch) {
                if (!foundMap.boundLogged)
                    LOG4CPLUS_ERROR(rootLogger(),
                        "More than " << kMaxProcessorsPerSearch
                                     << " processors answered the search; the others are left out");
                foundMap.boundLogged = true;
                return;
            }
            // Counts the reports left out as well, so that the warning is written once.
            const std::size_t ofAddress = ++foundMap.reportsOfAddress[address];
            if (ofAddress > kMaxSetupsPerAddress) {
                if (ofAddress == kMaxSetupsPerAddress + 1)
                    LOG4CPLUS_ERROR(rootLogger(),
                        "More than " << kMaxSetupsPerAddress << " processors answered from " << halvo::logText(address)
                                     << "; the others are left out");
                return;
            }
            ++foundMap.setups;
            Candidate candidate {std::move(device), std::nullopt};
            candidate.setup = startSetup(candidate.device, deadline);
            foundMap.byKey[key].push_back(std::move(candidate));
        };
        std::optional<ScopedUpnpSession> session;
        session.emplace(std::move(onDeviceFound), services);
        const std::string target = settings->containsKey(kSearchTargetKey)
            ? settings->getValue(kSearchTargetKey).toStdString()
            : std::string("upnp:rootdevice");
        SearchState state;
        {
            const SearchThread searching(session->handle, target, services.search, state);
            // The whole time-out is listened for, however early the answers come.
            std::this_thread::sleep_until(start + timeout);
        }
        session.reset(); // the reports still in progress come in before this returns, none after it
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(rootLogger(), "UPnP session error: " << e.what());
    }

    std::map<std::string, std::vector<Candidate>> found;
    {
        const std::lock_guard<std::mutex> guard(mapLock);
        found.swap(foundMap.byKey);
    }
    std::vector<std::unique_ptr<DeviceSession>> sessions;
    for (auto& [key, candidates] : found) {
        // In report order: the first candidate set up is listed, a later one set up as well
        // goes at once, and one still running is finished before the next scan.
        std::unique_ptr<DeviceSession> listed;
        for (Candidate& candidate : candidates) {
            if (!candidate.setup)
                continue;
            const auto waitUntil = listed ? std::chrono::steady_clock::now() : deadline;
            if (candidate.setup->wait_until(waitUntil) != std::future_status::ready) {
                if (!listed)
                    LOG4CPLUS_ERROR(rootLogger(),
                        "Device @ '" << halvo::logText(candidate.device.address)
                                     << "' was not set up in time and is left out of the scan");
                unfinishedSetups.push_back(std::move(*candidate.setup));
                continue;
            }
            auto session = candidate.setup->get();
            if (session && !listed)
                listed = std::move(session);
        }
        if (listed)
            sessions.push_back(std::move(listed));
    }
    return sessions;
}

bool PluginImpl::scanForDevices()
{
    LOG4CPLUS_DEBUG(rootLogger(), "PluginImpl::scanForDevices");
    for (auto& session : deviceSessions)
        session.reset();
    deviceSessions.clear();
    unfinishedSetups.clear();

    const std::vector<FoundDevice> manual = manualDevice(*settings, &manualReport);
    if (manual.empty()) {
        deviceSessions = searchDevices();
    } else if (const DeviceFactory* factory = factoryFor(manual.front().protocolVersion)) {
        // The processor named by hand is the user's own: it gets the time its set-up takes.
        const FoundDevice& device = manual.front();
        if (auto session = (*factory)(
                device.address, device.port, device.name, settings.get(), std::chrono::steady_clock::time_point::max()))
            deviceSessions.push_back(std::move(session));
        else
            manualReport.outcome = acceptsConnections(device.address, device.port)
                ? ManualAddressReport::Outcome::silent
                : ManualAddressReport::Outcome::unreachable;
    } else {
        manualReport.outcome = ManualAddressReport::Outcome::unknownProtocol;
    }
    return !deviceSessions.empty();
}

bool PluginImpl::getDevice(std::uint32_t index, tunvik_io::Device** out)
{
    if (out == nullptr || index >= deviceSessions.size())
        return false;
    *out = deviceSessions[index]->getDevice();
    return true;
}

} // namespace halvo::halvoio
