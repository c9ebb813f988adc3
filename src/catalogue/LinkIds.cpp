/*
 * Gives every catalogue link a lasting numeric identity and keeps the identities in a file of
 * their own. Loading reads a "next" line and identity–address lines, and drops repeated or
 * unreadable identities. It then matches links in three passes: same place and address, then the
 * earliest free entry of the same address, then a new number. New numbers start above both the
 * file and highestUsed. The result becomes the catalogue's NextId, which SaveLinkIds writes first.
 */
#include "catalogue/LinkIds.h"

#include "catalogue/TabFields.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick {

namespace {

// Far more than a catalogue's identities take; a larger file is not ours and is not read.
constexpr std::int64_t LargestFile = 64LL << 20;

// Gives 0 for anything that is not wholly a decimal number above 0: "7x", "-1", "0" or an
// overflow.
std::int64_t PositiveNumber(std::string_view text)
{
    std::int64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() && read.ptr == text.data() + text.size() && value > 0 ? value : 0;
}

// One readable line of the file. Taken marks an entry already given to a link, so one identity
// never goes to two links.
struct KnownLink
{
    std::int64_t Id = 0;
    std::string Address;
    bool Taken = false;
};

} // namespace

std::string LinkIdsPath(const Folders& folders)
{
    return folders.Base + LinkIdsFileName;
}

LinkIdsLoad LoadLinkIds(Catalogue& links, const Folders& folders, std::int64_t highestUsed)
{
    LinkIdsLoad load;
    std::string text;
    // The failure is reported, but loading goes on with empty text, so every link gets a fresh
    // identity.
    if (FileResult read = ReadWholeFile(LinkIdsPath(folders), text, LargestFile); !read.Ok() && read.Error != ENOENT)
        load.Result = std::move(read); // the links get new identities; their history is found by address

    // A negative highestUsed counts as 0, so the lowest identity ever given is 1.
    std::int64_t next = std::max<std::int64_t>(highestUsed, 0) + 1;
    std::vector<KnownLink> known;
    std::unordered_set<std::int64_t> seen; // a hand-edited file may name one identity twice
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        const std::int64_t number = PositiveNumber(line.substr(tab + 1));
        if (line.substr(0, tab) == "next") {
            // The "next" line can only raise next. With "next 3" and a line naming 7, next still
            // ends at 8.
            if (number != 0)
                next = std::max(next, number);
            continue;
        }
        const std::int64_t id = PositiveNumber(line.substr(0, tab));
        // A repeated identity keeps only its first line.
        if (id == 0 || !seen.insert(id).second)
            continue;
        next = std::max(next, id + 1);
        known.push_back({id, UnescapeTabField(line.substr(tab + 1)), false});
    }

    // Catalogue indexes run from 1, so link i sits at i - 1.
    std::vector<bool> matched(static_cast<std::size_t>(links.Count()), false);
    const auto take = [&](int i, KnownLink& entry) {
        links.At(i).Id = entry.Id;
        entry.Taken = true;
        matched[static_cast<std::size_t>(i - 1)] = true;
    };
    // Where it was, with the address it had: two links of one address keep theirs in order.
    for (int i = 1; i <= links.Count() && i <= static_cast<int>(known.size()); ++i) {
        // Entry k-1 is held against link k. A file written in catalogue order therefore matches
        // link by link.
        if (known[static_cast<std::size_t>(i - 1)].Address == links.At(i).URL)
            take(i, known[static_cast<std::size_t>(i - 1)]);
    }
    // Elsewhere: the first of its address not taken yet.
    std::unordered_multimap<std::string, std::size_t> byAddress;
    // Only entries no link took go into the map, each under its place in the file.
    for (std::size_t k = 0; k < known.size(); ++k) {
        if (!known[k].Taken)
            byAddress.emplace(known[k].Address, k);
    }
    for (int i = 1; i <= links.Count() && !byAddress.empty(); ++i) {
        if (matched[static_cast<std::size_t>(i - 1)])
            continue;
        auto [first, last] = byAddress.equal_range(links.At(i).URL);
        std::size_t best = known.size();
        // The lowest place among the entries of this address wins. best stays known.size() when
        // there is none.
        for (auto it = first; it != last; ++it)
            best = std::min(best, it->second);
        if (best == known.size())
            continue;
        take(i, known[best]);
        // Only the chosen entry is erased, so the next link of that address takes the following
        // one.
        for (auto it = first; it != last; ++it) {
            if (it->second == best) {
                byAddress.erase(it);
                break;
            }
        }
    }
    // Unmatched links get consecutive numbers in catalogue order. With next 8, two such links take
    // 8 and 9, and NextId becomes 10.
    for (int i = 1; i <= links.Count(); ++i) {
        if (!matched[static_cast<std::size_t>(i - 1)]) {
            links.At(i).Id = next++;
            load.Fresh.push_back(i);
        }
    }
    links.NextId = next;
    return load;
}

FileResult SaveLinkIds(const Catalogue& links, const Folders& folders)
{
    // Links follow in catalogue order, which is what the place-and-address pass matches first.
    std::string text = "next\t" + std::to_string(links.NextId) + "\n";
    for (const LinkRecord& link : links.Records())
        text += std::to_string(link.Id) + "\t" + EscapeTabField(link.URL) + "\n";
    return ReplaceFileAtomically(LinkIdsPath(folders), text);
}

} // namespace tarnwick
