#include "cache/KeptFiles.h"

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"
#include "support/FileIo.h"
#include "support/Files.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

namespace {

// A stored page larger than this is not read for the names it holds: no page of a crawl is near
// it, and a file that size is no page to follow.
constexpr std::int64_t LargestPageRead = std::int64_t{64} << 20;

bool IsLower(char c)
{
    return c >= 'a' && c <= 'z';
}
// A character of a local name's extension (CacheExtension): lower-case letters, digits, "-", "_".
bool IsExtensionChar(char c)
{
    return IsLower(c) || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The words of text shaped as local names: eight lower-case letters, a dot and one to three
// extension characters, with no such character right before or after.
std::vector<std::string> LocalNamesIn(std::string_view text)
{
    std::vector<std::string> names;
    for (std::size_t dot = text.find('.', 8); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        const std::size_t start = dot - 8;
        bool letters = start == 0 || !IsExtensionChar(text[start - 1]);
        for (std::size_t i = start; letters && i < dot; ++i)
            letters = IsLower(text[i]);
        if (!letters)
            continue;
        std::size_t end = dot + 1;
        while (end < text.size() && end - dot <= 4 && IsExtensionChar(text[end]))
            ++end;
        if (end - dot - 1 >= 1 && end - dot - 1 <= 3 && (end == text.size() || !IsExtensionChar(text[end])))
            names.emplace_back(text.substr(start, end - start));
    }
    return names;
}

bool NamesOtherFiles(const std::string& name)
{
    return IsPageName(name) || ExtensionOf(name) == "css";
}

} // namespace

void AddReachableFiles(const std::string& cacheFolder, const std::string& start, std::unordered_set<std::string>& kept)
{
    std::vector<std::string> pending{start};
    std::string text;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (kept.contains(name) || !FileExists(cacheFolder + name))
            continue;
        kept.insert(name);
        if (!NamesOtherFiles(name) || !ReadWholeFile(cacheFolder + name, text, LargestPageRead).Ok())
            continue; // a file that cannot be read is kept, but leads nowhere
        for (std::string& named : LocalNamesIn(text)) {
            if (!kept.contains(named))
                pending.push_back(std::move(named));
        }
    }
}

std::unordered_set<std::string> FilesToKeep(const ProgramState& state)
{
    std::unordered_set<std::string> kept;
    kept.insert(LogPageName); // every link's way in
    std::unordered_map<std::int64_t, bool> inCatalogue; // identity -> the history knows its newest run
    for (const LinkRecord& link : state.Links.Records())
        inCatalogue.try_emplace(link.Id, false);
    for (auto& [link, name] : state.History.FilesOfNewestRuns()) {
        const auto found = inCatalogue.find(link);
        if (found == inCatalogue.end())
            continue;
        found->second = true;
        kept.insert(std::move(name));
    }
    for (const LinkRecord& link : state.Links.Records()) {
        if (!link.LocalFile.empty() && !inCatalogue.at(link.Id))
            AddReachableFiles(state.Folder.Cache, link.LocalFile, kept);
    }
    return kept;
}

} // namespace tarnwick
