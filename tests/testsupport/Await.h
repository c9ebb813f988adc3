#pragma once

// Waiting for the jobs of the event loop in tests: the code under test returns at once and reports
// through a callback; a test runs the event loop until the report came.

#include "retrieval/FileTransfer.h"
#include "schedule/RunControl.h"
#include "testsupport/QtApplication.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

// Starts the job with a callback for its result and runs the event loop until the callback came.
template <typename Result> Result Await(const std::function<void(std::function<void(Result)>)>& start)
{
    Application();
    std::optional<Result> result;
    QEventLoop loop;
    start([&](Result ended) {
        result = std::move(ended);
        loop.quit();
    });
    while (!result)
        loop.exec();
    return std::move(*result);
}

// Waits for a callback that carries nothing.
inline void Await(const std::function<void(std::function<void()>)>& start)
{
    Await<bool>([&](std::function<void(bool)> done) { start([done = std::move(done)] { done(true); }); });
}

// Runs the event loop for the given time; returns at once for zero.
inline void WaitFor(std::chrono::milliseconds duration)
{
    Application();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (duration.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Calls step from the event loop, a turn at a time, until it returns false, as the window runs
// long work: what is posted meanwhile runs between two steps.
inline void StepInEventLoop(const std::function<bool()>& step)
{
    Await([&](std::function<void()> done) {
        // Each posted call holds the stepper; the stepper holds no reference to itself.
        auto next = std::make_shared<std::function<void()>>();
        *next = [&step, done, self = std::weak_ptr<std::function<void()>>(next)] {
            if (step())
                QTimer::singleShot(0, [again = self.lock()] { (*again)(); });
            else
                done();
        };
        QTimer::singleShot(0, [next] { (*next)(); });
    });
}

// One file through transfer, as a run fetches it.
inline TransferResult FetchNow(FileTransfer& transfer, const TransferRequest& request)
{
    return Await<TransferResult>([&](TransferDone done) { transfer.Start(request, std::move(done)); });
}

// One file through the one-line transport: the socket connects to host at port.
inline TransferResult TransferFileNow(FileTransfer& transfer, const std::string& url, const std::string& host, int port,
    const std::string& request, const std::string& savePath)
{
    TransferRequest fields;
    fields.Url = url;
    fields.Host = host;
    fields.Port = port;
    fields.Request = request;
    fields.SavePath = savePath;
    return FetchNow(transfer, fields);
}

// Link i through control, as part of a walk: the caller holds the run guard.
inline RunResult RunLinkNow(RunControl& control, int i)
{
    return Await<RunResult>([&](RunControl::LinkDone done) { control.RunLink(i, std::move(done)); });
}

inline RunResult RunOneLinkNow(RunControl& control, int i)
{
    return Await<RunResult>([&](RunControl::LinkDone done) { control.RunOneLink(i, std::move(done)); });
}

inline std::vector<RunControl::LinkRun> RunDueLinksNow(RunControl& control)
{
    return Await<std::vector<RunControl::LinkRun>>(
        [&](RunControl::WalkDone done) { control.RunDueLinks(std::move(done)); });
}

inline std::vector<RunControl::LinkRun> ScheduleTickNow(RunControl& control)
{
    return Await<std::vector<RunControl::LinkRun>>(
        [&](RunControl::WalkDone done) { control.ScheduleTick(std::move(done)); });
}

inline std::vector<RunControl::LinkRun> DownloadNowNow(RunControl& control, const LinkListView& list)
{
    return Await<std::vector<RunControl::LinkRun>>(
        [&](RunControl::WalkDone done) { control.DownloadNow(list, std::move(done)); });
}

} // namespace tarnwick::test
