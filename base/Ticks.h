// Bounds on a millisecond tick count that wraps around (the system's GetTickCount): no Windows
// needed.
#pragma once
#include <cstdint>

namespace base {

// What is left of boundMs since start, at now; 0 once it has passed. Right across the count's
// wrap, as long as the bound is under 49 days.
inline std::uint32_t MillisecondsLeft(std::uint32_t start, std::uint32_t boundMs,
                                      std::uint32_t now) {
  const std::uint32_t elapsed = now - start;
  return elapsed >= boundMs ? 0 : boundMs - elapsed;
}

}  // namespace base
