/*
 * A StatusDisplay that draws nothing and appends every call to public vectors, plus a helper that
 * wires a transfer's events to any display. StatusWindow and SetProgress both append to Calls, so
 * Calls is the whole sequence of window states in order. Visible is set by StatusWindow and
 * ShowTransfer and cleared by UnloadStatusWindow. ShowTransfersOn sends Connected events to
 * ShowTransfer and every other event kind to ShowReceived.
 */
#pragma once

#include "retrieval/FileTransfer.h"
#include "support/StatusDisplay.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

// Records every call, so a test can check what the status window would have shown.
class RecordingStatusDisplay final : public StatusDisplay
{
public:
    struct Shown
    {
        std::string Caption;
        std::string Status;
        std::string Progress;
        bool Button = false;
        bool ProgressOnly = false; // by SetProgress: the caption and button stay, Status is not repeated
    };

    void StatusWindow(
        const std::string& caption, const std::string& status, const std::string& progress, bool button) override
    {
        Calls.push_back({caption, status, progress, button});
        Visible = true;
    }
    void UnloadStatusWindow() override
    {
        ++Unloads;
        Visible = false;
    }
    void SetReceivingText(const std::string& text) override { ReceivingTexts.push_back(text); }
    void SetProgress(const std::string& progress) override
    {
        // Caption and Button copy the previous call so the entry reads as the window then looked.
        // With no earlier call they stay empty and false.
        Shown shown{{}, {}, progress, false, true};
        if (!Calls.empty()) {
            shown.Caption = Calls.back().Caption;
            shown.Button = Calls.back().Button;
        }
        Calls.push_back(std::move(shown));
    }

    void SetRunProgress(const RunProgress& progress) override { Runs.push_back(progress); }
    void ShowTransfer(const std::string& url, const std::string& savePath) override
    {
        Transfers.push_back({url, savePath});
        Visible = true;
    }
    void ShowReceived(std::int64_t bytes, std::int64_t total) override { Received.push_back({bytes, total}); }

    struct TransferShown
    {
        std::string Url;
        std::string SavePath;
    };
    struct BytesShown
    {
        std::int64_t Bytes = 0;
        std::int64_t Total = -1;
        // Defaulted equality lets a test compare Received with an expected list directly.
        bool operator==(const BytesShown&) const = default;
    };
    std::vector<TransferShown> Transfers;
    std::vector<BytesShown> Received;

    std::vector<Shown> Calls;
    std::vector<RunProgress> Runs;
    std::vector<std::string> ReceivingTexts;
    int Unloads = 0;
    bool Visible = false;
};

// Shows what transfer tells on display, as the program wires its transfers to its window.
template <typename Watched> void ShowTransfersOn(Watched& transfer, StatusDisplay& display)
{
    // The lambda keeps display by reference, so display must outlive the watch on transfer.
    transfer.Watch([&display](const TransferEvent& event) {
        if (event.What == TransferEvent::Kind::Connected)
            display.ShowTransfer(std::string(event.Url), std::string(event.SavePath));
        else
            display.ShowReceived(event.Bytes, event.Total);
    });
}

} // namespace tarnwick::test
