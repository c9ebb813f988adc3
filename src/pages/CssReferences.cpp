/*
 * Finds the addresses in CSS text and undoes CSS escapes. CssReferences runs a single forward pass
 * of Scanner. The scanner steps over comments, strings and escaped characters, so that a url( or
 * @import inside them is never taken. For each url(...) or @import it records the address's offset
 * and length as written, together with its unescaped, trimmed value. Url and Import move the
 * shared position m_at past what they read, so Run resumes right after each reference.
 */
#include "pages/CssReferences.h"

#include "support/Text.h"

namespace tarnwick {

namespace {

// The CSS blanks; a vertical tab is not among them.
bool IsCssBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned long HexValue(char c)
{
    // The OR with 0x20 lowers an ASCII letter, so 'B' and 'b' both give 11; callers pass only
    // characters that IsHexDigit accepts.
    return c <= '9' ? static_cast<unsigned long>(c - '0') : static_cast<unsigned long>((c | 0x20) - 'a' + 10);
}

void AppendUtf8(std::string& out, unsigned long code)
{
    // Zero, values past U+10FFFF and surrogate halves become U+FFFD, so the bytes appended always
    // form valid UTF-8. Example: 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string CssUnescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the text's last character stays as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        unsigned long code = 0;
        // At most six hex digits, since j stops at i + 7. Example: \41 b reads 0x41, appends A,
        // swallows the one blank and goes on at b, giving Ab.
        while (j < text.size() && j < i + 7 && IsHexDigit(text[j]))
            code = code * 16 + HexValue(text[j++]);
        if (j > i + 1) {
            AppendUtf8(out, code);
            if (j < text.size() && IsCssBlank(text[j]))
                ++j;
            // i is left on the last consumed character because the loop's ++i moves past it.
            i = j - 1;
        } else if (text[j] != '\n') { // an escaped line break is nothing
            out += text[j];
            i = j;
        } else {
            i = j;
        }
    }
    return out;
}

namespace {

// Holds the sheet, the read position m_at and the references found. Run moves the found list out,
// so one Scanner serves one scan.
class Scanner
{
public:
    explicit Scanner(std::string_view sheet)
        : m_sheet(sheet)
    { }

    std::vector<CssReference> Run()
    {
        while (m_at < m_sheet.size()) {
            const char c = m_sheet[m_at];
            if (c == '/' && Next() == '*') {
                const std::size_t end = m_sheet.find("*/", m_at + 2);
                // A comment without its end runs to the end of the sheet.
                m_at = end == std::string_view::npos ? m_sheet.size() : end + 2;
            } else if (c == '"' || c == '\'') {
                SkipString();
            } else if (c == '\\') {
                m_at += 2; // an escaped character is never the start of anything
            } else if (c == '@' && StartsHere("@import")) {
                Import();
            } else if ((c == 'u' || c == 'U') && StartsHere("url(") && !IsNameCharacter(Previous())) {
                Url(m_at + 4, false);
            } else {
                ++m_at;
            }
        }
        return std::move(m_found);
    }

private:
    char Next() const { return m_at + 1 < m_sheet.size() ? m_sheet[m_at + 1] : '\0'; }
    char Previous() const { return m_at > 0 ? m_sheet[m_at - 1] : '\0'; }
    static bool IsNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || static_cast<unsigned char>(c) >= 0x80;
    }
    bool StartsHere(std::string_view word) const
    {
        // The size check comes first, so substr never reaches past the sheet.
        return m_sheet.size() - m_at >= word.size() && EqualsIgnoreCase(m_sheet.substr(m_at, word.size()), word);
    }
    void SkipBlanks()
    {
        while (m_at < m_sheet.size() && IsCssBlank(m_sheet[m_at]))
            ++m_at;
    }

    // Past the string that starts at m_at; returns where its text is, or npos when it is not closed
    // on its line (a bad string, which CSS ends at the line break).
    std::size_t SkipString(std::size_t* textEnd = nullptr)
    {
        // The caller leaves m_at on the opening quote. On return m_at is past the closing quote,
        // on the line break of a bad string, or at the sheet's end.
        const char quote = m_sheet[m_at];
        const std::size_t text = ++m_at;
        while (m_at < m_sheet.size()) {
            const char c = m_sheet[m_at];
            if (c == '\\') {
                // A backslash takes the next character with it, so an escaped quote does not close
                // the string.
                m_at += 2;
            } else if (c == quote) {
                if (textEnd != nullptr)
                    *textEnd = m_at;
                ++m_at;
                return text;
            } else if (c == '\n') {
                return std::string_view::npos;
            } else {
                ++m_at;
            }
        }
        m_at = m_sheet.size();
        return std::string_view::npos;
    }

    void Add(std::size_t from, std::size_t to, bool import)
    {
        // The value is unescaped and then trimmed, while the recorded offset and length keep the
        // raw span. An address that is blank after trimming is dropped.
        std::string value = CssUnescape(m_sheet.substr(from, to - from));
        const std::size_t first = value.find_first_not_of(" \t\n\r\f");
        if (first == std::string::npos)
            return;
        value = value.substr(first, value.find_last_not_of(" \t\n\r\f") - first + 1);
        m_found.push_back({from, to - from, std::move(value), import});
    }

    // url( at m_at - 4 .. body from `body`.
    void Url(std::size_t body, bool import)
    {
        // For a well-formed url, m_at ends past its closing parenthesis; otherwise it ends
        // wherever reading stopped.
        m_at = body;
        SkipBlanks();
        if (m_at < m_sheet.size() && (m_sheet[m_at] == '"' || m_sheet[m_at] == '\'')) {
            std::size_t end = 0;
            const std::size_t text = SkipString(&end);
            // A bad string ends the url with nothing recorded, and scanning resumes at its line
            // break.
            if (text == std::string_view::npos)
                return;
            SkipBlanks();
            // A quoted address followed by anything other than blanks and then ")" is not
            // recorded.
            if (m_at < m_sheet.size() && m_sheet[m_at] == ')') {
                ++m_at;
                Add(text, end, import);
            }
            return;
        }
        // Unquoted: up to the ")"; a quote, "(" or control character in it makes a bad url, which
        // is passed over to its ")".
        const std::size_t text = m_at;
        bool bad = false;
        while (m_at < m_sheet.size() && m_sheet[m_at] != ')') {
            const char c = m_sheet[m_at];
            if (c == '\\') {
                // An escaped character never ends the url or makes it bad.
                ++m_at;
            } else if (c == '"' || c == '\'' || c == '(' || (static_cast<unsigned char>(c) < 0x20 && !IsCssBlank(c))) {
                bad = true;
            }
            ++m_at;
        }
        if (m_at >= m_sheet.size())
            return; // no ")": the rest of the sheet is the bad url
        std::size_t end = m_at;
        // Blanks before the ")" are left out of the recorded span.
        while (end > text && IsCssBlank(m_sheet[end - 1]))
            --end;
        ++m_at;
        if (!bad)
            Add(text, end, import);
    }

    void Import()
    {
        // Moves past the seven characters of @import. Either a string or url(...) may follow, and
        // anything else is passed over.
        m_at += 7;
        SkipBlanks();
        if (m_at >= m_sheet.size())
            return;
        if (m_sheet[m_at] == '"' || m_sheet[m_at] == '\'') {
            std::size_t end = 0;
            const std::size_t text = SkipString(&end);
            if (text != std::string_view::npos)
                Add(text, end, true);
        } else if (StartsHere("url(")) {
            Url(m_at + 4, true);
        }
    }

    std::string_view m_sheet;
    std::size_t m_at = 0;
    std::vector<CssReference> m_found;
};

} // namespace

std::vector<CssReference> CssReferences(std::string_view sheet)
{
    return Scanner(sheet).Run();
}

} // namespace tarnwick
