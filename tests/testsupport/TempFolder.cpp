/*
 * Creates a unique temporary folder with mkdtemp on construction and deletes its whole tree on
 * destruction. File, Write and Read join names onto the folder's path, which ends in a slash.
 */
#include "testsupport/TempFolder.h"

#include "support/Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tarnwick::test {

TempFolder::TempFolder()
    : TempFolder(std::filesystem::temp_directory_path().string())
{ }

TempFolder::TempFolder(const std::string& parent)
{
    std::string pattern = (std::filesystem::path(parent) / "tarnwick-test-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder, so pattern then holds its real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    // The trailing slash lets File join a name by plain concatenation.
    m_path = pattern + "/";
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::File(std::string_view name) const
{
    // name is joined as given; "sub/x" needs sub to exist before Write.
    return m_path + std::string(name);
}

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const
{
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string TempFolder::Read(std::string_view name) const
{
    std::string contents;
    ReadWholeFile(File(name), contents);
    return contents;
}

} // namespace tarnwick::test
