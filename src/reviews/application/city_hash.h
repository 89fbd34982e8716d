#pragma once

#include <cstdint>
#include <string_view>

namespace reviews::application {

// The 64-bit CityHash of `bytes` (the function of the 1.0 releases, the same
// on every platform and run). It keys a local patch's draft by its content,
// so its value must never change between versions of the program.
std::uint64_t CityHash64(std::string_view bytes);

}  // namespace reviews::application
