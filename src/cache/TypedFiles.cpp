#include "cache/TypedFiles.h"

#include "support/Files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tarnwick {

namespace {

constexpr char TypedFilesName[] = ".typed";
// A record larger than this is not a record of ours: it is not read (the purge then only keeps
// what the valid extensions keep, as without a record).
constexpr std::int64_t LargestRecord = 64LL << 20;

} // namespace

std::string TypedFilesPath(const Folders& folders)
{
    return folders.Cache + TypedFilesName;
}

FileResult TypedFilesRecord::Add(const std::string& localName)
{
    if (localName.empty() || localName.find('\n') != std::string::npos)
        return FileResult::Failure("record", localName, EINVAL);
    FileResult result;
    if (!m_file.IsOpen())
        m_file = FileHandle::Open(m_path, FileHandle::Mode::Append, &result);
    if (!m_file.IsOpen())
        return result;
    // One write a line: a line is never interleaved with another's, and a killed run leaves whole
    // lines (a torn last line names no file and is dropped at the next purge).
    result = m_file.WriteAll(localName + "\n");
    if (!result.Ok())
        (void)m_file.Close(); // opened anew for the next name
    return result;
}

std::unordered_set<std::string> ReadTypedFiles(const Folders& folders)
{
    std::unordered_set<std::string> names;
    std::string text;
    if (!ReadWholeFile(TypedFilesPath(folders), text, LargestRecord).Ok())
        return names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.emplace(text, start, end - start);
        start = end + 1;
    }
    return names;
}

FileResult WriteTypedFiles(const Folders& folders, const std::unordered_set<std::string>& names)
{
    const std::string path = TypedFilesPath(folders);
    if (names.empty()) {
        if (!FileExists(path) || DeleteFile(path))
            return FileResult::Success();
        return FileResult::Failure("delete", path, errno);
    }
    // In order, so the file reads the same for the same names.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::string& name : sorted)
        text += name + "\n";
    return ReplaceFileAtomically(path, text);
}

} // namespace tarnwick
