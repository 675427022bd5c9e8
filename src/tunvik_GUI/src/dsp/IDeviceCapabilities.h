#pragma once
// What the DSP side needs to know about the selected audio device. The audio layer sits
// above this library: it implements the interface and installs itself; until then every
// answer is "no device".

#include <memory>

namespace halvo {

/** Threading: any thread (the optimisation chain asks on the message thread). */
class IDeviceCapabilities {
public:
    virtual ~IDeviceCapabilities() = default;

    /** True when a device is selected and it holds filter slots (the export page can fill them). */
    virtual bool currentDeviceHasFilterSlots() = 0;
};

/** The installed answerer (a "no device" stand-in until one is installed); the pointer keeps it alive. */
std::shared_ptr<IDeviceCapabilities> deviceCapabilities();

/** Installs an answerer (null restores the stand-in) and returns the previous one. */
std::shared_ptr<IDeviceCapabilities> setDeviceCapabilities(std::shared_ptr<IDeviceCapabilities> capabilities);

/** Restores the stand-in if installed is still the installed answerer. */
void removeDeviceCapabilities(const std::shared_ptr<IDeviceCapabilities>& installed);

} // namespace halvo
