/*
 * Reads and writes the two side files in a fixed order, identities before attempts; loading
 * gathers every failure and goes on, saving stops at the first.
 */
#include "program/BesideCatalogue.h"

#include "catalogue/LinkAttempts.h"
#include "catalogue/LinkIds.h"

namespace tarnwick {

std::vector<std::string> SettleLoadedLinks(ProgramState& state)
{
    std::vector<std::string> trouble;
    const LinkIdsLoad ids = LoadLinkIds(state.Links, state.Folder, state.History.HighestLinkId());
    if (!ids.Result.Ok())
        trouble.push_back(ids.Result.Reason);
    // Fresh holds indexes into Links; they become URL and Id pairs so the history can match its
    // runs by address.
    std::vector<std::pair<std::string, std::int64_t>> fresh;
    for (const int i : ids.Fresh)
        fresh.emplace_back(state.Links.At(i).URL, state.Links.At(i).Id);
    if (const StoreResult adopted = state.History.AdoptRuns(fresh); !adopted.Ok())
        trouble.push_back(adopted.Reason);
    if (const FileResult attempts = LoadLinkAttempts(state.Links, state.Folder); !attempts.Ok())
        trouble.push_back(attempts.Reason);
    return trouble;
}

FileResult SaveBesideCatalogue(const Catalogue& links, const Folders& folders)
{
    if (FileResult ids = SaveLinkIds(links, folders); !ids.Ok())
        return ids;
    return SaveLinkAttempts(links, folders);
}

} // namespace tarnwick
