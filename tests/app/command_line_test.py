#!/usr/bin/env python3
"""The real tarnwick executable from the command line: --help and --version without a display, a
wrong option, --run-due and --run N against nginx on loopback (exit status, cache, saved catalogue),
two processes on one program folder, and an install into a temporary prefix whose program starts,
finds its help and shows its icon under Xvfb.

usage: command_line_test.py <tarnwick executable> <build folder>
"""
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui"))
from real_program_test import fail, start_xvfb, wait_until  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Nginx:
    """nginx serving root on a free loopback port, its access log listing each request line; with tls
    (a certificate and its key), over HTTPS and HTTP/2."""

    def __init__(self, root, prefix, tls=None):
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        self.log = os.path.join(prefix, "logs", "access.log")
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(prefix, "nginx.conf")
            with open(conf, "w") as f:
                f.write("daemon off;\nmaster_process off;\nworker_processes 1;\n%s"
                        "error_log %s/logs/error.log;\npid %s/nginx.pid;\nevents { worker_connections 64; }\n"
                        "http {\n  log_format requests '$request';\n  access_log %s requests;\n"
                        "  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
                        "  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n  scgi_temp_path %s/scgi;\n"
                        "  types { text/html html htm; image/gif gif; text/css css; application/javascript js;\n"
                        "          image/png png; image/svg+xml svg; font/woff2 woff2; }\n"
                        "  server { listen 127.0.0.1:%d%s; root %s; %s}\n}\n"
                        % ("user root;\n" if os.getuid() == 0 else "", prefix, prefix, self.log,
                           prefix, prefix, prefix, prefix, prefix, self.port, " ssl http2" if tls else "", root,
                           "ssl_certificate %s; ssl_certificate_key %s; " % tls if tls else ""))
            self.process = subprocess.Popen(["nginx", "-c", conf, "-p", prefix], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.05)
            self.stop()
        fail("nginx did not start")

    def requests(self):
        with open(self.log) as f:
            return [line.strip() for line in f]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class SlowServer:
    """Answers a request line after a pause, so a run holds the program folder for a while."""

    def __init__(self):
        self.asked = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.recv(4096)
                self.asked.set()
                time.sleep(3)
                connection.sendall(b"<p>slow</p>")

    def stop(self):
        self.listener.close()


def tarnwick(program, arguments, env, timeout=120):
    return subprocess.run([program] + arguments, env=env, capture_output=True, text=True, timeout=timeout)


def check(condition, message):
    if not condition:
        fail(message)


def make_certificates(folder):
    """A private certificate authority and a certificate it signed for 127.0.0.1: (authority, (certificate, key))."""
    def openssl(*arguments):
        done = subprocess.run(["openssl"] + list(arguments), cwd=folder, capture_output=True, text=True)
        check(done.returncode == 0, "openssl %s: %s" % (arguments[0], done.stderr))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tarnwick Test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
            "-out", "server.csr")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    return (os.path.join(folder, "ca.pem"),
            (os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")))


def one_line_settings(config):
    """A settings file of a user who has one, without the HTTP/1.1 tick: http:// goes by the one-line request."""
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Tarnwick.ini"), "w") as f:
        f.write("[Cache]\nDays=3\n")


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


def test_help_and_version(executable):
    env = without_display()
    for option in ("--help", "-h"):
        done = tarnwick(executable, [option], env)
        check(done.returncode == 0, "%s ended with %d: %s" % (option, done.returncode, done.stderr))
        check("--run-due" in done.stdout and "Usage: tarnwick" in done.stdout, "%s printed: %r" % (option, done.stdout))
    done = tarnwick(executable, ["-platform", "offscreen", "--version"], env)
    check(done.returncode == 0, "a Qt option is a wrong option: %d %r" % (done.returncode, done.stderr))
    done = tarnwick(executable, ["--version"], env)
    check(done.returncode == 0 and re.fullmatch(r"Doradoza Tarnwick \d+\.\d+(\.\d+)?\n", done.stdout),
          "--version printed %r (%d)" % (done.stdout, done.returncode))
    # Without a display and without an option there is nowhere for the window to go.
    done = tarnwick(executable, [], env)
    check(done.returncode == 2 and done.stderr == "no display: set DISPLAY, or use --run-due / --run N\n"
          and not done.stdout, "without a display: %d %r %r" % (done.returncode, done.stdout, done.stderr))
    for wrong in (["--bogus"], ["--run"], ["--run", "0"], ["--run", "x"], ["stray"], ["--run-due", "--run", "1"],
                  ["--history", "0"], ["--run", "1", "--history", "1"], ["--search"], ["--search", "x", "--run", "1"]):
        done = tarnwick(executable, wrong, env)
        check(done.returncode == 2, "%s ended with %d" % (wrong, done.returncode))
        check("Usage: tarnwick" in done.stderr and not done.stdout, "%s printed %r / %r" % (wrong, done.stdout,
                                                                                              done.stderr))
    print("ok: --help, --version and wrong options, without a display")


def program_folder(executable, home, catalogue):
    folder = os.path.join(home, "program")
    os.makedirs(folder)
    shutil.copy2(executable, folder)
    with open(os.path.join(folder, "tarnwick.dat"), "wb") as f:
        f.write(catalogue.encode())
    return folder, os.path.join(folder, "tarnwick")


def test_runs(executable, home):
    site = os.path.join(home, "site")
    os.makedirs(os.path.join(site, "a"))
    pages = {"a/index.htm": '<a href="page2.htm">two</a><img src="pic.gif">', "a/page2.htm": "<p>two</p>",
             "a/pic.gif": "GIF89a", "b.htm": "<p>b</p>", "c.htm": "<p>c</p>"}
    for name, text in pages.items():
        with open(os.path.join(site, name), "w") as f:
            f.write(text)
    nginx = Nginx(site, os.path.join(home, "nginx"))
    slow = SlowServer()
    try:
        web = "http://127.0.0.1:%d/" % nginx.port
        catalogue = ('<a href="%sa/index.htm">Alpha</a><!frequency=1><!time=0><!depth=1>\r\n'
                     '<a href="%sb.htm">Beta</a><!frequency=1><!time=0>\r\n'
                     '<a href="%sc.htm">Gamma</a>\r\n'
                     '<a href="http://127.0.0.1:%d/gone.htm">Delta</a>\r\n'
                     '<a href="http://127.0.0.1:%d/slow.htm">Slow</a>\r\n'
                     % (web, web, web, free_port(), slow.port))
        folder, program = program_folder(executable, home, catalogue)
        config = os.path.join(home, "config")
        one_line_settings(config)
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home)

        # Two links are due (daily at midnight, never downloaded), the others run on demand only.
        done = tarnwick(program, ["--run-due"], env)
        check(done.returncode == 0, "--run-due ended with %d:\n%s%s" % (done.returncode, done.stdout, done.stderr))
        check(done.stdout == "1. Alpha: completed (3 files)\n2. Beta: completed (1 file)\n",
              "--run-due printed %r" % done.stdout)
        check(sorted(nginx.requests()) == ["GET /a/index.htm", "GET /a/page2.htm", "GET /a/pic.gif", "GET /b.htm"],
              "nginx served %s" % nginx.requests())
        with open(os.path.join(folder, "tarnwick.dat")) as f:
            saved = f.read().split("\r\n")
        check(all("<!last=" in line and "<!local=" in line for line in saved[:2]), "not saved as run: %s" % saved)
        check(not any("<!last=" in line for line in saved[2:]), "a link that was not due ran: %s" % saved)
        local = re.search(r"<!local=([^>]+)>", saved[0]).group(1)
        check(os.path.isfile(os.path.join(folder, "cache", local)), "no cached start page " + local)
        check(os.path.isfile(os.path.join(folder, "cache", "tarnwick.htm")), "no log page")

        # Run again at once: nothing is due any more. What a killed run fetched ahead goes at the start.
        os.makedirs(os.path.join(folder, "cache", ".ahead"), exist_ok=True)
        with open(os.path.join(folder, "cache", ".ahead", "abcdefgh.tmp"), "w") as f:
            f.write("left by a killed run")
        done = tarnwick(program, ["--run-due"], env)
        check(done.returncode == 0 and done.stdout == "nothing is due\n",
              "a second --run-due: %d %r" % (done.returncode, done.stdout))
        check(not os.path.exists(os.path.join(folder, "cache", ".ahead")), "the files fetched ahead stayed")

        done = tarnwick(program, ["--run", "3"], env)
        check(done.returncode == 0 and done.stdout == "3. Gamma: completed (1 file)\n",
              "--run 3: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        done = tarnwick(program, ["--run", "4"], env)
        check(done.returncode == 1 and done.stdout.startswith("4. Delta: failed: ") and "(0 files)" in done.stdout,
              "--run 4: %d %r" % (done.returncode, done.stdout))
        # A log page that cannot be written is no success.
        os.replace(os.path.join(folder, "cache", "tarnwick.htm"), os.path.join(folder, "cache", "saved.htm"))
        os.makedirs(os.path.join(folder, "cache", "tarnwick.htm", "in-the-way"))
        done = tarnwick(program, ["--run", "3"], env)
        check(done.returncode == 1 and done.stdout.startswith("3. Gamma: completed; the log page was not written: "),
              "--run 3 without a log page: %d %r" % (done.returncode, done.stdout))
        shutil.rmtree(os.path.join(folder, "cache", "tarnwick.htm"))

        # A certificate file that gives nothing is said at the start, not passed over.
        done = tarnwick(program, ["--run-due"], dict(env, TARNWICK_CA_CERTIFICATES=os.path.join(home, "none.pem")))
        check(done.returncode == 0 and "TARNWICK_CA_CERTIFICATES names %s, which cannot be read" % os.path.join(
            home, "none.pem") in done.stderr, "a missing certificate file: %d %r" % (done.returncode, done.stderr))
        done = tarnwick(program, ["--run", "9"], env)
        check(done.returncode == 2 and done.stdout == "" and "there is no link 9" in done.stderr,
              "--run 9: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        # The reason of the failure is on the log page, and still there after another start.
        done = tarnwick(program, ["--run", "3"], env)
        check(done.returncode == 0, "--run 3 again: %d %r" % (done.returncode, done.stderr))
        with open(os.path.join(folder, "cache", "tarnwick.htm"), newline="") as f:
            log = f.read()
        delta = log[log.index("<h1>Delta</h1>"):]
        check(re.search(r"\r\nThe last attempt, on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d, failed: [^\r]+\.\r\n<hr>", delta),
              "the log page does not say why Delta failed: %r" % delta)
        print("ok: --run-due and --run N against nginx")

        # The history of a link, newest first: three runs of Gamma, the later two unchanged.
        done = tarnwick(program, ["--history", "3"], env)
        lines = done.stdout.splitlines()
        check(done.returncode == 0 and len(lines) == 4 and lines[0] == "3. Gamma (%sc.htm): 3 runs" % web,
              "--history 3: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        run_line = r"\d\d-\d\d-\d{4} \d\d:\d\d  completed%s  1 file%s  " + re.escape(os.path.join(folder, "cache", ""))
        check(all(re.match(run_line % ("", "  nothing changed since \\d\\d-\\d\\d \\d\\d:\\d\\d"), line) for line in lines[1:2])
              and re.match(run_line % ("; the log page was not written: .*", "  nothing changed since .*"), lines[2])
              and re.match(run_line % ("", ""), lines[3]), "--history 3 printed %r" % lines)
        done = tarnwick(program, ["--history", "9"], env)
        check(done.returncode == 2 and "there is no link 9" in done.stderr, "--history 9: %d %r" % (done.returncode, done.stderr))
        print("ok: --history N")

        # The stored pages, searched: every word, best first, a line each; 1 without a page found,
        # 2 without a word to look for. What would be the index's syntax is words.
        cache = os.path.join(folder, "cache", "")
        done = tarnwick(program, ["--search", "two"], env)
        lines = done.stdout.splitlines()
        found_line = r"\d\d-\d\d-\d{4} \d\d:\d\d  (%s)  \1  " + re.escape(cache) + r"[a-z]{8}\.htm"
        check(done.returncode == 0 and len(lines) == 2
              and all(re.fullmatch(found_line % re.escape(web + "a/" + page), line)
                      for line, page in zip(sorted(lines), ("index.htm", "page2.htm"))),
              "--search two: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        for path in (line.split("  ")[-1] for line in lines):
            check(os.path.isfile(path), "--search printed a file that is not there: " + path)
        done = tarnwick(program, ["--search", "zebra"], env)
        check(done.returncode == 1 and done.stdout == "" and done.stderr == "tarnwick: nothing found\n",
              "--search without a page found: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        for typed, status in (("zebra", 1), ("NEAR(two", 1), ("(two) OR", 1), ("{two}*", 0), ("tw*", 0), ('"', 2)):
            done = tarnwick(program, ["--search", typed], env)
            check(done.returncode == status and "cannot search" not in done.stderr,
                  "--search %r: %d %r %r" % (typed, done.returncode, done.stdout, done.stderr))
        # The history deleted: the next run starts a new one, which takes in the pages of the cache.
        for name in os.listdir(folder):
            if name.startswith("tarnwick.db"):
                os.remove(os.path.join(folder, name))
        done = tarnwick(program, ["--run", "3"], env)
        check(done.returncode == 0, "--run 3 with a new history: %d %r" % (done.returncode, done.stderr))
        done = tarnwick(program, ["--search", "two"], env)
        lines = done.stdout.splitlines()
        check(done.returncode == 0 and len(lines) == 2 and all(os.path.isfile(line.split("  ")[-1]) for line in lines),
              "--search two after the history was deleted: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        print("ok: --search WORDS, and after the history was deleted")

        # A second process on the same folder says who holds it and ends.
        first = subprocess.Popen([program, "--run", "5"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        try:
            check(slow.asked.wait(60), "the slow link was never asked for")
            second = tarnwick(program, ["--run-due"], env)
            check(second.returncode == 1, "the second process ended with %d" % second.returncode)
            check(str(first.pid) in second.stderr and "already running" in second.stderr,
                  "the second process said %r" % second.stderr)
            out, err = first.communicate(timeout=60)
            check(first.returncode == 0 and out == "5. Slow: completed (1 file)\n",
                  "the first process: %d %r %r" % (first.returncode, out, err))
        finally:
            if first.poll() is None:
                first.kill()
        print("ok: two processes on one program folder")
    finally:
        slow.stop()
        nginx.stop()


def test_requisites_outlive_restarts(executable, home):
    """A link over HTTPS stores style sheets, scripts, fonts and pictures whose extensions are not among
    the valid ones; starts that purge the cache keep them, and the stored page opens offline whole."""
    chromium = shutil.which("chromium")
    if chromium is None:
        print("skip: requisites after restarts (no chromium)")
        return
    home = os.path.join(home, "https")
    site = os.path.join(home, "site")
    os.makedirs(site)
    authority, tls = make_certificates(home)
    png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                        "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db00000000049454e44ae426082")
    files = {
        "index.html": '<!DOCTYPE html><html><head><link rel="stylesheet" href="s.css"><script src="app.js"></script>'
                      '</head><body><h1>Start</h1><img src="a.png" alt="a"><img src="n.svg" alt="n">'
                      '<a href="two.html">two</a></body></html>',
        "two.html": '<!DOCTYPE html><html><head><link rel="stylesheet" href="s.css"></head><body>two</body></html>',
        "s.css": '@font-face{font-family:F;src:url(f.woff2)} body{font-family:F;background:url(bg.png)}',
        "app.js": "document.title = 'ran';",
        "n.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>',
    }
    for name, text in files.items():
        with open(os.path.join(site, name), "w") as f:
            f.write(text)
    for name in ("a.png", "bg.png"):
        with open(os.path.join(site, name), "wb") as f:
            f.write(png)
    with open(os.path.join(site, "f.woff2"), "wb") as f:
        f.write(b"wOF2" + bytes(60))
    nginx = Nginx(site, os.path.join(home, "nginx"), tls)
    try:
        catalogue = '<a href="https://127.0.0.1:%d/index.html">Secure</a><!depth=1>\r\n' % nginx.port
        folder, program = program_folder(executable, home, catalogue)
        config = os.path.join(home, "config")
        os.makedirs(config)
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home,
                   TARNWICK_CA_CERTIFICATES=authority)
        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 0 and done.stdout == "1. Secure: completed (8 files)\n",
              "the HTTPS run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        for _ in range(2):  # two more starts, each purging the cache with the default valid extensions
            done = tarnwick(program, ["--run-due"], env)
            check(done.returncode == 0, "a later start: %d %r" % (done.returncode, done.stderr))
        with open(os.path.join(folder, "alias.dat")) as f:
            names = [line.rsplit(",", 1)[1].strip().strip('"') for line in f if line.strip()]
        check(len(names) == 8, "the alias map: %r" % names)
        gone = [name for name in names if not os.path.isfile(os.path.join(folder, "cache", name))]
        check(not gone, "the purge deleted what the pages need: %s" % gone)
        with open(os.path.join(folder, "tarnwick.dat")) as f:
            start = re.search(r"<!local=([^>]+)>", f.read()).group(1)
        checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "offline_check.py")
        opened = subprocess.run([sys.executable, checker, os.path.join(folder, "cache", start), "--serve",
                                 "--chromium", chromium], capture_output=True, text=True, timeout=180)
        check(opened.returncode == 0, "the start page offline: %d %s %s" % (opened.returncode, opened.stdout,
                                                                             opened.stderr[-2000:]))
        print("ok: what HTTPS pages need outlives two restarts, and the start page opens offline whole")
    finally:
        nginx.stop()


def test_history_outlives_kills(executable, home):
    """kill -9 of runs at any moment leaves the history whole: SQLite's own check passes, every run it
    holds has all its files, and the next run completes, compares and is listed."""
    import random
    import sqlite3
    home = os.path.join(home, "kills")
    site = os.path.join(home, "site")
    os.makedirs(os.path.join(site, "p"))
    links = "".join('<a href="p/%d.htm">%d</a><img src="p/%d.gif">' % (i, i, i) for i in range(150))
    with open(os.path.join(site, "index.htm"), "w") as f:
        f.write("<html><body>%s</body></html>" % links)
    for i in range(150):
        with open(os.path.join(site, "p", "%d.htm" % i), "w") as f:
            f.write("<p>page %d</p>" % i)
        with open(os.path.join(site, "p", "%d.gif" % i), "wb") as f:
            f.write(b"GIF89a" + bytes([i]) * 4000)
    nginx = Nginx(site, os.path.join(home, "nginx"))
    try:
        catalogue = '<a href="http://127.0.0.1:%d/index.htm">Many</a><!depth=1>\r\n' % nginx.port
        folder, program = program_folder(executable, home, catalogue)
        config = os.path.join(home, "config")
        one_line_settings(config)
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home)
        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 0 and done.stdout == "1. Many: completed (301 files)\n",
              "the first run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        rng = random.Random(7)
        for _ in range(8):
            run = subprocess.Popen([program, "--run", "1"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.02, 0.6))
            run.kill()
            run.wait(timeout=30)
        db = sqlite3.connect(os.path.join(folder, "tarnwick.db"))
        try:
            check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "the history is damaged")
            runs = db.execute("SELECT id, files, (SELECT count(*) FROM run_files WHERE run = runs.id) FROM runs").fetchall()
            check(runs and all(files == rows for _, files, rows in runs), "runs without all their files: %r" % runs)
        finally:
            db.close()
        # The folder's lock of the last killed process may still be on its way out; on a loaded
        # machine (the sanitizer suite runs two tests at once) its process id may even be taken
        # for a moment by another process of the suite, which keeps the lock looking held.
        for _ in range(300):
            done = tarnwick(program, ["--run", "1"], env)
            if "already running" not in done.stderr:
                break
            time.sleep(0.1)
        check(done.returncode == 0 and done.stdout == "1. Many: completed (301 files)\n",
              "the run after the kills: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        done = tarnwick(program, ["--history", "1"], env)
        lines = done.stdout.splitlines()
        check(done.returncode == 0 and len(lines) == len(runs) + 2 and "nothing changed since" in lines[1],
              "--history after the kills: %d %r" % (done.returncode, done.stdout))
        print("ok: the history outlives kill -9 of runs (%d whole runs recorded)" % len(runs))
    finally:
        nginx.stop()


def test_lost_files(executable, home):
    """A file whose bytes came but could not be stored is not a file stored: the run says which file
    it lost and why, the log page says so too, and --run-due ends 1. The disk refuses through a limit
    on the size of a file the process may write, as a full disk does through its room."""
    home = os.path.join(home, "lost")
    site = os.path.join(home, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.htm"), "w") as f:
        f.write('<p>pictures</p><img src="big.gif"><img src="small.gif">')
    with open(os.path.join(site, "big.gif"), "wb") as f:
        f.write(b"GIF89a" + bytes(3 << 20))
    with open(os.path.join(site, "small.gif"), "wb") as f:
        f.write(b"GIF89a")
    nginx = Nginx(site, os.path.join(home, "nginx"))
    try:
        web = "http://127.0.0.1:%d/" % nginx.port
        folder, program = program_folder(
            executable, home, '<a href="%sindex.htm">Pictures</a><!frequency=1><!time=0><!depth=1>\r\n' % web)
        config = os.path.join(home, "config")
        one_line_settings(config)
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home)

        def one_megabyte_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        done = subprocess.run([program, "--run-due"], env=env, capture_output=True, text=True, timeout=120,
                              preexec_fn=one_megabyte_files)
        lost = "1 file was lost: %sbig.gif (cannot write " % web
        check(done.returncode == 1 and done.stdout.startswith("1. Pictures: completed; " + lost)
              and "File too large)" in done.stdout,
              "a run that lost a file: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        cache = os.path.join(folder, "cache")
        stored = sorted(os.listdir(cache))
        check(not any(os.path.getsize(os.path.join(cache, name)) > (1 << 20) for name in stored if name[0] != "."),
              "a part of the lost file stayed: %s" % stored)
        check(any(open(os.path.join(cache, name), "rb").read() == b"GIF89a" for name in stored
                  if name.endswith(".gif")), "the small picture was not stored: %s" % stored)
        with open(os.path.join(cache, "tarnwick.htm"), newline="") as f:
            check(lost in f.read(), "the log page does not name the lost file")
        print("ok: a file lost to the disk fails the run")
    finally:
        nginx.stop()


def test_newest_copy_outlives_the_purge(executable, home):
    """A first start fetches http:// with HTTP/1.1 and says so in the new settings file. A weekly link's
    files are older than the days kept when a later start purges the cache: the newest run's copy stays
    whole and opens offline, the page an older run stored before it changed goes."""
    import sqlite3
    home = os.path.join(home, "weekly")
    site = os.path.join(home, "site")
    os.makedirs(site)
    pages = {"index.htm": '<h1>Week</h1><a href="news.htm">news</a><img src="pic.gif" alt="p">',
             "news.htm": "<p>first week</p>", "pic.gif": "GIF89a\x01\x00\x01\x00\x00\x00\x00;"}
    for name, text in pages.items():
        with open(os.path.join(site, name), "w") as f:
            f.write(text)
    nginx = Nginx(site, os.path.join(home, "nginx"))
    try:
        web = "http://127.0.0.1:%d/" % nginx.port
        folder, program = program_folder(executable, home,
                                         '<a href="%sindex.htm">Weekly</a><!frequency=2><!depth=1>\r\n' % web)
        config = os.path.join(home, "config")
        os.makedirs(config)
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home)
        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 0 and done.stdout == "1. Weekly: completed (3 files)\n",
              "the first run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        check(nginx.requests()[0] == "GET /index.htm HTTP/1.1", "a first start asked %r" % nginx.requests())
        with open(os.path.join(config, "Tarnwick.ini")) as f:
            check("[Web]\nHttp11=1\n" in f.read(), "a first start did not keep HTTP/1.1 in its settings")

        with open(os.path.join(site, "news.htm"), "w") as f:
            f.write("<p>second week</p>")
        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 0, "the second run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        db = sqlite3.connect(os.path.join(folder, "tarnwick.db"))
        try:
            def files_of(run):
                return {url: local for url, local in db.execute(
                    "SELECT c.url, c.local FROM run_files f JOIN copies c ON c.id = f.copy WHERE f.run = ?", (run,))}
            first, second = [row[0] for row in db.execute("SELECT id FROM runs ORDER BY id")]
            older, newest = files_of(first), files_of(second)
        finally:
            db.close()
        check(len(newest) == 3 and older[web + "news.htm"] != newest[web + "news.htm"],
              "the runs stored %r and %r" % (older, newest))

        # A week later: every file is older than the three days kept, and the link is not due yet.
        cache = os.path.join(folder, "cache")
        week_ago = time.time() - 5 * 86400
        for name in os.listdir(cache):
            if not name.startswith("."):
                os.utime(os.path.join(cache, name), (week_ago, week_ago))
        done = tarnwick(program, ["--run-due"], env)
        check(done.returncode == 0 and done.stdout == "nothing is due\n", "--run-due: %d %r" % (done.returncode,
                                                                                            done.stdout))
        left = set(os.listdir(cache))
        check(set(newest.values()) | {"tarnwick.htm"} <= left, "the purge took the newest copy: %s" % sorted(left))
        check(older[web + "news.htm"] not in left, "the older run's changed page stayed")
        chromium = shutil.which("chromium")
        if chromium is not None:
            checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pages", "offline_check.py")
            opened = subprocess.run([sys.executable, checker, os.path.join(cache, newest[web + "index.htm"]),
                                     "--serve", "--chromium", chromium], capture_output=True, text=True, timeout=180)
            check(opened.returncode == 0, "the start page offline: %d %s %s" % (opened.returncode, opened.stdout,
                                                                                 opened.stderr[-2000:]))
        print("ok: a first start fetches with HTTP/1.1, and the newest copy of a weekly link outlives the purge")
    finally:
        nginx.stop()


def test_failed_files_are_told(executable, home):
    """A run whose page leads to a file that fails completes, says how many files failed and ends 1;
    --history and the log page lead to its error report, which names the file, its page and why."""
    home = os.path.join(home, "partial")
    site = os.path.join(home, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.htm"), "w") as f:
        f.write('<p>news</p><a href="gone.htm">gone</a><img src="pic.gif">')
    with open(os.path.join(site, "pic.gif"), "wb") as f:
        f.write(b"GIF89a")
    nginx = Nginx(site, os.path.join(home, "nginx"))
    try:
        web = "http://127.0.0.1:%d/" % nginx.port
        folder, program = program_folder(executable, home, '<a href="%sindex.htm">Partial</a><!depth=1>\r\n' % web)
        env = dict(without_display(), XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=home)
        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 1 and done.stdout == "1. Partial: completed, 1 file failed (2 files)\n",
              "a run with a missing page: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        done = tarnwick(program, ["--history", "1"], env)
        found = re.search(r"  errors: (\S+)$", done.stdout.splitlines()[1]) if done.returncode == 0 else None
        check(found is not None, "--history names no error report: %r" % done.stdout)
        with open(found.group(1)) as f:
            report = f.read()
        check("%sgone.htm</a></td><td><a href=\"%sindex.htm\">" % (web, web) in report and "404 Not Found" in report,
              "the error report: %r" % report)
        with open(os.path.join(folder, "cache", "tarnwick.htm")) as f:
            check('%s">1 file failed</a>.' % os.path.basename(found.group(1)) in f.read(),
                  "the log page does not lead to the error report")
        print("ok: a file that fails is told, and its run's error report reached")
    finally:
        nginx.stop()


def processes_marked(mark):
    """The live processes whose environment holds mark (the browser and its helpers inherit it)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue  # dead, waiting to be reaped
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark.encode() in f.read():
                    found.append(int(pid))
        except (OSError, IndexError):
            continue
    return found


def test_rendered_runs_leave_no_browser(executable, home):
    """A link whose pages are rendered by Chromium: the run stores what the page's script built, the
    single-page application of the tests' fixture opens offline whole, and no browser process is
    left after a run, nor after a kill -9 of the program amid a page."""
    chromium = shutil.which("chromium")
    if chromium is None:
        print("skip: rendered runs (no chromium)")
        return
    home = os.path.join(home, "rendered")
    site = os.path.join(home, "site")
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "retrieval", "fixtures", "spa")
    shutil.copytree(fixture, os.path.join(site, "spa"))
    with open(os.path.join(site, "built.html"), "w") as f:
        f.write('<p id="p">shell</p><script>document.getElementById("p").textContent = "built"</script>')
    with open(os.path.join(site, "busy.html"), "w") as f:  # never quiet: the run waits on it
        f.write('<p>busy</p><script>setInterval(() => fetch("built.html?" + Date.now()), 100)</script>')
    nginx = Nginx(site, os.path.join(home, "nginx"))
    try:
        web = "http://127.0.0.1:%d/" % nginx.port
        folder, program = program_folder(executable, home,
                                         '<a href="%sbuilt.html">Built</a><!render=1>\r\n'
                                         '<a href="%sbusy.html">Busy</a><!render=1>\r\n'
                                         '<a href="%sspa/index.html">App</a><!depth=1><!render=1>\r\n'
                                         % (web, web, web))
        config = os.path.join(home, "config")
        os.makedirs(config)
        with open(os.path.join(config, "Tarnwick.ini"), "w") as f:
            f.write("[Cache]\nValidExtensions=htm html css png\n")
        mark = "TARNWICK_TEST_MARK=%d-%d" % (os.getpid(), time.monotonic_ns())
        env = dict(without_display(), XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=home)
        env[mark.split("=")[0]] = mark.split("=")[1]

        # Without a browser the run fails and says what it needs; nothing is stored in its place.
        done = tarnwick(program, ["--run", "1"], dict(env, TARNWICK_CHROMIUM="/nonexistent/chromium"))
        check(done.returncode == 1
              and done.stdout == "1. Built: failed: rendering needs the chromium package (0 files)\n",
              "a rendered run without chromium: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        with open(os.path.join(folder, "cache", "tarnwick.htm")) as f:
            check(", failed: rendering needs the chromium package." in f.read(), "the log page says nothing of it")
        check(not [name for name in os.listdir(os.path.join(folder, "cache"))
                   if name != "tarnwick.htm" and not name.startswith(".")],
              "a page was stored without its browser: %s" % os.listdir(os.path.join(folder, "cache")))

        done = tarnwick(program, ["--run", "1"], env)
        check(done.returncode == 0 and done.stdout == "1. Built: completed, 1 page rendered by Chromium (1 file)\n",
              "a rendered run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        with open(os.path.join(folder, "tarnwick.dat")) as f:
            local = re.search(r"<!local=([^>]+)>", f.read()).group(1)
        with open(os.path.join(folder, "cache", local)) as f:
            stored = f.read()
        check('<p id="p">built</p>' in stored and "<script" not in stored, "stored: %r" % stored)
        wait_until(lambda: not processes_marked(mark), 10, "the browser of a run to end with it")

        done = tarnwick(program, ["--run", "3"], env)
        check(done.returncode == 0 and done.stdout == "3. App: completed, 2 pages rendered by Chromium (5 files)\n",
              "the application's run: %d %r %r" % (done.returncode, done.stdout, done.stderr))
        with open(os.path.join(folder, "tarnwick.dat")) as f:
            local = re.findall(r"<!local=([^>]+)>", f.read())[-1]
        opened = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                 "pages", "offline_check.py"), os.path.join(folder, "cache", local), "--serve",
                                 "--chromium", chromium], capture_output=True, text=True, timeout=180)
        report = json.loads(opened.stdout or "{}")
        check(opened.returncode == 0 and report.get("scripts") == 0 and "Built by its script" in report.get("text", "")
              and len(report.get("images", [])) == 2 and all(image["loaded"] for image in report["images"]),
              "the application offline: %d %s %s" % (opened.returncode, opened.stdout, opened.stderr[-2000:]))
        wait_until(lambda: not processes_marked(mark), 10, "the browser of a run to end with it")

        run = subprocess.Popen([program, "--run", "2"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: len(processes_marked(mark)) > 1, 30, "the browser of the second run to start")
        finally:
            run.kill()
            run.wait(timeout=30)
        wait_until(lambda: not processes_marked(mark), 10, "the browser to die with a program killed by kill -9")
        print("ok: rendered runs leave no browser behind")
    finally:
        nginx.stop()


def test_install(build, home):
    prefix = os.path.join(home, "prefix")
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    check(done.returncode == 0, "cmake --install failed:\n" + done.stdout + done.stderr)
    for path in ("bin/tarnwick", "share/tarnwick/tarnwick.hlp", "share/applications/tarnwick.desktop",
                 "share/icons/hicolor/scalable/apps/tarnwick.svg"):
        check(os.path.isfile(os.path.join(prefix, path)), "not installed: " + path)
    with open(os.path.join(prefix, "share/applications/tarnwick.desktop")) as f:
        entry = f.read()
    check("Exec=%s\n" % os.path.join(prefix, "bin", "tarnwick") in entry and "Icon=tarnwick" in entry,
          "desktop entry: " + entry)
    if shutil.which("desktop-file-validate"):
        valid = subprocess.run(["desktop-file-validate", os.path.join(prefix, "share/applications/tarnwick.desktop")],
                               capture_output=True, text=True)
        check(valid.returncode == 0, "desktop entry invalid: " + valid.stdout + valid.stderr)

    # The installed program keeps its links, cache and lock in the user's data folder, never in bin/,
    # though it could write there.
    data = os.path.join(home, "install-data")
    done = subprocess.run([os.path.join(prefix, "bin", "tarnwick"), "--run-due"], capture_output=True, text=True,
                          env=dict(without_display(), XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "ic"),
                                   XDG_RUNTIME_DIR=home), timeout=120)
    check(done.returncode == 0 and done.stdout == "nothing is due\n", "the installed --run-due: %d %r %r"
          % (done.returncode, done.stdout, done.stderr))
    check(sorted(os.listdir(os.path.join(prefix, "bin"))) == ["tarnwick"],
          "the installed program wrote into bin/: %s" % os.listdir(os.path.join(prefix, "bin")))
    check(os.path.isdir(os.path.join(data, "Tarnwick", "cache")), "no cache in the data folder: %s"
          % (os.listdir(data) if os.path.isdir(data) else "no data folder"))
    print("ok: the installed program keeps its files in the user's data folder")

    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        print("skip: the installed program's window (no Xvfb or xdotool)")
        return
    server, display = start_xvfb()
    config = os.path.join(home, "install-config")
    os.makedirs(config)
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home)
    program = subprocess.Popen([os.path.join(prefix, "bin", "tarnwick")], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        def window(name):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                                   capture_output=True, text=True)
            return found.stdout.split()[0] if found.stdout.split() else None

        main = wait_until(lambda: window("^Doradoza Tarnwick$"), 60, "the installed program's window")
        icon = subprocess.run(["xprop", "-id", main, "_NET_WM_ICON"], env=env, capture_output=True, text=True)
        check("_NET_WM_ICON(CARDINAL)" in icon.stdout, "the window has no icon: " + icon.stdout + icon.stderr)
        # The Help tab opens the help window on the installed help file.
        # No window manager runs: the focus is given by hand, and the keys go through XTEST.
        subprocess.run(["xdotool", "windowfocus", "--sync", main], env=env, capture_output=True)
        subprocess.run(["xdotool", "key", "alt+h"], env=env, capture_output=True)
        wait_until(lambda: window("^Doradoza Tarnwick Help$"), 30, "the help window of the installed program")
        print("ok: the installed program starts, finds its help and shows its icon")
    finally:
        program.terminate()
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
        server.terminate()
        server.wait(timeout=10)


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    executable, build = sys.argv[1], sys.argv[2]
    test_help_and_version(executable)
    home = tempfile.mkdtemp(prefix="tarnwick-cli-")
    try:
        if shutil.which("nginx") is None:
            print("skip: nginx is not installed")
        else:
            test_runs(executable, home)
            test_requisites_outlive_restarts(executable, home)
            test_history_outlives_kills(executable, home)
            test_lost_files(executable, home)
            test_newest_copy_outlives_the_purge(executable, home)
            test_failed_files_are_told(executable, home)
            test_rendered_runs_leave_no_browser(executable, home)
        test_install(build, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("command line: all passed")


if __name__ == "__main__":
    main()
