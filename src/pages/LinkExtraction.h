#pragma once

// Link extraction: finds the references to other files in an HTML page, one at a time. It is a
// plain scanner over tags, not an HTML parser. The source is either a stored file, given by its
// full path (file mode), or a text held by the caller (text mode).
//
// Positions count from 1. A position below 1 counts as 1; a position beyond the end of the source
// finds nothing. After a found tag the position holds the offset of the tag's closing '>'. When
// nothing is found (end of the source, a '<' without a later '>', a source given neither or both
// ways, a file that cannot be opened) the tag or link is "" and the position is left after the last
// tag the search passed over (a link search passes over the tags without a reference), or unchanged
// when it passed over none.
//
// A tag is the bytes from a '<' up to and including the first '>' after it, exactly as stored.
// The reference of a tag is taken as follows:
// - a tag that contains "?", "mailto:" or "gopher:" anywhere (ignoring case) yields nothing;
// - otherwise the first occurrence of "Href=", else of "SRC=", else of "Background=" (ignoring
//   case, found anywhere, inside longer names too) marks the value, which is the rest of the tag
//   after the '=' with leading blanks skipped and every double quote removed, cut before the first
//   blank, '>' or '#';
// - a tag without a keyword, or whose value is empty or longer than LongestReference before its
//   quotes are dropped, yields nothing and the scan goes on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

// No address a page can use comes near this length; a longer value is passed over unread, so a
// hostile tag costs no copies of itself.
constexpr std::size_t LongestReference = 64 * 1024;

namespace detail {
struct TagMarks;
}

// The next usable reference in text at or after position, as written in the page (relative or
// absolute; resolving it is the caller's business). Call it with the same position variable until
// link is "". Returns !link.empty(). The same as a text-mode scanner started at position.
bool NextLink(std::string_view text, std::int64_t& position, std::string& link);

// The scan for a caller that walks one page from start to end. In file mode it keeps the file open
// and reads it forward in windows of up to 64 KiB, so each tag costs only its own bytes; a missing
// file yields nothing and is not created. A scanner started at any position gives exactly the
// results and positions that a walk reaching that position gives from there. Memory stays at one
// window plus, for a tag that straddles two windows, the tag itself.
//
// The scanner reads the file as it is while the scan goes on; a text-mode scanner looks at the
// caller's text, which must outlive it and must not change under it (a caller that edits its text
// between calls uses the free functions).
class PageScanner
{
public:
    static PageScanner ForFile(const std::string& path, std::int64_t position);
    static PageScanner ForText(std::string_view text, std::int64_t position);

    PageScanner(PageScanner&& other) noexcept;
    PageScanner& operator=(PageScanner&& other) noexcept;
    PageScanner(const PageScanner&) = delete;
    PageScanner& operator=(const PageScanner&) = delete;
    ~PageScanner();

    // As the free functions, the position included: "" and false at the end.
    bool NextTag(std::string& tag);
    bool NextLink(std::string& link);
    // For a caller that copies the page with some tags changed: every tag in turn, viewed where it
    // is held (valid until the next call), with its reference ("" when it has none, as NextLink
    // takes it) and where that reference stands in the tag as written: npos when it has none or
    // when quotes inside the value split it. Each tag is read once.
    bool NextTagAndLink(std::string_view& tag, std::string& link, std::size_t& linkAt);
    std::int64_t Position() const { return m_position; }

    // Hands every byte the scan moves past outside the tags it returns to sink, in order and as it
    // reads them, so a caller that copies the page reads it once. Not handed on: the tags returned,
    // and the bytes from a '<' that no '>' follows to the end of the source.
    void PassBytesTo(std::function<void(std::string_view)> sink) { m_passed = std::move(sink); }

private:
    explicit PageScanner(std::int64_t position);
    bool FindTag(std::string_view& tag, detail::TagMarks* marks);
    bool ReadNextWindow();
    bool ReadSpill(std::uint64_t from, std::uint64_t length);
    void Close();

    std::int64_t m_position;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer; // file mode: the read window
    std::size_t m_window = 0; // how much the next read asks for
    const char* m_data = nullptr; // the bytes in view: the window, or the whole text
    std::size_t m_length = 0; // how many of them
    std::uint64_t m_dataStart = 0; // source offset (from 0) of m_data[0]
    std::size_t m_cursor = 0; // index in m_data where the search for the next '<' begins
    std::string m_spill; // a tag that straddles two windows
    bool m_ended = false; // nothing more will be found
    std::function<void(std::string_view)> m_passed;
};

} // namespace tarnwick
