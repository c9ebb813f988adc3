#!/bin/bash
# Provenance of firefox-esr-bookmarks.html: a bookmarks export written by
# Firefox ESR itself (Netscape bookmark format), not by hand.
#
# How: start Firefox headless on a throw-away profile with Marionette,
# create the bookmarks through Firefox's own Places API (chrome context),
# then quit cleanly; the "autoExportHTML" pref makes Firefox write
# bookmarks.html on shutdown. The file is copied unchanged.
#
# Needs: firefox-esr (Debian 12: apt-get install firefox-esr) and python3.
# Usage: make-firefox-export.sh [output-file]
set -euo pipefail

out=${1:-"$(dirname "$0")/firefox-esr-bookmarks.html"}
work=$(mktemp -d /tmp/ffexport.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/profile"

# Export on shutdown, and keep Firefox quiet (no first-run pages, no network).
cat > "$work/profile/user.js" <<PREFS
user_pref("browser.bookmarks.autoExportHTML", true);
user_pref("browser.bookmarks.file", "$work/bookmarks.html");
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("marionette.port", 2828);
PREFS

firefox-esr --headless --marionette --remote-allow-system-access \
    --profile "$work/profile" --no-remote about:blank \
    > "$work/firefox.log" 2>&1 &
ff=$!

# Minimal Marionette client: add the bookmarks, then ask Firefox to quit.
python3 - <<'PY'
import json, socket, time

for _ in range(120):
    try:
        s = socket.create_connection(("127.0.0.1", 2828)); break
    except OSError:
        time.sleep(0.5)
f = s.makefile("rb")

def recv():
    n = b""
    while (c := f.read(1)) != b":":
        n += c
    return json.loads(f.read(int(n)))

msg_id = 0
def cmd(name, params):
    global msg_id
    msg_id += 1
    data = json.dumps([0, msg_id, name, params]).encode()
    s.sendall(str(len(data)).encode() + b":" + data)
    reply = recv()
    if reply[2]:
        raise SystemExit("%s failed: %s" % (name, reply[2]))
    return reply[3]

recv()  # greeting
cmd("WebDriver:NewSession", {})
cmd("Marionette:SetContext", {"value": "chrome"})
res = cmd("WebDriver:ExecuteAsyncScript", {"args": [], "script": """
  const [resolve] = arguments;
  const { PlacesUtils } = ChromeUtils.importESModule(
      "resource://gre/modules/PlacesUtils.sys.mjs");
  const base = "http://127.0.0.1:8080/";
  PlacesUtils.bookmarks.insertTree({
    guid: PlacesUtils.bookmarks.toolbarGuid,
    children: [
      { title: "Tides & times", url: base + "tides.html?x=1&y=2" },
      { title: "Reading", type: PlacesUtils.bookmarks.TYPE_FOLDER, children: [
        { title: "Search cats, page 2", url: base + "find?q=cats&page=2&lang=en" },
        { title: "Copyright query", url: base + "k?a=1&copy=2" },
      ]},
    ],
  }).then(() => PlacesUtils.bookmarks.insert({
    parentGuid: PlacesUtils.bookmarks.menuGuid,
    title: "Plain page", url: base + "plain.htm",
  })).then(() => resolve(true), e => resolve(String(e)));
"""})
if res.get("value") is not True:
    raise SystemExit("adding bookmarks failed: %r" % res)
try:
    cmd("Marionette:Quit", {"flags": ["eAttemptQuit"]})
except (OSError, ValueError):
    pass  # the connection may drop while Firefox exits
PY

wait "$ff" || true
test -s "$work/bookmarks.html" || { cat "$work/firefox.log"; exit 1; }
cp "$work/bookmarks.html" "$out"
grep -n "HREF=\"http://127" "$out"   # our four bookmarks
