#pragma once

// The peak resident memory of the test process, for tests that bound what an operation keeps in
// memory. Each test runs in a process of its own, so a reset before the operation measures it alone.

#include <fstream>
#include <string>

namespace tarnwick::test {

// The peak resident memory of this process in KiB (VmHWM), after an optional reset of the peak to
// the present; -1 when unknown.
inline long PeakResidentKiB(bool reset = false)
{
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// AddressSanitizer keeps freed memory in quarantine, so under it a peak measures its churn, not ours.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PeakMemoryIsMeaningful = false;
#else
constexpr bool PeakMemoryIsMeaningful = true;
#endif

} // namespace tarnwick::test
