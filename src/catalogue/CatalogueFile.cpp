#include "catalogue/CatalogueFile.h"

#include "catalogue/LinkAttempts.h"
#include "catalogue/ScheduleRule.h"
#include "support/FileIo.h"
#include "support/HtmlText.h"
#include "support/Text.h"
#include "url/Url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace tarnwick {

namespace {

constexpr char LoadingCaption[] = "Loading Links";

// Repainting the status text for every link of a large file would cost more than the load itself;
// about 30 pictures a second look the same to the user.
constexpr auto StatusInterval = std::chrono::milliseconds(1000 / 30);

// Shows "Loading" and a link's title: the first link at once, later ones at most once per
// StatusInterval, and the last one when the load ends, so the window never lags behind for good.
class LinkProgress
{
public:
    explicit LinkProgress(StatusDisplay& status)
        : m_status(status)
    { }

    void Loaded(const std::string& title)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_shownAny && now - m_lastShown < StatusInterval) {
            m_pending = title;
            return;
        }
        Show(title);
        m_lastShown = now;
        m_shownAny = true;
    }

    void Finish()
    {
        if (m_pending)
            Show(*m_pending);
    }

private:
    void Show(const std::string& title)
    {
        m_status.StatusWindow(LoadingCaption, std::string("Loading ") + CrLf + title, "", false);
        m_pending.reset();
    }

    StatusDisplay& m_status;
    std::chrono::steady_clock::time_point m_lastShown;
    bool m_shownAny = false;
    std::optional<std::string> m_pending;
};

// An address as the catalogue file writes it: a character that would end the quoted value or the
// tag (an address typed by hand may hold one) is percent-encoded, which names the same address.
// The loader keeps addresses in this spelling too, so that one address never stands in the
// catalogue twice, once in each spelling, to become two links of the same address in the file.
std::string SavedAddress(std::string_view address)
{
    std::string saved;
    saved.reserve(address.size());
    for (const char c : address) {
        switch (c) {
        case '"':
            saved += "%22";
            break;
        case '<':
            saved += "%3C";
            break;
        case '>':
            saved += "%3E";
            break;
        default:
            saved += c;
        }
    }
    return saved;
}

// The address of an anchor or embedded reference, normalised; "" when the tag holds none (no
// attribute, an unquoted or empty address). From another page only an absolute "http://" or
// "https://" address is taken; from the program's own file every address it wrote is.
std::string AddressOfTag(std::string_view tag, LoadSource source)
{
    std::size_t at = FindIgnoreCase(tag, "href=");
    if (at == 0)
        at = FindIgnoreCase(tag, "src=");
    if (at == 0)
        return {};
    const std::string quoted = FindBetween(tag, at, "\"", "\"");
    if (quoted.size() < 2)
        return {};
    std::string address = quoted.substr(1, quoted.size() - 2);
    // Another page's attribute means what a browser reads in it: every bookmarks export writes "&"
    // as "&amp;". The program's own file holds addresses as they were typed.
    if (source == LoadSource::Import) {
        address = DecodeCharacterReferences(address);
        if (!HasWebScheme(address))
            return {};
    }
    // Control characters have no place in an address (a line end would cut the request short);
    // they go, as browsers drop the line breaks of an address that was wrapped.
    std::erase_if(address, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    std::string normalised = NormaliseLoadedAddress(SavedAddress(address));
    // Blanks alone (also before a fragment) are no address.
    if (TrimBlanks(normalised).empty())
        return {};
    return normalised;
}

} // namespace

int RemoveSaveLeftovers(const Folders& folders)
{
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folders.Base, error)) {
        const std::string name = entry.path().filename().string();
        for (const std::string_view saved :
            {std::string_view(CatalogueFileName), std::string_view(LinkAttemptsFileName)}) {
            const std::size_t prefix = saved.size() + 1; // the name and a dot
            if (name.size() != prefix + 6 || name.compare(0, saved.size(), saved) != 0 || name[saved.size()] != '.')
                continue;
            const bool made = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
            std::error_code ignored;
            if (made && entry.is_regular_file(ignored) && std::filesystem::remove(entry.path(), ignored))
                ++removed;
        }
    }
    return removed;
}

std::string NormaliseLoadedAddress(std::string address)
{
    // The fragment goes first: "http://h/#top" is "http://h/", which then gains "index.html" at
    // once instead of at the next load, where it would meet a link of the same address.
    if (const std::size_t hash = address.find('#'); hash != std::string::npos)
        address.resize(hash);
    if (EndsWith(address, "/"))
        address += "index.html";
    // A redirecting address that carries its target as the last parameter stands for that target;
    // any other address with a query is kept whole, or it could never be loaded again. The target
    // holds no "#" and no "=", so one more "/" rule makes the result final.
    if (const std::size_t equals = address.rfind('='); equals != std::string::npos) {
        const std::string_view target = std::string_view(address).substr(equals + 1);
        if (HasWebScheme(target)) {
            address = std::string(target);
            if (EndsWith(address, "/"))
                address += "index.html";
        }
    }
    return address;
}

namespace {

// A cache file is always a plain name inside the cache folder; anything that could point outside
// it (or at the folder itself) comes from a damaged or foreign file and is not taken.
bool IsBareFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

// Applies one "<!key=value>" tag to the record. Unknown keys, tags without "=" and numbers outside
// the 16-bit range change nothing, so a damaged tag costs one field, not the rest of the file. A
// last-download time too large for a number changes nothing either, and is kept to be written back.
void ApplyFieldTag(std::string_view tag, LinkRecord& record)
{
    const std::size_t equals = tag.find('=');
    if (equals == std::string_view::npos)
        return;
    // The tag ends at its first ">", which is the first ">" after the "=".
    const std::string_view value = tag.substr(equals + 1, tag.size() - equals - 2);
    const std::string key = ToLower(tag.substr(0, 7));
    int number = 0;
    if (key == "<!frequ") {
        if (ReadInt16(value, number))
            record.Frequency = number;
    } else if (key == "<!time=") {
        if (ReadInt16(value, number))
            record.Hour = number;
    } else if (key == "<!depth") {
        if (ReadInt16(value, number))
            record.Depth = number;
    } else if (key == "<!width") {
        if (ReadInt16(value, number))
            record.OutsideHosts = number;
    } else if (key == "<!local") {
        if (IsBareFileName(value))
            record.LocalFile = std::string(value);
    } else if (key == "<!rende") {
        record.Rendered = value == "1"; // "<!render=1>"
    } else if (key == "<!last=") {
        bool finite = true;
        const double last = ReadNumber(value, &finite);
        if (finite)
            record.LastDownload = last;
        else
            record.UnreadLastDownload = std::string(value);
    }
}

// Reads the field tags that follow a link's title, from position reading. Returns where scanning
// goes on: past the last tag read, or at the first tag that is neither a field tag nor "</a>" (the
// next line's anchor, for one), so that the scan examines it.
std::size_t ReadFieldTags(std::string_view text, std::size_t reading, LinkRecord& record)
{
    for (;;) {
        std::size_t tagStart = reading;
        const std::string tag = FindBetween(text, tagStart, "<", ">");
        if (tag.empty())
            return reading;
        if (StartsWith(tag, "<!")) {
            ApplyFieldTag(tag, record);
        } else if (tag != "</a>") {
            return tagStart;
        }
        reading = tagStart + tag.size();
    }
}

// Windows-1252 characters 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same
// value, which PrintableOnly then removes.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string Cp1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80 && c <= 0x9F)
            AppendUtf8(out, Cp1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more;
        char32_t c;
        char32_t lowest;
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            c = lead & 0x1F;
            lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            c = lead & 0x0F;
            lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            c = lead & 0x07;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= more)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

} // namespace

std::string CatalogueFilePath(const Folders& folders)
{
    return folders.Base + CatalogueFileName;
}

std::string FindBetween(std::string_view text, std::size_t& start, std::string_view open, std::string_view close)
{
    if (open.empty())
        return {};
    const std::size_t openAt = FindIgnoreCase(text, open, start);
    if (openAt == 0)
        return {};
    const std::size_t closeAt = FindIgnoreCase(text, close, openAt + 1);
    if (closeAt == 0)
        return {};
    start = openAt;
    return std::string(TrimBlanks(text.substr(openAt - 1, closeAt + close.size() - openAt)));
}

std::string PrintableOnly(std::string_view text)
{
    const std::string utf8 = IsValidUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F)
            continue;
        // U+0080..U+009F are C2 80..C2 9F; in valid UTF-8 a C2 is always followed by one more byte.
        if (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += utf8[i];
    }
    return out;
}

struct CatalogueLoad::Reading
{
    Reading(StatusDisplay& status)
        : Progress(status)
    { }
    std::string Text; // the whole file as one text, so no anchor or tag is ever cut in two
    // The loader never takes a second link with an address the catalogue already holds.
    std::unordered_set<std::string> Known;
    LinkProgress Progress;
    std::size_t Scan = 1;
};

CatalogueLoad::CatalogueLoad(const std::string& path, bool append, Catalogue& links, LinkListView& list,
    StatusDisplay& status, CatalogueLoadEvents& events, const Clock& clock, LoadSource source)
    : m_append(append)
    , m_links(links)
    , m_list(list)
    , m_status(status)
    , m_events(events)
    , m_clock(clock)
    , m_source(source)
{
    status.StatusWindow(LoadingCaption, "Loading Link Data", "", false);
    if (!append) {
        links.Replace(list);
        events.ResetLinkDetails();
    }
    m_reading = std::make_unique<Reading>(status);
    if (FileResult read = ReadWholeFile(path, m_reading->Text); !read.Ok()) {
        m_result = std::move(read);
        m_reading.reset();
        status.UnloadStatusWindow();
        return;
    }
    for (const LinkRecord& record : links.Records())
        m_reading->Known.insert(SavedAddress(record.URL));
}

CatalogueLoad::~CatalogueLoad() = default;

bool CatalogueLoad::Step(std::chrono::milliseconds slice)
{
    if (!m_reading)
        return false;
    Reading& reading = *m_reading;
    const std::string& text = reading.Text;
    const auto sliceEnd = std::chrono::steady_clock::now() + slice;
    for (;;) {
        std::size_t tagStart = reading.Scan;
        const std::string tag = FindBetween(text, tagStart, "<", ">");
        if (tag.empty())
            break;
        const std::size_t after = tagStart + tag.size();
        std::string address = AddressOfTag(tag, m_source);
        if (address.empty() || reading.Known.contains(address)) {
            reading.Scan = after;
            continue;
        }

        LinkRecord record;
        record.URL = std::move(address);
        // The title is the text up to the next tag; without one, or without a printable
        // character, the address stands in for it.
        const std::size_t titleEnd = Find(text, "<", after);
        // Its character references are decoded: the saver writes "&", "<" and ">" as references, so
        // that a title reads back exactly whatever it holds, and other pages write them too.
        if (titleEnd != 0)
            record.Title = PrintableOnly(
                DecodeCharacterReferences(PrintableOnly(std::string_view(text).substr(after - 1, titleEnd - after))));
        if (record.Title.empty())
            record.Title = PrintableOnly(record.URL); // the address itself, as valid UTF-8
        if (record.Title.empty())
            record.Title = "(untitled)"; // an address of control characters alone: the list needs a text
        reading.Scan = ReadFieldTags(text, titleEnd != 0 ? titleEnd : text.size() + 1, record);
        record.NextDownload = NextDownloadTime(record, m_clock);

        reading.Known.insert(record.URL);
        const int index = m_links.Append(std::move(record), m_list);
        ++m_links.LinkCount;
        reading.Progress.Loaded(m_links.At(index).Title);
        if (std::chrono::steady_clock::now() >= sliceEnd)
            return true;
    }
    reading.Progress.Finish();

    // The link to show: the first one after a replace, after an import the one following the
    // item that was current (the first when none was). When there is none, nothing is shown.
    const int target = m_append ? m_list.CurrentPosition() + 1 : 0;
    if (target >= 0 && target < m_list.ItemCount()) {
        m_list.SetCurrentPosition(target);
        m_events.ShowCurrentLink();
    }
    m_status.UnloadStatusWindow();
    m_reading.reset();
    return false;
}

FileResult LoadCatalogue(const std::string& path, bool append, Catalogue& links, LinkListView& list,
    StatusDisplay& status, CatalogueLoadEvents& events, const Clock& clock, LoadSource source)
{
    CatalogueLoad load(path, append, links, list, status, events, clock, source);
    while (load.Step()) { }
    return load.Result();
}

std::string CatalogueLine(const LinkRecord& link)
{
    std::string line = "<a href=\"" + SavedAddress(link.URL) + "\">" + EscapeHtml(link.Title) + "</a>";
    if (!link.LocalFile.empty())
        line += "<!local=" + link.LocalFile + ">";
    // Zero is what a missing field reads as. Any other number the loader took goes back as it came,
    // a negative one too: an hour of -1 from a hand-edited file leaves its link unscheduled, and must
    // not turn into midnight at the next load.
    if (link.Frequency != 0)
        line += "<!frequency=" + std::to_string(link.Frequency) + ">";
    if (link.Hour != 0)
        line += "<!time=" + std::to_string(link.Hour) + ">";
    if (link.Depth != 0)
        line += "<!depth=" + std::to_string(link.Depth) + ">";
    if (link.OutsideHosts != 0)
        line += "<!width=" + std::to_string(link.OutsideHosts) + ">";
    if (link.LastDownload != 0)
        line += "<!last=" + NumberText(link.LastDownload) + ">";
    else if (!link.UnreadLastDownload.empty())
        line += "<!last=" + link.UnreadLastDownload + ">";
    if (link.Rendered)
        line += "<!render=1>"; // a tag of our own, after the others: older catalogues have none
    line += CrLf;
    return line;
}

bool SaveCatalogue(const Catalogue& links, const Folders& folders, std::string& error)
{
    error.clear();
    const std::string path = CatalogueFilePath(folders);
    std::string text;
    for (const LinkRecord& record : links.Records())
        text += CatalogueLine(record);

    // Replaced whole and flushed to the disk, so a crash or a full disk leaves the old file or the new one.
    const FileResult written = ReplaceFileAtomically(path, text);
    if (!written.Ok()) {
        error = "Cannot write the catalogue file " + path + ": " + std::strerror(written.Error);
        return false;
    }
    return true;
}

} // namespace tarnwick
