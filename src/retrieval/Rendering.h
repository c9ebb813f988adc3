#pragma once

// Pages built by scripts, rendered by a headless Chromium before they are stored: each page is
// loaded in a tab of its own, given time until its network and its document have been quiet for
// half a second and no short timer of its own is pending (at most a limit), its lazy images brought
// in (eager loading, the page scrolled down a screen at a time while it grows, data-src and
// data-srcset moved where an image has only a placeholder), its open shadow roots, the rules its
// scripts gave its style sheets and its canvases kept, and then taken as HTML without anything that
// runs: no script element, no "on..." attribute, no "javascript:" address, no refresh, and no
// reference to the reader's own disk or browser ("file:", "chrome:" ...). The copy is static and
// encoded in UTF-8, and goes through the walk and the rewriting as a fetched page does.
//
// No page holds a run: its dialogs are answered (an alert accepted, a question cancelled, a page
// that would keep the user refused), the windows it opens are closed, every command to the browser
// has a deadline, and a page still not taken a while after its longest wait (its script never ends,
// say) ends with the reason, its tab closed.
//
// One browser serves a run: it starts with the first page and ends with the renderer.

#include "platform/Chromium.h"
#include "retrieval/FileTransfer.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct RenderResult
{
    std::string Html{}; // "<!DOCTYPE ...>" and the document, in UTF-8; "" on failure
    std::string FinalUrl{}; // where the document is after its redirects
    std::string Text{}; // what the page showed as text when it was taken (its body's innerText)
    std::string Reason{}; // why it was not rendered; "" when it was
    int Status = 0; // of the page's own document, when the server refused it (404...)
    bool Cancelled = false; // ended by Cancel
    bool LeftHost = false; // the page went to a host it may not load (see Render)

    bool Ok() const { return Reason.empty(); }
};

using RenderDone = std::function<void(RenderResult)>;

class PageRenderer
{
public:
    struct Limits
    {
        // A page is taken once its network has been quiet this long...
        std::chrono::milliseconds Quiet{500};
        // ...or this long after its load began, whatever its network does.
        std::chrono::milliseconds Longest{20'000};
        // A document larger than this is not stored; 0: no limit.
        std::int64_t LargestFile = 0;
        // The pages rendered ahead of the walk at once, each in a tab of its own.
        int Tabs = 4;
        // The longest the browser may take to answer a command; a page ends this long after its
        // longest wait at the latest, whatever it is doing.
        std::chrono::milliseconds Answer{10'000};
        // The most screens a page is scrolled down for what shows as it is scrolled.
        int Screens = 20;
    };

    explicit PageRenderer(Limits limits);
    PageRenderer()
        : PageRenderer(Limits{})
    { }
    ~PageRenderer(); // the browser goes, with every page in progress (their done is not called)
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // Renders url in a tab of its own; done hears how, from the event loop. Pages may be rendered
    // side by side.
    // With onlyHost ("name" or "name:port"), the page may not load a document of another host: a
    // frame of one is refused, and so is a move of the page itself there, which ends it.
    void Render(const std::string& url, RenderDone done, std::string onlyHost = {});
    // Renders request's address into its save path, as a transfer of a page would store it: done
    // hears a completed transfer of type text/html (its final address, the digest of what was
    // stored), or why the page was not rendered, with nothing left in the cache.
    void RenderInto(const TransferRequest& request, TransferDone done);
    // The walk will ask for url's page: it is rendered ahead, in one of the tabs (or when one is
    // free), and RenderInto takes what it gave. Asked again, or already rendered, nothing is done.
    void Anticipate(const std::string& url, std::string onlyHost = {});
    // Who hears of the pages the walk takes: each is Connected when the walk asks for it, and
    // Received, whole, once stored.
    void Watch(TransferWatch watch) { m_watch = std::move(watch); }
    // The Cancel button: every page in progress ends as cancelled (its done hears so before this
    // returns), and nothing more is rendered ahead.
    void Cancel();
    // The browser's process id while it runs, else 0.
    long long BrowserProcessId() const { return m_browser ? m_browser->ProcessId() : 0; }

private:
    struct Page;
    using Reply = std::function<void(const QJsonObject& result, const QString& error)>;

    bool EnsureBrowser(std::string& why);
    // Sends a command; reply hears its answer, or an error once answer (the renderer's limit when 0)
    // has passed without one.
    void Command(const QString& method, const QJsonObject& params, const QString& session, Reply reply,
        std::chrono::milliseconds answer = std::chrono::milliseconds(0));
    void OnMessage(const QJsonObject& message);
    void OnBrowserEnd(const std::string& why);
    void Navigate(int page);
    void NetworkEvent(Page& page, const QString& method, const QJsonObject& params);
    void Settle(int page);
    // The page's network has been quiet for the quiet time: taken once its document is quiet too.
    void Quiet(int page);
    // Its lazy images brought in once, then its snapshot taken.
    void Take(int page);
    void Finish(int page, RenderResult result);
    Page* Find(int page);
    // The page's script opened a dialog: answered at once, as nobody is there to.
    void AnswerDialog(const Page& page, const QJsonObject& params);
    // A target the browser made by itself: a window a page opened, closed at once.
    void TargetCreated(const QJsonObject& params);
    // A document the page is about to load: let through, or refused when its host is not the
    // page's own and the link stays on its host.
    void DocumentRequested(Page& page, const QJsonObject& params);

    // A page rendered ahead: its result once it came, and who waits for it meanwhile.
    struct Ahead
    {
        std::optional<RenderResult> Result;
        RenderDone Waiting;
        std::string OnlyHost{};
    };
    void StartAhead();

    Limits m_limits;
    TransferWatch m_watch;
    QObject m_context; // of what is told from the event loop: it goes with the renderer
    std::map<std::string, Ahead> m_ahead; // by address
    std::deque<std::string> m_aheadQueue; // not started yet, in the walk's order
    int m_aheadRunning = 0;
    std::unique_ptr<ChromiumProcess> m_browser;
    int m_nextId = 0;
    std::map<int, Reply> m_replies; // by command id
    int m_nextPage = 0;
    std::map<int, std::unique_ptr<Page>> m_pages; // by their own number
    std::map<QString, int> m_bySession;
};

} // namespace tarnwick
