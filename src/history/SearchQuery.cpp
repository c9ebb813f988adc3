#include "history/SearchQuery.h"

#include "support/Text.h"

#include <QChar>
#include <QString>

namespace tarnwick {

namespace {

// As the index's tokenizer: letters, digits and marks make words, and private-use characters.
bool IsWordCodePoint(char32_t point)
{
    if (point < 0x80)
        return (point >= 'a' && point <= 'z') || (point >= 'A' && point <= 'Z') || (point >= '0' && point <= '9');
    if (point == 0xfffd)
        return false;
    switch (QChar::category(point)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

} // namespace

std::vector<WordAt> WordsOf(std::string_view text)
{
    std::vector<WordAt> words;
    bool inWord = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        // A byte that begins no character is no part of a word.
        const bool word = IsWordCodePoint(DecodeUtf8(text, at, length).value_or(0xFFFD));
        if (word && !inWord)
            words.push_back({at, at});
        if (word)
            words.back().End = at + length;
        inWord = word;
        at += length;
    }
    return words;
}

SearchQuery ParseSearch(std::string_view typed)
{
    SearchQuery query;
    // Quotes split the text: outside them each word is a term, inside them the words are one.
    std::size_t at = 0;
    bool quoted = false;
    while (at <= typed.size()) {
        const std::size_t quote = typed.find('"', at);
        const std::size_t end = quote == std::string_view::npos ? typed.size() : quote;
        const std::string_view part = typed.substr(at, end - at);
        const std::vector<WordAt> words = WordsOf(part);
        // A star right after a word makes it a prefix; after a phrase's closing quote, the phrase's.
        const auto starred = [&](std::size_t after) { return after < typed.size() && typed[after] == '*'; };
        if (quoted && !words.empty()) {
            SearchTerm phrase;
            for (const WordAt& word : words)
                phrase.Words.emplace_back(part.substr(word.Begin, word.End - word.Begin));
            phrase.Prefix = quote != std::string_view::npos ? starred(quote + 1) : starred(at + words.back().End);
            query.Terms.push_back(std::move(phrase));
        } else if (!quoted) {
            for (const WordAt& word : words)
                query.Terms.push_back(
                    {{std::string(part.substr(word.Begin, word.End - word.Begin))}, starred(at + word.End)});
        }
        if (quote == std::string_view::npos)
            break;
        quoted = !quoted;
        at = quote + 1;
    }
    return query;
}

std::string MatchExpression(const SearchQuery& query)
{
    std::string expression;
    for (const SearchTerm& term : query.Terms) {
        if (!expression.empty())
            expression += ' ';
        // Words hold letters, digits and marks only: no quote of the engine's string to double. The
        // engine folds case and accents itself; the letters it keeps, the index has spelled out.
        expression += '"';
        for (std::size_t i = 0; i < term.Words.size(); ++i)
            expression += (i == 0 ? "" : " ") + FoldLetters(term.Words[i]);
        expression += '"';
        if (term.Prefix)
            expression += '*';
    }
    return expression;
}

std::string FoldForSearch(std::string_view text)
{
    const QString decomposed
        = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
            && category != QChar::Mark_Enclosing)
            folded += c;
    }
    return FoldLetters(folded.toCaseFolded().toStdString());
}

std::string FoldLetters(std::string_view text)
{
    struct Spelling
    {
        std::string_view Letter; // UTF-8
        std::string_view As;
    };
    static constexpr Spelling Spellings[] = {
        {"\xc3\x9f", "ss"}, // ß
        {"\xe1\xba\x9e", "ss"}, // ẞ
        {"\xc3\xa6", "ae"}, // æ
        {"\xc3\x86", "ae"}, // Æ
        {"\xc3\xb8", "o"}, // ø
        {"\xc3\x98", "o"}, // Ø
        {"\xc5\x93", "oe"}, // œ
        {"\xc5\x92", "oe"}, // Œ
        {"\xc3\xbe", "th"}, // þ
        {"\xc3\x9e", "th"}, // Þ
        {"\xc3\xb0", "d"}, // ð
        {"\xc3\x90", "d"}, // Ð
        {"\xc4\x91", "d"}, // đ
        {"\xc4\x90", "d"}, // Đ
        {"\xc5\x82", "l"}, // ł
        {"\xc5\x81", "l"}, // Ł
        {"\xc4\xa7", "h"}, // ħ
        {"\xc4\xa6", "h"}, // Ħ
        {"\xc5\xa7", "t"}, // ŧ
        {"\xc5\xa6", "t"}, // Ŧ
        {"\xc4\xb1", "i"}, // ı
    };
    // Each of them begins with one of these bytes: most text has none, and is copied whole.
    const auto leads = [](char c) { return c == '\xc3' || c == '\xc4' || c == '\xc5' || c == '\xe1'; };
    std::size_t next = 0;
    while (next < text.size() && !leads(text[next]))
        ++next;
    if (next == text.size())
        return std::string(text);
    std::string folded(text.substr(0, next));
    folded.reserve(text.size() + 16);
    while (next < text.size()) {
        const std::string_view rest = text.substr(next);
        const Spelling* found = nullptr;
        if (leads(rest.front())) {
            for (const Spelling& spelling : Spellings) {
                if (rest.starts_with(spelling.Letter)) {
                    found = &spelling;
                    break;
                }
            }
        }
        if (found != nullptr) {
            folded += found->As;
            next += found->Letter.size();
        } else {
            folded += rest.front();
            ++next;
        }
    }
    return folded;
}

} // namespace tarnwick
