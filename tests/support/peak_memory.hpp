#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace korvala::testing {

// The process's peak resident memory so far (VmHWM), in bytes.
inline std::size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace korvala::testing
