#pragma once
// The program's asset archive: a ZIP file made from assets/ at build time and linked
// into the program image, so no copy of it lies beside the program.

#include <cstdint>
#include <span>

namespace halvo::assets {

/**
 * The bytes of the embedded ZIP archive, where they lie in the program image: never
 * copied, valid for the life of the process, read-only, any thread. The archive's
 * entries stand in the position order that the program relies on (the generated list
 * halvo_assets_positions.txt beside the archive in the build folder).
 */
std::span<const std::uint8_t> archive() noexcept;

} // namespace halvo::assets
