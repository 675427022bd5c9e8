#pragma once
// Opens the clang-built test plug-in library as the audio manager's plug-in loader would, for
// the tests that hand its processor to the manager or call its entry functions themselves.

#include "audio/PluginHolder.h"

#include <cstdint>
#include <memory>

namespace halvo::audiotest {

/**
 * The library's plug-in object for the interface version, held with the library's handle
 * (the holder closes it). The object is null for a version the library does not offer. Null,
 * and a test failure, when the library cannot be opened or lacks its entry function.
 */
std::unique_ptr<audio::PluginHolder> loadTestPlugin(std::uint32_t version = 5);

} // namespace halvo::audiotest
