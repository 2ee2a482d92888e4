#pragma once

// The running program's own resources. Windows only: elsewhere the program
// carries the same bytes among its Qt resources.

#include <cstddef>
#include <vector>

namespace varnel {

// The bytes of the program's VS_VERSIONINFO resource (RT_VERSION, identifier 1),
// or nothing when the program has none. Never throws but std::bad_alloc.
std::vector<std::byte> readOwnVersionResource();

} // namespace varnel
