#include "retrieval/Rendering.h"

#include "support/Digest.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "url/Url.h"

#include <QJsonArray>
#include <map>

namespace tarnwick {

namespace {

// Installed in each document before its own scripts: what the page is still doing, for the render
// to wait on. The page's short timers (at most 2 s: a debounce, content added a moment after load),
// its fetches and XMLHttpRequests under way, and when its document last changed. Kept out of the
// page's sight as far as a page can be: a property that is not enumerated.
const char* const Watcher = R"JS((() => {
  if (window.__tarnwickWatch) return;
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const watch = {timers: new Set(), requests: 0, changed: performance.now(),
                 sleep: ms => new Promise(done => setTimer(done, ms))};
  Object.defineProperty(window, '__tarnwickWatch', {value: watch, enumerable: false});
  window.setTimeout = function (run, delay, ...rest) {
    if (typeof run !== 'function' || Number(delay) > 2000) return setTimer(run, delay, ...rest);
    const id = setTimer(function () { watch.timers.delete(id); return run.apply(this, arguments); }, delay, ...rest);
    watch.timers.add(id);
    return id;
  };
  window.clearTimeout = id => { watch.timers.delete(id); return clearTimer(id); };
  if (window.fetch) {
    const fetch = window.fetch;
    window.fetch = function (...args) {
      ++watch.requests;
      const over = () => { --watch.requests; };
      const answer = fetch.apply(this, args);
      answer.then(over, over);
      return answer;
    };
  }
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    ++watch.requests;
    this.addEventListener('loadend', () => { --watch.requests; }, {once: true});
    return send.apply(this, args);
  };
  new MutationObserver(() => { watch.changed = performance.now(); })
      .observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
})())JS";

// Whether the page is still busy by the watcher: a short timer pending, a request under way, or its
// document changed within the quiet time (%1, in ms).
const char* const Busy = R"JS((() => {
  const watch = window.__tarnwickWatch;
  if (!watch) return false;
  return watch.timers.size > 0 || watch.requests > 0 || performance.now() - watch.changed < %1;
})())JS";

// Brings lazy images in: eager loading, data-src and data-srcset where an image has only a
// placeholder (none, a data: address, or a picture of a pixel or two), and the page scrolled down a
// screen at a time, each screen given the time its handlers take (a debounced one too) and what they
// fetch, for as long as the page grows, at most %1 screens; then back to the top.
const char* const LazyImages = R"JS((async () => {
  const watch = window.__tarnwickWatch;
  const sleep = watch ? watch.sleep : ms => new Promise(done => setTimeout(done, ms));
  // A scroll's event comes with the next frames: they are waited for (a tab that draws no frame is
  // given a moment instead), then the handlers' short timers and what they fetch.
  const frames = () => Promise.race([sleep(250),
      new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)))]);
  const settled = async most => {
    const began = performance.now();
    await frames();
    await sleep(150);
    while (watch && performance.now() - began < most &&
           (watch.timers.size > 0 || watch.requests > 0 || performance.now() - watch.changed < 150))
      await sleep(50);
  };
  const placeholder = img => {
    const src = img.getAttribute('src');
    return !src || /^\s*data:/i.test(src) ||
        (img.complete && img.naturalWidth > 0 && img.naturalWidth <= 2 && img.naturalHeight <= 2);
  };
  const bringIn = () => {
    for (const el of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]'))
      el.loading = 'eager';
    for (const el of document.querySelectorAll('img[data-src], source[data-src], img[data-srcset], source[data-srcset]')) {
      const empty = el.tagName === 'IMG' ? placeholder(el) : !el.getAttribute('src');
      if (el.dataset.src && empty) el.setAttribute('src', el.dataset.src);
      if (el.dataset.srcset && (empty || !el.getAttribute('srcset'))) el.setAttribute('srcset', el.dataset.srcset);
    }
  };
  bringIn();
  const step = Math.max(window.innerHeight, 200);
  for (let screen = 1; screen <= %1; ++screen) {
    window.scrollTo(0, screen * step);
    await settled(1500);
    if (screen * step + window.innerHeight >= document.documentElement.scrollHeight) break;
  }
  bringIn();
  window.scrollTo(0, 0);
  await settled(1500);
  return true;
})())JS";

// The document as HTML with nothing that runs, in UTF-8 as it will be stored, and where it is. An
// address of a scheme other than the web's (http, https, data, mailto, tel, about) would open the
// reader's own files or browser pages from the copy ("file:", "filesystem:", "chrome:", "blob:"
// of a page that is gone): it goes, from attributes, image sets and style. So does a refresh: the
// copy is what the page showed, and a refresh would leave it.
const char* const Snapshot = R"JS((() => {
const text = document.body ? document.body.innerText : '';
// Each document is taken alone: the page's, and that of each frame the page may read (its own, or
// one its script wrote), which goes into its frame as srcdoc.
const take = document => {
  // Every element, those of open shadow roots too; and the roots.
  if (!document.documentElement) return '';
  const roots = [];
  const everything = [];
  const walk = root => {
    for (const el of root.querySelectorAll('*')) {
      everything.push(el);
      if (el.shadowRoot) { roots.push(el.shadowRoot); walk(el.shadowRoot); }
    }
  };
  everything.push(document.documentElement);
  walk(document);
  for (const frame of everything.filter(el => el.tagName === 'IFRAME')) {
    let inner = null;
    try { inner = frame.contentDocument; } catch (e) { inner = null; }
    if (!inner || !inner.documentElement) continue; // another site's: the walk takes its address
    frame.setAttribute('srcdoc', take(inner));
    frame.removeAttribute('src');
  }
  const ruleText = sheet => { try { return [...sheet.cssRules].map(rule => rule.cssText).join('\n'); } catch (e) { return null; } };
  // A canvas becomes the picture it shows, where its pixels may be read.
  for (const canvas of everything.filter(el => el.tagName === 'CANVAS')) {
    let picture;
    try { picture = canvas.toDataURL('image/png'); } catch (e) { continue; }
    const img = document.createElement('img');
    for (const attribute of canvas.attributes) img.setAttribute(attribute.name, attribute.value);
    img.setAttribute('src', picture);
    img.setAttribute('width', canvas.width);
    img.setAttribute('height', canvas.height);
    canvas.replaceWith(img);
  }
  // Rules a script gave a style sheet (insertRule, deleteRule) are in its element's text.
  for (const style of [...document.querySelectorAll('style'), ...roots.flatMap(root => [...root.querySelectorAll('style')])]) {
    const sheet = style.sheet;
    if (!sheet) continue;
    const parsed = new CSSStyleSheet();
    try { parsed.replaceSync(style.textContent); } catch (e) { continue; }
    const rules = ruleText(sheet);
    if (rules !== null && parsed.cssRules.length !== sheet.cssRules.length) style.textContent = rules;
  }
  // Sheets a script made (adoptedStyleSheets) become style elements where they were adopted.
  const adopt = (sheets, into, first) => {
    const rules = sheets.map(ruleText).filter(text => text).join('\n');
    if (!rules) return;
    const style = document.createElement('style');
    style.textContent = rules;
    if (first) into.prepend(style); else into.append(style);
  };
  if (document.adoptedStyleSheets && document.head) adopt([...document.adoptedStyleSheets], document.head, false);
  for (const root of roots) if (root.adoptedStyleSheets) adopt([...root.adoptedStyleSheets], root, true);

  const scripts = 'script, link[rel~="modulepreload"], link[rel~="preload"][as="script"]';
  for (const el of [...document.querySelectorAll(scripts), ...roots.flatMap(root => [...root.querySelectorAll(scripts)])])
    el.remove();
  for (const el of document.querySelectorAll('meta[charset], meta[http-equiv]')) {
    if (el.hasAttribute('charset') || /^(content-type|refresh)$/i.test(el.getAttribute('http-equiv').trim()))
      el.remove();
  }
  const web = /^(https?|data|mailto|tel|about)$/i;
  const foreign = value => {
    const scheme = /^[\s\u0000-\u001f]*([a-z][a-z0-9+.\-]*):/i.exec(value);
    return scheme !== null && !web.test(scheme[1].replace(/[\t\n\r]/g, ''));
  };
  const inertStyle = css => css.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi,
      (whole, quote, address) => foreign(address) ? 'url()' : whole);
  const addresses = ['href', 'src', 'action', 'formaction', 'data', 'poster', 'xlink:href', 'background',
                     'cite', 'longdesc', 'manifest', 'icon', 'ping', 'archive', 'codebase', 'usemap'];
  for (const el of everything) {
    if (!el.isConnected) continue;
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
  for (const style of [...document.querySelectorAll('style'), ...roots.flatMap(root => [...root.querySelectorAll('style')])]) {
    const inert = inertStyle(style.textContent);
    if (inert !== style.textContent) style.textContent = inert;
  }
  if (document.head) {
    const charset = document.createElement('meta');
    charset.setAttribute('charset', 'utf-8');
    document.head.prepend(charset);
  }
  const d = document.doctype;
  const doctype = !d ? '' : '<!DOCTYPE ' + d.name + (d.publicId ? ' PUBLIC "' + d.publicId + '"' : '') +
      (!d.publicId && d.systemId ? ' SYSTEM' : '') + (d.systemId ? ' "' + d.systemId + '"' : '') + '>\n';
  // Open shadow roots as declarative ones (<template shadowrootmode="open">), which a browser shows
  // offline as the page showed them.
  const html = document.documentElement.getHTML
      ? document.documentElement.getHTML({shadowRoots: roots})
      : document.documentElement.innerHTML;
  const attributes = [...document.documentElement.attributes]
      .map(a => ' ' + a.name + '="' + a.value.replace(/&/g, '&amp;').replace(/"/g, '&quot;') + '"').join('');
  return doctype + '<html' + attributes + '>' + html + '</html>';
};
return {url: document.URL, html: take(document), text};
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
    std::string OnlyHost; // "" when the page may load documents of any host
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

void PageRenderer::Render(const std::string& url, RenderDone done, std::string onlyHost)
{
    auto made = std::make_unique<Page>();
    const int number = ++m_nextPage;
    made->Number = number;
    made->Url = url;
    made->OnlyHost = std::move(onlyHost);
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
    // A browser that is still starting on a busy machine, or making many tabs at once, takes its time
    // over a tab: more than over a command, less than a page.
    const std::chrono::milliseconds setUp = m_limits.Longest + 3 * m_limits.Answer;
    Command(
        QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), QStringLiteral("about:blank")}}, {},
        [this, number, setUp](const QJsonObject& created, const QString& error) {
            Page* page = Find(number);
            if (page == nullptr)
                return;
            if (!error.isEmpty()) {
                Finish(number, {.Reason = "the browser made no tab: " + error.toStdString()});
                return;
            }
            page->Target = created.value(QStringLiteral("targetId")).toString();
            Command(
                QStringLiteral("Target.attachToTarget"),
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
                    if (!tab->OnlyHost.empty()) {
                        const QJsonObject documents{{QStringLiteral("resourceType"), QStringLiteral("Document")}};
                        Command(QStringLiteral("Fetch.enable"), {{QStringLiteral("patterns"), QJsonArray{documents}}},
                            tab->Session, {});
                    }
                    Command(QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
                        {{QStringLiteral("source"), QString::fromUtf8(Watcher)}}, tab->Session, {});
                    Command(QStringLiteral("Page.enable"), {}, tab->Session,
                        [this, number](const QJsonObject&, const QString&) { Navigate(number); });
                },
                setUp);
        },
        setUp);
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

void PageRenderer::Command(const QString& method, const QJsonObject& params, const QString& session, Reply reply,
    std::chrono::milliseconds answer)
{
    const int id = ++m_nextId;
    if (reply) {
        m_replies.emplace(id, std::move(reply));
        // A browser busy with a page's endless script, or gone silent, answers with this.
        const std::chrono::milliseconds deadline = answer.count() > 0 ? answer : m_limits.Answer;
        QTimer::singleShot(deadline, &m_context, [this, id, method, deadline] {
            const auto unanswered = m_replies.find(id);
            if (unanswered == m_replies.end())
                return;
            const Reply told = std::move(unanswered->second);
            m_replies.erase(unanswered);
            told({},
                QStringLiteral("the browser did not answer %1 within %2 s")
                    .arg(method)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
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
    } else if (method == QStringLiteral("Fetch.requestPaused")) {
        DocumentRequested(*page, params);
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

void PageRenderer::DocumentRequested(Page& page, const QJsonObject& params)
{
    const QString request = params.value(QStringLiteral("requestId")).toString();
    const std::string url
        = params.value(QStringLiteral("request")).toObject().value(QStringLiteral("url")).toString().toStdString();
    if (page.OnlyHost.empty() || IsSameHost(HostOfURL(url), page.OnlyHost)) {
        Command(QStringLiteral("Fetch.continueRequest"), {{QStringLiteral("requestId"), request}}, page.Session, {});
        return;
    }
    Command(QStringLiteral("Fetch.failRequest"),
        {{QStringLiteral("requestId"), request}, {QStringLiteral("errorReason"), QStringLiteral("BlockedByClient")}},
        page.Session, {});
    // The page itself would go there (a move by script, a redirect): it is that host's page, which
    // this link does not store. A frame of that host is only left out.
    if (params.value(QStringLiteral("frameId")).toString() == page.Target) {
        const int number = page.Number;
        QTimer::singleShot(0, &m_context, [this, number, url] {
            Finish(number, {.Reason = "the page moved to another host: " + url, .LeftHost = true});
        });
    }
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
    if (!page->LongestTimer.isActive()) {
        Take(number); // the longest wait is over: what is there now
        return;
    }
    // The network is quiet; the page may still be about to ask (a short timer) or still be building
    // its document. Asked again after the quiet time while it is, up to the longest wait.
    page->QuietTimer.stop();
    const QString busy = QString::fromUtf8(Busy).arg(m_limits.Quiet.count());
    Command(QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), busy}, {QStringLiteral("returnByValue"), true}}, page->Session,
        [this, number](const QJsonObject& result, const QString& error) {
            Page* checked = Find(number);
            if (checked == nullptr || checked->Taking)
                return;
            const bool stillBusy
                = result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value")).toBool();
            if (error.isEmpty() && stillBusy && checked->LongestTimer.isActive())
                checked->QuietTimer.start();
            else
                Take(number);
        });
}

void PageRenderer::Take(int number)
{
    Page* page = Find(number);
    if (page == nullptr || page->Taking)
        return;
    if (!page->Scrolled) {
        page->Scrolled = true;
        page->QuietTimer.stop();
        // Each screen takes up to 1.5 s to settle; the page's longest wait bounds it all the same.
        Command(
            QStringLiteral("Runtime.evaluate"),
            {{QStringLiteral("expression"), QString::fromUtf8(LazyImages).arg(std::max(m_limits.Screens, 1))},
                {QStringLiteral("awaitPromise"), true}},
            page->Session,
            [this, number, asked = page->Asked](const QJsonObject&, const QString&) {
                Page* scrolled = Find(number);
                if (scrolled == nullptr)
                    return;
                // A page whose scrolling asked for nothing is as quiet as it was: taken at once.
                if (scrolled->LongestTimer.isActive() && (scrolled->Asked != asked || !scrolled->InFlight.empty()))
                    Settle(number); // what the images asked for, then quiet again
                else
                    Quiet(number);
            },
            m_limits.Longest);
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

void PageRenderer::Anticipate(const std::string& url, std::string onlyHost)
{
    const auto [ahead, added] = m_ahead.try_emplace(url);
    if (!added)
        return;
    ahead->second.OnlyHost = std::move(onlyHost);
    m_aheadQueue.push_back(url);
    StartAhead();
}

void PageRenderer::StartAhead()
{
    while (m_aheadRunning < std::max(m_limits.Tabs, 1) && !m_aheadQueue.empty()) {
        const std::string url = std::move(m_aheadQueue.front());
        m_aheadQueue.pop_front();
        ++m_aheadRunning;
        const auto asked = m_ahead.find(url);
        std::string onlyHost = asked != m_ahead.end() ? asked->second.OnlyHost : std::string();
        Render(
            url,
            [this, url](RenderResult result) {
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
            },
            std::move(onlyHost));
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
            TransferOutcome outcome = TransferOutcome::ConnectFailed;
            if (rendered.LeftHost)
                outcome = TransferOutcome::RedirectRefused;
            else if (rendered.Status >= 400)
                outcome = TransferOutcome::HttpError;
            TransferResult failed = TransferResult::Failure(outcome, std::move(rendered.Reason));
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
        Render(request.Url, std::move(store), request.OnlyHost);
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
            Render(request.Url, std::move(store), request.OnlyHost);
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
