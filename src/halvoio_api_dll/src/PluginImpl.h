#pragma once
// The network device plug-in: finds networked processors (one configured by hand or all that
// answer a UPnP search) and turns each into a device of the TCP device protocol (version 1)
// or of the endpoint protocol (version 2).

#include "halvoio_api/DeviceSession.h"

#include "audio/TunvikIo.h"
#include "upnp/halvoio.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::halvoio {

/** Setting keys the scan reads from "halvoio.settings" on every scan. */
inline constexpr const char* kEnableIPOverrideKey = "EnableIPOverride";
inline constexpr const char* kDeviceKey = "Device";
inline constexpr const char* kHalvoIOVersionKey = "HalvoIOVersion";
inline constexpr const char* kDisableOldVersionKey = "DisableOldVersion";
inline constexpr const char* kSearchTargetKey = "ST";
inline constexpr const char* kUpnpTimeoutKey = "UPnPTimeout";

/**
 * Set-ups one UPnP search starts at most: any host can answer with as many processors as it
 * likes, and a listening room holds a handful. Reports beyond it are left out (logged once).
 */
inline constexpr std::size_t kMaxProcessorsPerSearch = 32;

/**
 * Set-ups of one search for the reports of one address: a host that answers for many
 * processors cannot take every set-up before the others have answered.
 */
inline constexpr std::size_t kMaxSetupsPerAddress = 8;

/**
 * Reports of one key (the SSDP USN) that differ in address, port or protocol and are each set
 * up: any host can answer with the key of a processor it has heard, so the first report of a
 * key need not be the processor's own. The first of them whose set-up succeeds is listed.
 */
inline constexpr std::size_t kMaxCandidatesPerKey = 8;

/**
 * Candidates of one key from one address: a processor answers on each of its two protocols,
 * and a host that repeats another's key under many ports takes no more of the key's slots.
 */
inline constexpr std::size_t kMaxCandidatesPerKeyAndAddress = 2;

/**
 * How long after its "UPnPTimeout" a search waits for the set-ups of the processors it found,
 * which run side by side from each processor's first report: the scan ends within the
 * time-out and 5 s, however many processors answered and however slowly they set up.
 */
inline constexpr std::chrono::milliseconds kSetupTimeAfterSearch {4500};

/** One processor found by a scan, before its device is made. */
struct FoundDevice {
    std::int32_t protocolVersion = 0; // 1: TCP device, 2: endpoint device; others give no device
    std::string address;
    std::uint32_t port = 0;
    std::string name; // empty for the processor configured by hand
};

/**
 * What became of the processor named by hand ("EnableIPOverride", "Device", "HalvoIOVersion")
 * in a plug-in's last scan, for the host to tell the user; the plug-in only logs it.
 */
struct ManualAddressReport {
    enum class Outcome {
        none, // no processor is named by hand
        listed, // it was set up and is listed
        malformed, // "Device" is no "TCP:address:port" (the network was searched instead)
        unknownProtocol, // "HalvoIOVersion" names neither 1 (TCP) nor 2 (endpoint)
        unreachable, // nothing accepted a connection at the address
        silent, // a connection was accepted, but no processor answered on it
    };
    Outcome outcome = Outcome::none;
    std::string device; // the "Device" text as set
    std::string target; // "host:port" (formatTarget); empty when malformed
    std::string protocol; // the "HalvoIOVersion" text as set
};

/**
 * A device factory: address, port, name, settings (not owned), and the time by which its set-up
 * ends (time_point::max() for none beyond the device's own budget); none when set-up failed.
 */
using DeviceFactory = std::function<std::unique_ptr<DeviceSession>(const std::string& address, std::uint32_t port,
    const std::string& name, juce::PropertySet* settings, std::chrono::steady_clock::time_point deadline)>;

/**
 * What a scan calls outside the plug-in. The defaults are the two device factories and the
 * discovery library; tests put recorders in their place.
 */
struct ScanServices {
    DeviceFactory createTcp; // protocol version 1
    DeviceFactory createEndpoint; // protocol version 2
    int (*create)(upnp_handle*, upnp_device_callback, void*) = upnp_create;
    int (*search)(upnp_handle, const char*) = upnp_search;
    void (*destroy)(upnp_handle) = upnp_destroy;

    /** createTcpDeviceSession, createEndpointDeviceSession and the discovery library. */
    static ScanServices standard();
};

/** The found-device function: key, protocol version, name, address, port. */
using UpnpFoundFunction = std::function<void(const std::string& key, std::uint32_t version, const std::string& name,
    const std::string& address, std::uint16_t port)>;

/**
 * The upnp_device_callback of a scan: copies the report's key, friendly name and host and calls
 * the UpnpFoundFunction that user points at with key, version, name, host and port.
 */
extern "C" void forwardUpnpDevice(const upnp_device* device, void* user);

/**
 * Owns one discovery handle for one search: construction opens it with forwardUpnpDevice
 * reporting to onFound (std::runtime_error "upnp init error" when that fails); destruction
 * closes it, after which no report arrives, and only then lets go of onFound.
 */
class ScopedUpnpSession {
public:
    ScopedUpnpSession(UpnpFoundFunction onFound, const ScanServices& services);
    ~ScopedUpnpSession();
    ScopedUpnpSession(const ScopedUpnpSession&) = delete;
    ScopedUpnpSession& operator=(const ScopedUpnpSession&) = delete;

    upnp_handle handle = nullptr;

private:
    UpnpFoundFunction onFound;
    void (*destroy)(upnp_handle);
};

/**
 * The plug-in object the audio manager creates with the shared settings of "halvoio.settings".
 * The audio manager calls one operation at a time; devices handed out are valid until the next
 * scan or the plug-in's destruction.
 */
class PluginImpl : public tunvik_io::Plugin {
public:
    explicit PluginImpl(std::shared_ptr<juce::PropertySet> settings, ScanServices services = ScanServices::standard());
    /** Destroys the devices from first to last. */
    ~PluginImpl() override;
    PluginImpl(const PluginImpl&) = delete;
    PluginImpl& operator=(const PluginImpl&) = delete;

    const char* getName() override;
    const char* getManufacturer() override;
    const char* getVersion() override;
    const char* getBuildDate() override;
    /**
     * Destroys the previous scan's devices, then takes the processor configured by hand or
     * searches for the whole "UPnPTimeout" (the request resent every 3 s), and makes a device
     * of every processor found; true when at least one device exists. Blocks the caller for the
     * manual processor's set-up, or for the search and at most kSetupTimeAfterSearch beyond it:
     * the found processors (at most kMaxProcessorsPerSearch set-ups, kMaxSetupsPerAddress of
     * them for one address, only on the address that answered) are set up side by side, and one
     * not ready by then is left out. Of the reports of one key, the first set up is listed.
     */
    bool scanForDevices() override;
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override;

    /**
     * The processor configured by "EnableIPOverride", "Device" and "HalvoIOVersion": empty when
     * none is configured or the text is malformed (then logged), else one entry. report (may
     * be null) learns which: none, malformed, or listed for one entry (the caller settles the
     * outcome of the set-up).
     */
    static std::vector<FoundDevice> manualDevice(
        const juce::PropertySet& settings, ManualAddressReport* report = nullptr);

    /** The last scan's account of the processor named by hand. */
    const ManualAddressReport& getManualAddressReport() const { return manualReport; }

    /** How long a failed manual set-up waits for a plain connection, to tell "nothing there" from "no answer". */
    static constexpr int kReachabilityProbeMs = 2000;

private:
    using SessionSetup = std::future<std::unique_ptr<DeviceSession>>;

    /** The factory of a protocol version, or null (another version, or none installed). */
    const DeviceFactory* factoryFor(std::int32_t protocolVersion) const;
    /** Runs the factory of device on a thread of its own; none when there is no factory. */
    std::optional<SessionSetup> startSetup(
        const FoundDevice& device, std::chrono::steady_clock::time_point deadline) const;
    /** The sessions of the processors the search found, in key order. */
    std::vector<std::unique_ptr<DeviceSession>> searchDevices();

    std::vector<std::unique_ptr<DeviceSession>> deviceSessions;
    // Set-ups a scan stopped waiting for: finished (and their sessions dropped) before the next
    // scan and the plug-in's end, bounded by the factories' own time-outs.
    std::vector<SessionSetup> unfinishedSetups;
    std::shared_ptr<juce::PropertySet> settings;
    ScanServices services;
    ManualAddressReport manualReport;
};

} // namespace halvo::halvoio
