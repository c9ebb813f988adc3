// The files kept beside the catalogue and the addresses the user types. The input is a links.ids
// file; its addresses (and a few of its own lines read as typed addresses) make the catalogue it is
// loaded into. Every link gets a positive identity of its own, the next one is above them all and
// above what the history holds, a save and a load give each link its identity again; a typed
// address is either refused with a reason or completed to a web address that completes to itself.
// The same input read as attempts.dat gives each link a last attempt that a save and a load keep.

#include "FuzzSupport.h"
#include "catalogue/LinkAttempts.h"
#include "catalogue/LinkIds.h"
#include "catalogue/TabFields.h"
#include "testsupport/CoreFakes.h"
#include "url/TypedAddress.h"
#include "url/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tarnwick;

namespace {

constexpr std::int64_t HighestUsed = 40;

void CheckTyped(std::string_view typed)
{
    const TypedAddress once = CompleteTypedAddress(typed);
    if (!once.Ok())
        return;
    FUZZ_CHECK(HasWebScheme(once.Address), fuzz::Quoted(typed) + " gives " + fuzz::Quoted(once.Address));
    const TypedAddress twice = CompleteTypedAddress(once.Address);
    FUZZ_CHECK(twice.Ok() && twice.Address == once.Address,
        fuzz::Quoted(once.Address) + " gives " + fuzz::Quoted(twice.Address) + ": " + twice.Problem);
}

std::vector<std::int64_t> Ids(const Catalogue& links)
{
    std::vector<std::int64_t> ids;
    for (const LinkRecord& link : links.Records())
        ids.push_back(link.Id);
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::InputText(data, size);
    const Folders folders{fuzz::ScratchFolder(), fuzz::ScratchFolder() + "cache/"};
    fuzz::WriteFileOrFail(LinkIdsPath(folders), input);

    // The catalogue: the address part of each line (after its first tab), a line without one as it is.
    Catalogue links;
    test::MemoryLinkList list;
    std::string_view rest = input;
    for (int lines = 0; !rest.empty() && lines < 64; ++lines) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        CheckTyped(line);
        const std::size_t tab = line.find('\t');
        LinkRecord link;
        link.URL = UnescapeTabField(tab == std::string_view::npos ? line : line.substr(tab + 1));
        links.Append(link, list);
    }

    const LinkIdsLoad load = LoadLinkIds(links, folders, HighestUsed);
    FUZZ_CHECK(load.Result.Ok(), load.Result.Reason);
    std::unordered_set<std::int64_t> seen;
    for (const LinkRecord& link : links.Records()) {
        FUZZ_CHECK(link.Id > 0 && seen.insert(link.Id).second, "identity " + std::to_string(link.Id) + " twice");
        FUZZ_CHECK(link.Id < links.NextId, "the next identity " + std::to_string(links.NextId) + " is taken");
    }
    FUZZ_CHECK(links.NextId > HighestUsed, std::to_string(links.NextId));
    for (const int i : load.Fresh)
        FUZZ_CHECK(links.At(i).Id > HighestUsed, "a new identity the history holds: " + std::to_string(links.At(i).Id));

    const FileResult saved = SaveLinkIds(links, folders);
    FUZZ_CHECK(saved.Ok(), saved.Reason);
    Catalogue again;
    for (const LinkRecord& link : links.Records()) {
        LinkRecord copy;
        copy.URL = link.URL;
        again.Append(copy, list);
    }
    const LinkIdsLoad reload = LoadLinkIds(again, folders, HighestUsed);
    FUZZ_CHECK(reload.Fresh.empty() && Ids(again) == Ids(links), "a save and a load changed the identities");
    FUZZ_CHECK(again.NextId == links.NextId, std::to_string(again.NextId) + " after " + std::to_string(links.NextId));

    fuzz::WriteFileOrFail(LinkAttemptsPath(folders), input);
    const FileResult attempts = LoadLinkAttempts(links, folders);
    FUZZ_CHECK(attempts.Ok(), attempts.Reason);
    for (const LinkRecord& link : links.Records()) {
        const LinkAttempt& last = link.LastAttempt;
        FUZZ_CHECK(last.When >= 0 && last.FailuresInARow >= 0 && last.FailuresInARow <= 1'000'000,
            "attempt at " + std::to_string(last.When) + ", " + std::to_string(last.FailuresInARow) + " failures");
    }
    const FileResult attemptsSaved = SaveLinkAttempts(links, folders);
    FUZZ_CHECK(attemptsSaved.Ok(), attemptsSaved.Reason);
    FUZZ_CHECK(LoadLinkAttempts(again, folders).Ok(), "the saved attempts do not load");
    for (int i = 1; i <= links.Count(); ++i)
        FUZZ_CHECK(again.At(i).LastAttempt == links.At(i).LastAttempt, "a save and a load changed an attempt");
    return 0;
}
