#pragma once

// The input boxes and message boxes of the program, behind an interface so tests script the answers.

#include <chrono>
#include <optional>
#include <string>

class QWidget;

namespace tarnwick {

class Dialogs
{
public:
    enum class Answer
    {
        Yes,
        No,
        Cancel,
    };

    virtual ~Dialogs() = default;
    // An input box; nullopt when cancelled.
    virtual std::optional<std::string> InputBox(
        const std::string& title, const std::string& prompt, const std::string& initial)
        = 0;
    enum class Reply
    {
        Ok,
        Cancel,
        Unanswered, // the message closed itself: nobody answered in time
    };
    // A message with OK and Cancel, no icon. It closes itself as Unanswered once within has passed
    // without an answer; zero: it waits as long as it takes.
    virtual Reply OkCancel(const std::string& title, const std::string& text, std::chrono::milliseconds within) = 0;
    // What the Yes and No buttons of a question say, where "Yes" and "No" would not tell what they
    // do ("Replace the list", "Add to the list"); empty: Yes and No.
    struct ButtonTexts
    {
        std::string Yes{};
        std::string No{};
    };
    // A question whose Yes loses something (links, files): Yes, No and, with withCancel, Cancel,
    // no icon. No is the default, so Enter keeps what is there; Escape answers Cancel (or No).
    virtual Answer YesNoKeeping(
        const std::string& title, const std::string& text, bool withCancel, const ButtonTexts& buttons)
        = 0;
    Answer YesNoKeeping(const std::string& title, const std::string& text, bool withCancel)
    {
        return YesNoKeeping(title, text, withCancel, ButtonTexts{});
    }
    // A warning with an OK button.
    virtual void Warning(const std::string& title, const std::string& text) = 0;
};

// The real boxes, owned by parent.
class QtDialogs final : public Dialogs
{
public:
    explicit QtDialogs(QWidget* parent)
        : m_parent(parent)
    { }
    std::optional<std::string> InputBox(
        const std::string& title, const std::string& prompt, const std::string& initial) override;
    Reply OkCancel(const std::string& title, const std::string& text, std::chrono::milliseconds within) override;
    using Dialogs::YesNoKeeping;
    Answer YesNoKeeping(
        const std::string& title, const std::string& text, bool withCancel, const ButtonTexts& buttons) override;
    void Warning(const std::string& title, const std::string& text) override;

private:
    QWidget* m_parent;
};

} // namespace tarnwick
