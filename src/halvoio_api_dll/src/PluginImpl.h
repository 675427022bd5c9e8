#pragma once
// The network device plug-in: finds networked processors (one configured by hand or all that
// answer a UPnP search) and turns each into a device of the TCP device protocol (version 1)
// or of the endpoint protocol (version 2).

#include "halvoio_api/DeviceSession.h"

#include "audio/TunvikIo.h"
#include "upnp/halvoio.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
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

/** One processor found by a scan, before its device is made. */
struct FoundDevice {
    std::int32_t protocolVersion = 0; // 1: TCP device, 2: endpoint device; others give no device
    std::string address;
    std::uint32_t port = 0;
    std::string name; // empty for the processor configured by hand
};

/** A device factory: address, port, name, settings (not owned); none when set-up failed. */
using DeviceFactory = std::function<std::unique_ptr<DeviceSession>(
    const std::string& address, std::uint32_t port, const std::string& name, juce::PropertySet* settings)>;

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
     * search plus the factories' set-up.
     */
    bool scanForDevices() override;
    bool getDevice(std::uint32_t index, tunvik_io::Device** out) override;

    /**
     * The processor configured by "EnableIPOverride", "Device" and "HalvoIOVersion": empty when
     * none is configured or the text is malformed (then logged), else one entry.
     */
    static std::vector<FoundDevice> manualDevice(const juce::PropertySet& settings);

private:
    std::vector<FoundDevice> searchDevices();

    std::vector<std::unique_ptr<DeviceSession>> deviceSessions;
    std::shared_ptr<juce::PropertySet> settings;
    ScanServices services;
};

} // namespace halvo::halvoio
