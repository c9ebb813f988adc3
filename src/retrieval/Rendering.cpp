#include "retrieval/Rendering.h"

#include "support/Digest.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "url/Url.h"

#include <QJsonArray>
#include <map>

namespace tarnwick {

namespace {

// Brings lazy images in: eager loading, data-src and data-srcset where an image has none, and the
// page scrolled through to its end and back, for the images that wait to be seen.
const char* const LazyImages = R"JS((async () => {
  for (const img of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]'))
    img.loading = 'eager';
  for (const el of document.querySelectorAll('img[data-src], source[data-src], img[data-srcset], source[data-srcset]')) {
    if (el.dataset.src && !el.getAttribute('src')) el.setAttribute('src', el.dataset.src);
    if (el.dataset.srcset && !el.getAttribute('srcset')) el.setAttribute('srcset', el.dataset.srcset);
  }
  const step = Math.max(window.innerHeight, 200);
  for (let y = 0, n = 0; y < document.documentElement.scrollHeight && n < 200; y += step, ++n) {
    window.scrollTo(0, y);
    await new Promise(done => setTimeout(done, 50));
  }
  window.scrollTo(0, 0);
  return true;
})())JS";

// The document as HTML with nothing that runs, in UTF-8 as it will be stored, and where it is. An
// address of a scheme other than the web's (http, https, data, mailto, tel, about) would open the
// reader's own files or browser pages from the copy ("file:", "filesystem:", "chrome:", "blob:"
// of a page that is gone): it goes, from attributes, image sets and style. So does a refresh: the
// copy is what the page showed, and a refresh would leave it.
const char* const Snapshot = R"JS((() => {
  const root = document.documentElement.cloneNode(true);
  for (const el of root.querySelectorAll('script, link[rel~="modulepreload"], link[rel~="preload"][as="script"]'))
    el.remove();
  for (const el of root.querySelectorAll('meta[charset], meta[http-equiv]')) {
    if (el.hasAttribute('charset') || /^(content-type|refresh)$/i.test(el.getAttribute('http-equiv').trim()))
      el.remove();
  }
  const web = /^(https?|data|mailto|tel|about)$/i;
  const foreign = value => {
    const scheme = /^[\s\u0000-\u001f]*([a-z][a-z0-9+.\-]*):/i.exec(value);
    return scheme !== null && !web.test(scheme[1].replace(/[\t\n\r]/g, ''));
  };
  const inertStyle = text => text.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi,
      (whole, quote, address) => foreign(address) ? 'url()' : whole);
  const addresses = ['href', 'src', 'action', 'formaction', 'data', 'poster', 'xlink:href', 'background',
                     'cite', 'longdesc', 'manifest', 'icon', 'ping', 'archive', 'codebase', 'usemap'];
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const attribute of [...el.attributes]) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value;
      if (name.startsWith('on') || (addresses.includes(name) && foreign(value))) {
        el.removeAttribute(attribute.name);
      } else if (name === 'srcset' || name === 'imagesrcset') {
        const kept = value.split(',').filter(candidate => !foreign(candidate)).join(',');
        if (kept !== value) el.setAttribute(attribute.name, kept);
      } else if (name === 'style') {
        const inert = inertStyle(value);
        if (inert !== value) el.setAttribute(attribute.name, inert);
      }
    }
  }
  for (const style of root.querySelectorAll('style')) {
    const inert = inertStyle(style.textContent);
    if (inert !== style.textContent) style.textContent = inert;
  }
  const head = root.querySelector('head');
  if (head) {
    const charset = document.createElement('meta');
    charset.setAttribute('charset', 'utf-8');
    head.prepend(charset);
  }
  const d = document.doctype;
  const doctype = !d ? '' : '<!DOCTYPE ' + d.name + (d.publicId ? ' PUBLIC "' + d.publicId + '"' : '') +
      (!d.publicId && d.systemId ? ' SYSTEM' : '') + (d.systemId ? ' "' + d.systemId + '"' : '') + '>\n';
  return {url: document.URL, html: doctype + root.outerHTML, text: document.body ? document.body.innerText : ''};
})())JS";

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

struct PageRenderer::Page
{
    int Number = 0;
    std::string Url;
    RenderDone Done;
    QString Target;
    QString Session;
    int Status = 0; // of the page's own document
    std::string StatusText;
    std::map<QString, QString> InFlight; // the requests under way, each with its document's loader
    int Asked = 0; // requests the page made so far
    bool Loaded = false; // the load event came
    bool Scrolled = false; // the lazy images were brought in
    bool Taking = false; // its snapshot was asked for
    QTimer QuietTimer;
    QTimer LongestTimer;
    QTimer EndTimer; // the page ends by then, whatever it is doing
};

PageRenderer::PageRenderer(Limits limits)
    : m_limits(limits)
{ }

PageRenderer::~PageRenderer()
{
    m_pages.clear();
    m_browser.reset();
}

bool PageRenderer::EnsureBrowser(std::string& why)
{
    if (m_browser && m_browser->Running())
        return true;
    m_browser = std::make_unique<ChromiumProcess>();
    why = m_browser->Start([this](const QJsonObject& message) { OnMessage(message); },
        [this](const std::string& ended) { OnBrowserEnd(ended); });
    if (!why.empty()) {
        m_browser.reset();
        return false;
    }
    // The windows pages open are heard of, and closed.
    Command(QStringLiteral("Target.setDiscoverTargets"), {{QStringLiteral("discover"), true}}, {}, {});
    return true;
}

void PageRenderer::Render(const std::string& url, RenderDone done)
{
    auto made = std::make_unique<Page>();
    const int number = ++m_nextPage;
    made->Number = number;
    made->Url = url;
    made->Done = std::move(done);
    made->QuietTimer.setSingleShot(true);
    made->QuietTimer.setInterval(m_limits.Quiet);
    QObject::connect(&made->QuietTimer, &QTimer::timeout, &made->QuietTimer, [this, number] { Quiet(number); });
    made->LongestTimer.setSingleShot(true);
    made->LongestTimer.setInterval(m_limits.Longest);
    QObject::connect(&made->LongestTimer, &QTimer::timeout, &made->LongestTimer, [this, number] {
        if (Page* late = Find(number); late != nullptr && !late->Taking)
            Quiet(number); // what is there now, lazy images and all
    });
    // Past its longest wait, the page has the browser's time to answer for its snapshot; a page
    // whose script never ends does not give one.
    made->EndTimer.setSingleShot(true);
    made->EndTimer.setInterval(m_limits.Longest + 2 * m_limits.Answer);
    QObject::connect(&made->EndTimer, &QTimer::timeout, &m_context, [this, number] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_limits.Longest).count();
        // Ended from the event loop: the timer goes with its page.
        QTimer::singleShot(0, &m_context, [this, number, seconds] {
            Finish(number,
                {.Reason = "the page did not end within " + std::to_string(seconds)
                        + " s (a script that does not end, or a page that keeps the browser busy)"});
        });
    });
    m_pages.emplace(number, std::move(made));
    std::string why;
    if (!EnsureBrowser(why)) {
        // Told from the event loop, as every other end.
        QTimer::singleShot(
            0, &m_pages.at(number)->QuietTimer, [this, number, why] { Finish(number, {.Reason = why}); });
        return;
    }
    Command(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, {},
        [this, number](const QJsonObject& created, const QString& error) {
            Page* page = Find(number);
            if (page == nullptr)
                return;
            if (!error.isEmpty()) {
                Finish(number, {.Reason = "the browser made no tab: " + error.toStdString()});
                return;
            }
            page->Target = created.value(QStringLiteral("targetId")).toString();
            Command(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), page->Target}, {QStringLiteral("flatten"), true}}, {},
                [this, number](const QJsonObject& attached, const QString& failed) {
                    Page* tab = Find(number);
                    if (tab == nullptr)
                        return;
                    if (!failed.isEmpty()) {
                        Finish(number, {.Reason = "the browser's tab cannot be driven: " + failed.toStdString()});
                        return;
                    }
                    tab->Session = attached.value(QStringLiteral("sessionId")).toString();
                    m_bySession[tab->Session] = number;
                    Command(QStringLiteral("Network.enable"), {}, tab->Session, {});
                    Command(QStringLiteral("Page.enable"), {}, tab->Session,
                        [this, number](const QJsonObject&, const QString&) { Navigate(number); });
                });
        });
}

void PageRenderer::Navigate(int number)
{
    Page* page = Find(number);
    if (page == nullptr)
        return;
    page->LongestTimer.start();
    page->EndTimer.start();
    Command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), Q(page->Url)}}, page->Session,
        [this, number](const QJsonObject& result, const QString& error) {
            Page* loading = Find(number);
            if (loading == nullptr)
                return;
            const QString failed = error.isEmpty() ? result.value(QStringLiteral("errorText")).toString() : error;
            if (!failed.isEmpty()) {
                Finish(number, {.Reason = "the browser cannot load " + loading->Url + ": " + failed.toStdString()});
                return;
            }
        });
}

void PageRenderer::Command(const QString& method, const QJsonObject& params, const QString& session, Reply reply)
{
    const int id = ++m_nextId;
    if (reply) {
        m_replies.emplace(id, std::move(reply));
        // A browser busy with a page's endless script, or gone silent, answers with this.
        QTimer::singleShot(m_limits.Answer, &m_context, [this, id, method] {
            const auto unanswered = m_replies.find(id);
            if (unanswered == m_replies.end())
                return;
            const Reply told = std::move(unanswered->second);
            m_replies.erase(unanswered);
            told({},
                QStringLiteral("the browser did not answer %1 within %2 s")
                    .arg(method)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_limits.Answer).count()));
        });
    }
    m_browser->Send(id, method, params, session);
}

void PageRenderer::OnMessage(const QJsonObject& message)
{
    if (message.contains(QStringLiteral("id"))) {
        const auto reply = m_replies.find(message.value(QStringLiteral("id")).toInt());
        if (reply == m_replies.end())
            return;
        const Reply told = std::move(reply->second);
        m_replies.erase(reply);
        const QJsonObject error = message.value(QStringLiteral("error")).toObject();
        told(message.value(QStringLiteral("result")).toObject(), error.value(QStringLiteral("message")).toString());
        return;
    }
    if (message.value(QStringLiteral("method")).toString() == QStringLiteral("Target.targetCreated")) {
        TargetCreated(message.value(QStringLiteral("params")).toObject());
        return;
    }
    const auto session = m_bySession.find(message.value(QStringLiteral("sessionId")).toString());
    if (session == m_bySession.end())
        return;
    Page* page = Find(session->second);
    if (page == nullptr)
        return;
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (method == QStringLiteral("Page.loadEventFired")) {
        page->Loaded = true;
        Settle(page->Number);
    } else if (method == QStringLiteral("Page.javascriptDialogOpening")) {
        AnswerDialog(*page, params);
    } else if (method == QStringLiteral("Page.frameNavigated")) {
        // A page that moved to another site left its process behind, and the requests of its
        // former document (its icon, say) never tell their end: they are over.
        const QJsonObject frame = params.value(QStringLiteral("frame")).toObject();
        if (frame.value(QStringLiteral("id")).toString() == page->Target) {
            const QString loader = frame.value(QStringLiteral("loaderId")).toString();
            std::erase_if(page->InFlight, [&loader](const auto& request) { return request.second != loader; });
            Settle(page->Number);
        }
    } else if (method == QStringLiteral("Inspector.targetCrashed")) {
        Finish(page->Number, {.Reason = "the page crashed the browser's tab"});
    } else if (method.startsWith(QStringLiteral("Network."))) {
        NetworkEvent(*page, method, params);
    }
}

void PageRenderer::AnswerDialog(const Page& page, const QJsonObject& params)
{
    // An alert is read and closed; a question (confirm, prompt) is cancelled; a page that asks to
    // keep the user as its tab closes is refused: the tab is left.
    const QString type = params.value(QStringLiteral("type")).toString();
    const bool accept = type == QStringLiteral("alert") || type == QStringLiteral("beforeunload");
    Command(QStringLiteral("Page.handleJavaScriptDialog"), {{QStringLiteral("accept"), accept}}, page.Session, {});
}

void PageRenderer::TargetCreated(const QJsonObject& params)
{
    const QJsonObject target = params.value(QStringLiteral("targetInfo")).toObject();
    if (target.value(QStringLiteral("openerId")).toString().isEmpty())
        return; // a tab of our own
    Command(QStringLiteral("Target.closeTarget"),
        {{QStringLiteral("targetId"), target.value(QStringLiteral("targetId")).toString()}}, {}, {});
}

void PageRenderer::NetworkEvent(Page& page, const QString& method, const QJsonObject& params)
{
    const QString request = params.value(QStringLiteral("requestId")).toString();
    if (method == QStringLiteral("Network.requestWillBeSent")) {
        page.InFlight.emplace(request, params.value(QStringLiteral("loaderId")).toString());
        ++page.Asked;
    } else if (method == QStringLiteral("Network.loadingFinished")
        || method == QStringLiteral("Network.loadingFailed")) {
        page.InFlight.erase(request);
    } else if (method == QStringLiteral("Network.responseReceived")) {
        // The page's own document: of its main frame, whose id is its tab's (after redirects, the last).
        if (params.value(QStringLiteral("frameId")).toString() == page.Target
            && params.value(QStringLiteral("type")).toString() == QStringLiteral("Document")) {
            const QJsonObject response = params.value(QStringLiteral("response")).toObject();
            page.Status = response.value(QStringLiteral("status")).toInt();
            page.StatusText = response.value(QStringLiteral("statusText")).toString().toStdString();
        }
        return;
    } else {
        return;
    }
    Settle(page.Number);
}

void PageRenderer::Settle(int number)
{
    Page* page = Find(number);
    if (page == nullptr || !page->Loaded || page->Taking)
        return;
    if (page->InFlight.empty())
        page->QuietTimer.start(); // again from now
    else
        page->QuietTimer.stop();
}

void PageRenderer::Quiet(int number)
{
    Page* page = Find(number);
    if (page == nullptr || page->Taking)
        return;
    if (!page->Scrolled) {
        page->Scrolled = true;
        page->QuietTimer.stop();
        Command(QStringLiteral("Runtime.evaluate"),
            {{QStringLiteral("expression"), QString::fromUtf8(LazyImages)}, {QStringLiteral("awaitPromise"), true}},
            page->Session, [this, number, asked = page->Asked](const QJsonObject&, const QString&) {
                Page* scrolled = Find(number);
                if (scrolled == nullptr)
                    return;
                // A page whose scrolling asked for nothing is as quiet as it was: taken at once.
                if (scrolled->LongestTimer.isActive() && (scrolled->Asked != asked || !scrolled->InFlight.empty()))
                    Settle(number); // what the images asked for, then quiet again
                else
                    Quiet(number);
            });
        return;
    }
    page->Taking = true;
    page->QuietTimer.stop();
    page->LongestTimer.stop();
    if (page->Status >= 400) {
        Finish(number,
            {.Reason = std::to_string(page->Status) + (page->StatusText.empty() ? "" : " " + page->StatusText),
                .Status = page->Status});
        return;
    }
    Command(QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), QString::fromUtf8(Snapshot)}, {QStringLiteral("returnByValue"), true}},
        page->Session, [this, number](const QJsonObject& result, const QString& error) {
            const QJsonObject value
                = result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toObject();
            if (!error.isEmpty() || result.contains(QStringLiteral("exceptionDetails"))
                || !value.contains(QStringLiteral("html"))) {
                Finish(number,
                    {.Reason = "the browser did not give the page's document"
                            + (error.isEmpty() ? std::string() : ": " + error.toStdString())});
                return;
            }
            Finish(number,
                {.Html = value.value(QStringLiteral("html")).toString().toStdString(),
                    .FinalUrl = value.value(QStringLiteral("url")).toString().toStdString(),
                    .Text = value.value(QStringLiteral("text")).toString().toStdString()});
        });
}

void PageRenderer::Finish(int number, RenderResult result)
{
    const auto found = m_pages.find(number);
    if (found == m_pages.end())
        return;
    std::unique_ptr<Page> page = std::move(found->second);
    m_pages.erase(found);
    if (!page->Session.isEmpty())
        m_bySession.erase(page->Session);
    if (!page->Target.isEmpty() && m_browser && m_browser->Running())
        Command(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), page->Target}}, {}, {});
    RenderDone done = std::move(page->Done);
    page.reset();
    if (done)
        done(std::move(result));
}

void PageRenderer::Anticipate(const std::string& url)
{
    if (!m_ahead.try_emplace(url).second)
        return;
    m_aheadQueue.push_back(url);
    StartAhead();
}

void PageRenderer::StartAhead()
{
    while (m_aheadRunning < std::max(m_limits.Tabs, 1) && !m_aheadQueue.empty()) {
        const std::string url = std::move(m_aheadQueue.front());
        m_aheadQueue.pop_front();
        ++m_aheadRunning;
        Render(url, [this, url](RenderResult result) {
            --m_aheadRunning;
            const auto ahead = m_ahead.find(url);
            if (ahead != m_ahead.end()) {
                if (RenderDone waiting = std::move(ahead->second.Waiting)) {
                    m_ahead.erase(ahead);
                    waiting(std::move(result));
                } else {
                    ahead->second.Result = std::move(result);
                }
            }
            StartAhead();
        });
    }
}

void PageRenderer::RenderInto(const TransferRequest& request, TransferDone done)
{
    const std::int64_t largest = m_limits.LargestFile;
    if (m_watch) {
        // The walk waits on this page now: the status window says so, and Cancel is offered.
        // With the pages in the browser now: this one, and those rendered ahead of the walk.
        std::int64_t rendering = 1;
        for (const auto& [url, ahead] : m_ahead)
            rendering += ahead.Result ? 0 : 1;
        QTimer::singleShot(0, &m_context, [watch = m_watch, url = request.Url, savePath = request.SavePath, rendering] {
            watch({.What = TransferEvent::Kind::Connected, .Url = url, .SavePath = savePath});
            watch({.What = TransferEvent::Kind::Rendering, .Bytes = rendering});
        });
    }
    auto store = [watch = m_watch, savePath = request.SavePath, onlyHost = request.OnlyHost, largest,
                     done = std::move(done)](RenderResult rendered) {
        if (rendered.Cancelled) {
            done(TransferResult::Failure(TransferOutcome::Cancelled, "cancelled"));
            return;
        }
        // A page that sent itself to another host is that host's page, which a link that
        // stays on its host does not store (as it does not follow a redirect there).
        if (rendered.Ok() && !onlyHost.empty() && !IsSameHost(HostOfURL(rendered.FinalUrl), onlyHost)) {
            done(TransferResult::Failure(
                TransferOutcome::RedirectRefused, "the page moved to another host: " + rendered.FinalUrl));
            return;
        }
        if (!rendered.Ok()) {
            TransferResult failed = TransferResult::Failure(
                rendered.Status >= 400 ? TransferOutcome::HttpError : TransferOutcome::ConnectFailed,
                std::move(rendered.Reason));
            failed.Status = rendered.Status;
            done(std::move(failed));
            return;
        }
        if (largest > 0 && static_cast<std::int64_t>(rendered.Html.size()) > largest) {
            done(TransferResult::Failure(TransferOutcome::TooLarge, TooLargeReason(largest)));
            return;
        }
        FileResult stored = WriteWholeFile(savePath, rendered.Html);
        if (!stored.Ok()) {
            DeleteFile(savePath);
            done(TransferResult::Failure(TransferOutcome::CannotWrite, std::move(stored.Reason)));
            return;
        }
        if (watch) {
            const auto size = static_cast<std::int64_t>(rendered.Html.size());
            watch({.What = TransferEvent::Kind::Received, .Bytes = size, .Total = size});
        }
        TransferResult result;
        result.Status = 200;
        result.FinalUrl = std::move(rendered.FinalUrl);
        result.ContentType = "text/html";
        Sha256 digest;
        digest.Add(rendered.Html);
        result.Sha256 = digest.Finish();
        done(std::move(result));
    };
    // A page rendered ahead is taken as it came, or as soon as it comes; any other is rendered now.
    const auto ahead = m_ahead.find(request.Url);
    if (ahead == m_ahead.end()) {
        Render(request.Url, std::move(store));
    } else if (ahead->second.Result) {
        RenderResult result = std::move(*ahead->second.Result);
        m_ahead.erase(ahead);
        QTimer::singleShot(0, &m_context,
            [store = std::move(store), result = std::move(result)]() mutable { store(std::move(result)); });
    } else {
        const auto queued = std::find(m_aheadQueue.begin(), m_aheadQueue.end(), request.Url);
        if (queued != m_aheadQueue.end()) { // not begun: the walk's own turn comes first
            m_aheadQueue.erase(queued);
            m_ahead.erase(ahead);
            Render(request.Url, std::move(store));
        } else {
            ahead->second.Waiting = std::move(store);
        }
    }
}

void PageRenderer::Cancel()
{
    m_aheadQueue.clear();
    std::vector<int> numbers;
    for (const auto& [number, page] : m_pages)
        numbers.push_back(number);
    for (int number : numbers)
        Finish(number, {.Reason = "cancelled", .Cancelled = true});
}

void PageRenderer::OnBrowserEnd(const std::string& why)
{
    m_replies.clear();
    std::vector<int> numbers;
    for (const auto& [number, page] : m_pages)
        numbers.push_back(number);
    // Told from the event loop: a listener may end the renderer, and the browser is still telling.
    for (int number : numbers) {
        QTimer::singleShot(
            0, &m_pages.at(number)->QuietTimer, [this, number, why] { Finish(number, {.Reason = why}); });
    }
}

PageRenderer::Page* PageRenderer::Find(int number)
{
    const auto found = m_pages.find(number);
    return found == m_pages.end() ? nullptr : found->second.get();
}

} // namespace tarnwick
