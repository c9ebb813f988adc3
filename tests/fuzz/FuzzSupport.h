#pragma once

// What the fuzz targets share: a check that names the property that failed and stops the run,
// readable quoting of odd bytes for its message, and a scratch folder for targets whose code under
// test reads and writes files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::fuzz {

// Prints where and what failed to stderr and traps, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& detail);

// The text in double quotes with control characters, quotes, backslashes and bytes above 0x7E
// written as escapes, cut after a few hundred bytes: fit for a failure message.
std::string Quoted(std::string_view text);

// A folder of this process only (ending in "/"), made on first use under /dev/shm (or /tmp) and
// removed when the process exits normally.
const std::string& ScratchFolder();

// Writes the bytes to the file, replacing it; traps when that fails, since no property can be
// checked without the file.
void WriteFileOrFail(const std::string& path, std::string_view bytes);

// The whole file; traps when it cannot be read.
std::string ReadFileOrFail(const std::string& path);

// The fuzzer's bytes as text.
inline std::string_view InputText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace tarnwick::fuzz

// Checks a property; detail is an expression that builds the message and runs only on failure.
#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::tarnwick::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                          \
    } while (false)
