#pragma once

// The identity a test gives the link of an address when it records runs without a catalogue: the
// same address, the same link.

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::test {

inline std::int64_t LinkIdOf(const std::string& address)
{
    return static_cast<std::int64_t>(std::hash<std::string>{}(address) >> 2) + 1;
}

} // namespace tarnwick::test
