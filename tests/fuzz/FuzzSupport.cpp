/*
 * Gives the fuzz targets one failure path, readable quoting for its messages, a per-process
 * scratch folder and file helpers that trap on error. Fail prints and traps, and FUZZ_CHECK,
 * WriteFileOrFail and ReadFileOrFail all end there. ScratchFolder makes its folder on the first
 * call and registers its removal at exit.
 */
#include "FuzzSupport.h"

#include "support/FileIo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace tarnwick::fuzz {

void Fail(const char* file, int line, const char* condition, const std::string& detail)
{
    std::fprintf(stderr, "\n%s:%d: property failed: %s\n%s\n", file, line, condition, detail.c_str());
    // Flushed before the trap, which ends the process without flushing stdio buffers.
    std::fflush(stderr);
    __builtin_trap();
}

std::string Quoted(std::string_view text)
{
    constexpr std::size_t Longest = 400;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < Longest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    // For example, a 1000-byte text gives its first 400 bytes quoted, then "... (1000 bytes)".
    if (text.size() > Longest)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

namespace {

std::string MakeScratchFolder()
{
    for (const char* parent : {"/dev/shm", "/tmp"}) {
        std::string path = std::string(parent) + "/tarnwick-fuzz-XXXXXX";
        // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed.
        if (::mkdtemp(path.data()) != nullptr)
            return path + "/";
    }
    // Fail never returns, so the function needs no return after the loop.
    Fail(__FILE__, __LINE__, "mkdtemp", "no scratch folder could be made under /dev/shm or /tmp");
}

// Never destroyed, so that the clean-up at exit still finds the name.
const std::string* Folder = nullptr;

void RemoveScratchFolder()
{
    std::error_code ignored; // a folder left behind costs a few bytes of /dev/shm, nothing more
    std::filesystem::remove_all(*Folder, ignored);
}

} // namespace

const std::string& ScratchFolder()
{
    if (Folder == nullptr) {
        Folder = new std::string(MakeScratchFolder());
        // Registered once, together with the only folder this process makes.
        std::atexit(RemoveScratchFolder);
    }
    return *Folder;
}

void WriteFileOrFail(const std::string& path, std::string_view bytes)
{
    const FileResult written = WriteWholeFile(path, bytes);
    FUZZ_CHECK(written.Ok(), "cannot write " + path);
}

std::string ReadFileOrFail(const std::string& path)
{
    std::string text;
    const FileResult read = ReadWholeFile(path, text);
    FUZZ_CHECK(read.Ok(), "cannot read " + path);
    return text;
}

} // namespace tarnwick::fuzz
