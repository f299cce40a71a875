// The empty VPK written in place of a parked mod's file, so that the mods
// after it keep their numbers.
#pragma once

#include <string>

namespace tov::mods {

// The VPK signature 0x55AA1234 (stored little-endian: 34 12 AA 55).
inline constexpr uint32_t vpkMagic = 0x55AA1234;

// The 77 bytes of a valid, empty version-2 VPK.
const std::string& PlaceholderVPK();
// Lowercase hex SHA-256 of PlaceholderVPK().
const std::string& PlaceholderHash();

}  // namespace tov::mods
