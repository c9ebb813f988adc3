#pragma once

#include "ui/Dialogs.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// Boxes whose answers the test lines up beforehand; each box shown is recorded, and an optional
// hook runs while the box would be open (to look at the program's state at that moment).
class ScriptedDialogs final : public Dialogs
{
public:
    struct Shown
    {
        std::string Title;
        std::string Text;
        ButtonTexts Buttons{}; // of a question, when they say more than Yes and No
        std::string Initial{}; // what an input box held when it opened
        std::chrono::milliseconds Within{}; // how long a message waited for its answer
    };

    std::optional<std::string> InputBox(
        const std::string& title, const std::string& prompt, const std::string& initial) override
    {
        Record(title, prompt);
        Boxes.back().Initial = initial;
        if (Inputs.empty())
            return std::nullopt;
        auto answer = Inputs.front();
        Inputs.pop_front();
        return answer;
    }
    Reply OkCancel(const std::string& title, const std::string& text, std::chrono::milliseconds within) override
    {
        Record(title, text);
        Boxes.back().Within = within;
        return NextReply;
    }
    using Dialogs::YesNoKeeping;
    Answer YesNoKeeping(const std::string& title, const std::string& text, bool, const ButtonTexts& buttons) override
    {
        Record(title, text);
        Boxes.back().Buttons = buttons;
        return NextYesNo;
    }
    void Warning(const std::string& title, const std::string& text) override { Record(title, text); }

    std::deque<std::optional<std::string>> Inputs;
    Reply NextReply = Reply::Ok;
    Answer NextYesNo = Answer::Yes;
    std::function<void()> WhileOpen;
    std::vector<Shown> Boxes;

private:
    void Record(const std::string& title, const std::string& text)
    {
        Boxes.push_back({title, text});
        if (WhileOpen)
            WhileOpen();
    }
};

} // namespace tarnwick::test
