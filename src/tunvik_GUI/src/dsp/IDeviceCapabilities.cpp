/*
 * Keeps the current answerer for device questions in a single slot that the getter, installer and
 * remover all reach through slot(), with NoDevice as the slot's fallback type.
 */
#include "dsp/IDeviceCapabilities.h"

#include "platform/ServiceSlot.h"

namespace halvo {
namespace {

class NoDevice final : public IDeviceCapabilities {
public:
    bool currentDeviceHasFilterSlots() override { return false; }
};

halvo::platform::ServiceSlot<IDeviceCapabilities, NoDevice>& slot()
{
    // A function-local static is built on the first call, so it is ready even for callers that run
    // during static initialisation.
    static halvo::platform::ServiceSlot<IDeviceCapabilities, NoDevice> instance;
    return instance;
}

} // namespace

std::shared_ptr<IDeviceCapabilities> deviceCapabilities()
{
    return slot().get();
}

std::shared_ptr<IDeviceCapabilities> setDeviceCapabilities(std::shared_ptr<IDeviceCapabilities> capabilities)
{
    return slot().install(std::move(capabilities));
}

void removeDeviceCapabilities(const std::shared_ptr<IDeviceCapabilities>& installed)
{
    slot().uninstall(installed);
}

} // namespace halvo
