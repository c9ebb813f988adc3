/*
 * Shared checks for the catalogue fuzz targets: loading a file at a fixed moment, asserting what
 * each loaded link must be, predicting what a save and a load give back, and running that round
 * trip. Load wraps LoadCatalogue with null status and events; CheckLoadedLinks walks the 1-based
 * catalogue beside the list's 0-based items; CheckSaveAndLoad saves, checks the bytes, loads,
 * compares each link with AsSaved and saves once more. Every failure goes through FUZZ_CHECK with
 * a message built from Describe.
 */
#include "CatalogueChecks.h"

#include "FuzzSupport.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/ScheduleRule.h"
#include "support/DayNumber.h"
#include "support/Text.h"

#include <algorithm>
#include <unordered_set>

namespace tarnwick::fuzz {

namespace {

// Control bytes are those below 0x20 and DEL; the cast keeps bytes of 0x80 and above, which a
// signed char would make negative, from counting.
bool HasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Puts the fields the round trip compares into one line for failure messages; width is
// OutsideHosts, and day numbers go through NumberText.
std::string Describe(const LinkRecord& record)
{
    return "URL " + Quoted(record.URL) + " title " + Quoted(record.Title) + " local " + Quoted(record.LocalFile)
        + " frequency " + std::to_string(record.Frequency) + " hour " + std::to_string(record.Hour) + " depth "
        + std::to_string(record.Depth) + " width " + std::to_string(record.OutsideHosts) + " last "
        + NumberText(record.LastDownload) + " unread last " + Quoted(record.UnreadLastDownload) + " next "
        + NumberText(record.NextDownload);
}

} // namespace

const Clock& FuzzClock()
{
    // A function-local static, built on first call; every load and schedule check in a run sees
    // this one moment, so NextDownload values can be compared exactly.
    static const test::FixedClock clock(DayNumberOf({2026, 12, 9, 10, 30, 0}));
    return clock;
}

void Load(const std::string& path, bool append, LoadSource source, Catalogue& links, test::MemoryLinkList& list)
{
    test::NullStatusDisplay status;
    test::NullCatalogueLoadEvents events;
    FUZZ_CHECK(
        LoadCatalogue(path, append, links, list, status, events, FuzzClock(), source).Ok(), "cannot load " + path);
}

void CheckLoadedLinks(const Catalogue& links, const test::MemoryLinkList& list, LoadSource source)
{
    FUZZ_CHECK(list.ItemCount() == links.Count(), "the list has " + std::to_string(list.ItemCount()) + " items");
    std::unordered_set<std::string> addresses;
    // Catalogue positions start at 1, the list's items at 0, hence i - 1 below.
    for (int i = 1; i <= links.Count(); ++i) {
        const LinkRecord& record = links.At(i);
        const std::string where = "link " + std::to_string(i) + ": " + Describe(record);
        FUZZ_CHECK(list.Items()[static_cast<std::size_t>(i - 1)] == record.Title, where);
        // Only an import must give a fetchable address; the program's own catalogue may hold
        // others.
        if (source == LoadSource::Import)
            FUZZ_CHECK(
                StartsWithIgnoreCase(record.URL, "http://") || StartsWithIgnoreCase(record.URL, "https://"), where);
        FUZZ_CHECK(!TrimBlanks(record.URL).empty(), where);
        FUZZ_CHECK(!HasControlCharacter(record.URL), where);
        // Normalising a stored address must give it back unchanged, so every loaded address is
        // already in normal form.
        FUZZ_CHECK(NormaliseLoadedAddress(record.URL) == record.URL, where);
        // Insert reports false when the address was seen before, which catches a second link of
        // the same address.
        FUZZ_CHECK(addresses.insert(record.URL).second, "a second link of the same address: " + where);
        FUZZ_CHECK(!record.Title.empty(), where);
        FUZZ_CHECK(PrintableOnly(record.Title) == record.Title, "the title is not printable UTF-8: " + where);
        // An empty local name is allowed; any other must be a single plain name, not a dot entry
        // and with no separator or control byte.
        if (!record.LocalFile.empty()) {
            FUZZ_CHECK(record.LocalFile != "." && record.LocalFile != "..", where);
            FUZZ_CHECK(record.LocalFile.find_first_of("/\\") == std::string::npos, where);
            FUZZ_CHECK(std::none_of(record.LocalFile.begin(), record.LocalFile.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                where);
        }
        // Both sides use the same rule at the same fixed moment, so exact equality holds.
        FUZZ_CHECK(record.NextDownload == NextDownloadTime(record, FuzzClock()), where);
        // The loader leaves the last attempt of every link empty.
        FUZZ_CHECK(record.LastAttempt == LinkAttempt{}, where);
    }
}

// Only the quote and the two angle brackets are encoded: a"b comes back as a%22b, every other byte
// as it stands.
LinkRecord AsSaved(const LinkRecord& record)
{
    LinkRecord saved;
    for (const char c : record.URL) {
        if (c == '"')
            saved.URL += "%22";
        else if (c == '<')
            saved.URL += "%3C";
        else if (c == '>')
            saved.URL += "%3E";
        else
            saved.URL += c;
    }
    saved.Title = record.Title;
    saved.LocalFile = record.LocalFile;
    saved.Frequency = record.Frequency;
    saved.Hour = record.Hour;
    saved.Depth = record.Depth;
    saved.OutsideHosts = record.OutsideHosts;
    saved.Rendered = record.Rendered;
    // The expected time is the one the written text reads back as, so rounding in the file is part
    // of the prediction.
    saved.LastDownload = ReadNumber(NumberText(record.LastDownload));
    // A time too large to read is written back as it came while the link has no other.
    if (record.LastDownload == 0)
        saved.UnreadLastDownload = record.UnreadLastDownload;
    // The schedule is worked out again from the saved fields at the fixed moment, as the loader
    // does.
    saved.NextDownload = NextDownloadTime(saved, FuzzClock());
    return saved;
}

void CheckSaveAndLoad(const Catalogue& links, const Folders& folders)
{
    std::string error;
    FUZZ_CHECK(SaveCatalogue(links, folders, error), error);
    const std::string path = CatalogueFilePath(folders);
    const std::string saved = ReadFileOrFail(path);
    std::string lines;
    // The file must be exactly each link's CatalogueLine in order, with nothing before, between or
    // after.
    for (const LinkRecord& record : links.Records())
        lines += CatalogueLine(record);
    FUZZ_CHECK(saved == lines, "the file is not the lines of the links: " + Quoted(saved));

    Catalogue loaded;
    test::MemoryLinkList list;
    Load(path, false, LoadSource::OwnCatalogue, loaded, list);
    CheckLoadedLinks(loaded, list, LoadSource::OwnCatalogue);
    FUZZ_CHECK(loaded.Count() == links.Count(),
        "saved " + std::to_string(links.Count()) + " links, loaded " + std::to_string(loaded.Count()) + " from "
            + Quoted(saved));
    FUZZ_CHECK(loaded.LinkCount == loaded.Count(), std::to_string(loaded.LinkCount));
    // After a load the list stands on its first item, or at -1 when the catalogue is empty.
    FUZZ_CHECK(list.CurrentPosition() == (loaded.Count() > 0 ? 0 : -1), std::to_string(list.CurrentPosition()));
    for (int i = 1; i <= links.Count(); ++i) {
        // Whatever a save writes, a link falls due when it did before.
        FUZZ_CHECK(loaded.At(i).NextDownload == links.At(i).NextDownload,
            "the schedule of link " + std::to_string(i) + " changed: " + Describe(links.At(i)) + "\nloaded as "
                + Describe(loaded.At(i)));
        LinkRecord expected = AsSaved(links.At(i));
        expected.Id = loaded.At(i).Id; // kept beside the catalogue, not in it
        FUZZ_CHECK(loaded.At(i) == expected,
            "link " + std::to_string(i) + " saved as " + Quoted(CatalogueLine(links.At(i))) + "\nexpected "
                + Describe(expected) + "\nloaded   " + Describe(loaded.At(i)));
    }

    // Saving what was just loaded must write the same bytes, so a saved file stays fixed through
    // further loads and saves.
    FUZZ_CHECK(SaveCatalogue(loaded, folders, error), error);
    const std::string again = ReadFileOrFail(path);
    FUZZ_CHECK(again == saved, "a second save wrote " + Quoted(again) + "\nthe first " + Quoted(saved));
}

} // namespace tarnwick::fuzz
