// Keystroke scripts. Whatever a script holds, its pauses split it into pieces that cover it in
// order, each piece of keys parses into actions that each type or press something, repeats stay
// within their bounds, and text whose special characters are written in braces is typed exactly.
// The parse is linear in the script; libFuzzer's -timeout catches one that is not.

#include "FuzzSupport.h"
#include "schedule/KeystrokeScript.h"
#include "schedule/LogonAutomation.h"
#include "support/Text.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

constexpr const char* KeyNames[]
    = {"Return", "Tab", "Escape", "BackSpace", "Delete", "Home", "End", "Up", "Down", "Left", "Right", "Page_Up",
        "Page_Down", "Insert", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

bool IsKeyName(std::string_view text)
{
    for (const char* name : KeyNames) {
        if (text == name)
            return true;
    }
    return false;
}

// The length of the UTF-8 character its lead byte announces; 1 for a byte that announces none.
std::size_t AnnouncedLength(char lead)
{
    const auto c = static_cast<unsigned char>(lead);
    return (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
}

void CheckActions(std::string_view text, const std::vector<KeyAction>& actions)
{
    std::size_t typed = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const KeyAction& action = actions[i];
        const std::string where
            = fuzz::Quoted(text) + ": action " + std::to_string(i) + " " + fuzz::Quoted(Describe(action));
        FUZZ_CHECK(!action.Text.empty(), where);
        FUZZ_CHECK((action.Modifiers & ~(ShiftModifier | CtrlModifier | AltModifier)) == 0, where);
        if (action.What == KeyAction::Kind::Type) {
            FUZZ_CHECK(!action.Named && action.Modifiers == NoModifier && action.Count == 1, where);
            // Plain characters in a row are one typing action.
            FUZZ_CHECK(i == 0 || actions[i - 1].What != KeyAction::Kind::Type, where);
            typed += action.Text.size();
        } else {
            FUZZ_CHECK(action.Count >= 1 && action.Count <= MaxKeyRepeat, where);
            if (action.Named) {
                FUZZ_CHECK(IsKeyName(action.Text), where);
            } else {
                // One character: as many bytes as its first announces, or fewer at the end of the text.
                FUZZ_CHECK(action.Text.size() <= AnnouncedLength(action.Text[0]), where);
                // A plain character without modifiers is typed, not pressed.
                FUZZ_CHECK(action.Modifiers != NoModifier, where);
            }
        }
    }
    // A repeat count turns a few bytes into at most MaxKeyRepeat characters.
    FUZZ_CHECK(actions.size() <= text.size() && typed <= text.size() * MaxKeyRepeat, fuzz::Quoted(text));
}

// The text with each character the notation reads as special written in braces.
std::string Escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '+' || c == '^' || c == '%' || c == '~' || c == '(' || c == ')' || c == '{' || c == '}')
            out += std::string("{") + c + "}";
        else
            out += c;
    }
    return out;
}

// The pieces view the script in order: keys as they stand, pauses as whole "{wait" tokens up to
// their "}", nothing left over.
void CheckSplit(std::string_view script)
{
    const std::vector<ScriptPiece> pieces = SplitScript(script);
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const ScriptPiece& piece = pieces[i];
        const std::string where = fuzz::Quoted(script) + ": piece " + std::to_string(i) + " at " + std::to_string(at);
        FUZZ_CHECK(at < script.size(), where);
        if (piece.Keys.empty()) {
            FUZZ_CHECK(script.substr(at, 5) == "{wait", where);
            const std::size_t close = script.find('}', at);
            FUZZ_CHECK(close != std::string_view::npos, where);
            const std::string_view token = script.substr(at, close + 1 - at);
            FUZZ_CHECK(piece.PauseSeconds == PauseSeconds(token), where);
            FUZZ_CHECK(piece.PauseSeconds >= 0 && piece.PauseSeconds <= MaxPauseSeconds, where);
            at = close + 1;
            continue;
        }
        FUZZ_CHECK(piece.Keys.data() == script.data() + at && piece.Keys.size() <= script.size() - at, where);
        FUZZ_CHECK(piece.PauseSeconds == 0, where);
        // Keys hold a pause token only when it never closes: then they run to the end of the script.
        const std::size_t pause = piece.Keys.find("{wait");
        if (pause != std::string_view::npos)
            FUZZ_CHECK(pause == 0 && i + 1 == pieces.size() && piece.Keys.find('}') == std::string_view::npos, where);
        at += piece.Keys.size();
    }
    FUZZ_CHECK(at == script.size(), fuzz::Quoted(script) + ": the pieces end at " + std::to_string(at));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::InputText(data, size);
    CheckActions(input, ParseKeystrokes(input));

    // As a script is typed: lower-cased, split at its pauses, each piece of keys parsed.
    const std::string script = ToLower(input);
    CheckSplit(script);
    for (const ScriptPiece& piece : SplitScript(script)) {
        if (!piece.Keys.empty())
            CheckActions(piece.Keys, ParseKeystrokes(piece.Keys));
    }

    // Text that a script means to type as it stands, as the settings hold it (valid UTF-8).
    const std::string text = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())).toStdString();
    const std::vector<KeyAction> typed = ParseKeystrokes(Escaped(text));
    if (text.empty()) {
        FUZZ_CHECK(typed.empty(), Describe(typed));
    } else {
        FUZZ_CHECK(typed.size() == 1 && typed[0] == KeyAction::Typing(text),
            fuzz::Quoted(text) + " escaped as " + fuzz::Quoted(Escaped(text)) + " gives " + Describe(typed));
    }
    return 0;
}
