/*
 * Maps topology names to factory functions and builds handlers through them; createTopology
 * searches with findTopology and passes the callback on to the factory it finds.
 */
#include "halvoioapi/topology/FIIRHandler.h"
#include "halvoioapi/topology/FIRHandler.h"
#include "halvoioapi/topology/ITopology.h"
#include "halvoioapi/topology/ZKFIRHandler.h"

#include <array>
#include <utility>

namespace halvo::topology {

namespace {

// A function-local static is built on the first call, so lookups from other static initialisers
// also find a complete table. Returned entry pointers stay valid until the program ends.
const std::array<TopologyRegistration, 4>& registry()
{
    static const std::array<TopologyRegistration, 4> table {{
        {"FIIR", createFIIRHandler},
        {"FIR", createFIRHandler},
        {"ZKFIR", createZKFIRHandler},
        {"ZKFIR2", createZKFIR2Handler},
    }};
    return table;
}

// Built during static initialisation, so the first lookup never races the construction.
[[maybe_unused]] const auto& registryAtStartup = registry();

} // namespace

const TopologyRegistration* findTopology(const juce::String& name)
{
    for (const auto& entry : registry()) {
        // Whole names are compared, so "zkfir" finds "ZKFIR" and never "ZKFIR2", whatever the
        // table order.
        if (name.equalsIgnoreCase(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

ITopology* createTopology(const juce::String& name, ProgressCallback callback)
{
    const TopologyRegistration* entry = findTopology(name);
    return entry != nullptr ? entry->factory(std::move(callback)) : nullptr;
}

ITopology* createFIIRHandler(ProgressCallback callback)
{
    return new FIIRHandler(std::move(callback));
}

// Takes the callback only to match TopologyFactory; it is dropped, so this handler reports no
// progress.
ITopology* createFIRHandler(ProgressCallback)
{
    return new FIRHandler();
}

// ZKFIR names its record and layout types as template arguments, while ZKFIR2 has a handler class
// of its own.
ITopology* createZKFIRHandler(ProgressCallback callback)
{
    return new ZKFIRHandler<ZKFIR::SFilterBlock, ZKFIR::SFilter>(std::move(callback));
}

ITopology* createZKFIR2Handler(ProgressCallback callback)
{
    return new ZKFIR2Handler(std::move(callback));
}

} // namespace halvo::topology
