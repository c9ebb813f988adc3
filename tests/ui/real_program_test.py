#!/usr/bin/env python3
"""Starts the real tarnwick executable under Xvfb with a catalogue file and settings, closes its main
window the way a window manager does when the user clicks the close button (WM_DELETE_WINDOW), and
checks what the program saved. Further runs end the program with each signal it takes as a request
to quit (SIGTERM from a desktop session ending or a service manager, SIGINT from a terminal's Ctrl+C,
SIGHUP from a closed terminal) and check the same. The last run adds a link through the window and
kills the program a second later (SIGKILL: a crash, a power cut): the link must be saved already.

usage: real_program_test.py <path of the tarnwick executable>
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CATALOGUE = (
    b'<a href="http://a.example/a.htm">Alpha</a><!local=abcdefgh.htm><!frequency=3><!time=14><!depth=2>'
    b'<!width=1><!last=46000.5>\r\n'
    b'<a href="http://b.example/b.htm">Beta \xc3\xa9t\xc3\xa9</a>\r\n'
)
INI = """[Cache]
Days=5
ValidExtensions="txt gif htm html "

[Browser]
Viewer=
AutoLaunch=0

[Doradoza]
InternetAddress=dial.example
EnableScheduler=1
AccessProgram=
AutoLogon=0
LogonKeys=
LogoffKeys=
"""


# How each run asks the program to end: the close button first, then the signals; last a kill that
# gives the program no chance at all, a second after a link was added through the window.
ENDINGS = [("close", None), ("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP),
           ("SIGKILL a second after adding a link", signal.SIGKILL)]
ADDED = b'<a href="http://g.example/g.htm">Gamma</a>\r\n'


def xdotool(display, *arguments):
    return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True)


def add_link(display, window):
    """Adds a link as a user does: Alt+L for the links, Alt+N for a new one, its title and address typed
    into the two questions. No window manager runs: the focus is given by hand."""
    def shown(name):
        found = xdotool(display, "search", "--onlyvisible", "--name", name).stdout.split()
        return found[0] if found else None

    xdotool(display, "windowfocus", "--sync", str(window))
    xdotool(display, "key", "alt+l", "alt+n")
    for title, text in (("^New Link$", "Gamma"), ("^New URL$", "http://g.example/g.htm")):
        box = wait_until(lambda: shown(title), 30, "the question " + title)
        xdotool(display, "windowfocus", "--sync", box)
        xdotool(display, "type", "--delay", "5", text)
        xdotool(display, "key", "Return")
        wait_until(lambda: not shown(title), 30, "the question %s to close" % title)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def start_xvfb():
    """Xvfb on a display number it picks itself, so two runs on one machine never share a display.
    With -displayfd it writes the number, a line, on the pipe once it accepts connections. With
    -noreset it keeps serving when its last client leaves: by default it resets then, and a program
    started during the reset cannot connect."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                                   "-screen", "0", "1024x768x24"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    finally:
        os.close(write_end)  # only Xvfb holds it now, so its end shows here as end of file
    try:
        written = b""
        deadline = time.monotonic() + 20
        while not written.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                server.kill()
                server.wait()
                fail("Xvfb named no display within 20 s")
            chunk = os.read(read_end, 64)
            if not chunk:
                server.wait()
                fail("Xvfb ended (%d) before it named a display" % server.returncode)
            written += chunk
    finally:
        os.close(read_end)
    number = written.strip()
    if not number.isdigit():
        server.kill()
        server.wait()
        fail("Xvfb named no display number: %r" % written)
    return server, ":" + number.decode()


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


class X11:
    """Just enough of Xlib, through ctypes, to ask a window politely to close."""

    def __init__(self, display_name):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display_name.encode())
        if not self.display:
            fail("cannot open the display " + display_name)

    def close_window(self, window):
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def __del__(self):
        if getattr(self, "display", None):
            self.lib.XCloseDisplay(self.display)


def main_window(display, pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Doradoza Tarnwick$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    windows = [int(w) for w in found.stdout.split()]
    return windows[0] if windows else None


def run_once(executable, display, ending, signal_number):
    started = time.monotonic()
    home = tempfile.mkdtemp(prefix="tarnwick-real-")
    try:
        program_folder = os.path.join(home, "program")
        config = os.path.join(home, "config")
        os.makedirs(program_folder)
        os.makedirs(config)
        shutil.copy2(executable, program_folder)
        with open(os.path.join(program_folder, "tarnwick.dat"), "wb") as f:
            f.write(CATALOGUE)
        with open(os.path.join(config, "Tarnwick.ini"), "w") as f:
            f.write(INI)
        env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR=home)
        program = subprocess.Popen([os.path.join(program_folder, "tarnwick")], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            window = None
            while window is None and program.poll() is None and time.monotonic() < deadline:
                window = main_window(display, program.pid)
                time.sleep(0.05)
            if window is None and program.poll() is None:
                program.kill()
                fail("no main window within 60 s:\n" + program.stdout.read().decode(errors="replace"))
            if window is None:
                fail("the program ended before its window showed (%d):\n%s"
                     % (program.returncode, program.stdout.read().decode(errors="replace")))
            time.sleep(0.5)  # let start-up finish its steps
            if signal_number == signal.SIGKILL:
                add_link(display, window)
                time.sleep(1)
            if signal_number is None:
                # A second start on the same folder brings this window forward and ends at once.
                second = subprocess.run([os.path.join(program_folder, "tarnwick")], env=env, capture_output=True,
                                        text=True, timeout=30)
                if second.returncode != 0 or program.poll() is not None:
                    fail("a second start ended with %d (%r), the first %s" % (second.returncode, second.stderr,
                                                                            program.poll()))
                X11(display).close_window(window)
            else:
                program.send_signal(signal_number)
            try:
                program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail("the program did not end after %s" % ending)
        finally:
            if program.poll() is None:
                program.kill()
        output = program.stdout.read().decode(errors="replace")
        killed = signal_number == signal.SIGKILL
        if program.returncode != (-signal.SIGKILL if killed else 0):
            fail("the program ended with %d after %s:\n%s" % (program.returncode, ending, output))

        with open(os.path.join(program_folder, "tarnwick.dat"), "rb") as f:
            saved = f.read()
        expected_catalogue = CATALOGUE + ADDED if killed else CATALOGUE
        if saved != expected_catalogue:
            fail("the catalogue saved after %s differs:\n%r\n%r" % (ending, saved, expected_catalogue))
        with open(os.path.join(config, "Tarnwick.ini")) as f:
            ini = f.read()
        for expected in ["Days=5", 'ValidExtensions="txt gif htm html "', "EnableScheduler=1",
                         "InternetAddress=dial.example"]:
            if expected not in ini:
                fail("the settings saved after %s lack %r:\n%s" % (ending, expected, ini))
        if not os.path.isdir(os.path.join(program_folder, "cache")):
            fail("no cache folder")
        print("ok: %s saved the catalogue and the options (%.1f s)" % (ending, time.monotonic() - started))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        fail(__doc__)
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    server, display = start_xvfb()
    try:
        for ending, signal_number in ENDINGS:
            run_once(sys.argv[1], display, ending, signal_number)
    finally:
        server.terminate()
        server.wait(timeout=10)
    print("real program: all passed")


if __name__ == "__main__":
    main()
