// VPK files made up for tests and benchmarks: a version-2 directory tree
// naming the given game paths, with every file's bytes inside the one file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tov::testing {

// A VPK holding one file per path ("folder/name.ext"), each of bytesEach
// bytes after the tree.
std::string VPKWithPaths(const std::vector<std::string>& paths, size_t bytesEach = 1);

}  // namespace tov::testing
