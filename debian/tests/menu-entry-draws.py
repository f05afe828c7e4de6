#!/usr/bin/python3
"""The installed menu entry draws a fortune, as a user would see it.

Runs the program the installed desktop entry names, twice: in a session that
names no fortune service, where it must open the window on a private local
service, and in one that names a service of this test's own, where it must
open the window on that service and start none. Each time it presses Space in
the window, reads the grade from the window's accessibility tree, closes the
window as a desktop does (WM_DELETE_WINDOW) and checks that the program ended
with status 0 and left no process behind.

Needs an X server and a D-Bus session bus of its own (menu-entry-draws runs it
under xvfb-run and dbus-run-session).
"""

import ctypes
import os
import re
import select
import signal
import struct
import subprocess
import sys
import time
import zlib

import pyatspi
from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

DESKTOP_ENTRY = "/usr/share/applications/org.example.Sorafuda.desktop"
SERVICE = "/usr/bin/sorafuda-fortune-server"
WINDOW = "/usr/bin/sorafuda"
# The window's one helper of its own, which asks libproxy for the desktop's
# proxy; it lives in the package's private directory under the multiarch path.
PROXY_LOOKUP = re.compile(r"/usr/lib/[^/]+/sorafuda/sorafuda-proxy-lookup")
GRADES = {"大吉", "吉", "中吉", "小吉", "末吉", "凶", "大凶"}
RESULT_DESCRIPTION = "おみくじの結果"
# Bounds on hangs only: the local service makes a throwaway CA before it
# listens, which takes seconds on a slow machine.
START_TIMEOUT = 60
DRAW_TIMEOUT = 30
END_TIMEOUT = 30
PR_SET_CHILD_SUBREAPER = 36


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, timeout):
    """The first true value of condition(), polled until `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


def entry_program():
    """The command of the entry's [Desktop Entry] group, as a launcher reads it."""
    group = None
    with open(DESKTOP_ENTRY, encoding="utf-8") as entry:
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and line.startswith("Exec="):
                return line[len("Exec="):].split()
    fail(f"{DESKTOP_ENTRY} has no Exec=")


def children_of(parent, zombies=False):
    """Processes whose parent is `parent`, by pid, with the program each runs;
    with `zombies`, those that have ended and wait to be reaped instead."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            state, ppid = fields[0], int(fields[1])
            if ppid == parent and (state == "Z") == zombies:
                children[int(name)] = "" if zombies else os.readlink(f"/proc/{name}/exe")
        except (OSError, IndexError):
            continue
    return children


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(e.decode().split("=", 1) for e in entries if b"=" in e)


def installed_programs_running():
    """Processes anywhere that run one of the package's programs."""
    running = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                program = os.readlink(f"/proc/{name}/exe")
            except OSError:
                continue
            if program.startswith("/usr/bin/sorafuda"):
                running.append(f"{program} ({name})")
    return running


def session_environment(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SORAFUDA_")}
    # Qt otherwise exposes its widgets to assistive tools only when a screen
    # reader has asked the accessibility bus for them.
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env.update(settings)
    return env


def accessible_window_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that has just gone
            continue
    return None


def current_name(accessible):
    """What the widget shows now, asked of the window rather than of a cache."""
    accessible.clear_cache()
    return accessible.name


def find_accessible(node, predicate):
    if predicate(node):
        return node
    for i in range(node.childCount):
        found = find_accessible(node.getChildAtIndex(i), predicate)
        if found is not None:
            return found
    return None


def x_window_of(x, pid):
    """The viewable top-level window whose _NET_WM_PID is `pid`."""
    pid_atom = x.intern_atom("_NET_WM_PID")
    for window in x.screen().root.query_tree().children:
        try:
            prop = window.get_full_property(pid_atom, X.AnyPropertyType)
            if prop and prop.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
                return window
        except Exception:  # a window that has just gone
            continue
    return None


def press_space(x, window):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    keycode = x.keysym_to_keycode(XK.string_to_keysym("space"))
    xtest.fake_input(x, X.KeyPress, keycode)
    xtest.fake_input(x, X.KeyRelease, keycode)
    x.sync()


def close_as_a_desktop_does(x, window):
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    x.sync()


def save_screenshot(x, name):
    """The whole screen as a PNG in the artifacts, for a reader of a failure."""
    directory = os.environ.get("AUTOPKGTEST_ARTIFACTS")
    if not directory:
        return
    root = x.screen().root
    geometry = root.get_geometry()
    width, height = geometry.width, geometry.height
    pixels = root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
    rows = b"".join(
        b"\0" + b"".join(pixels[o + 2:o + 3] + pixels[o + 1:o + 2] + pixels[o:o + 1]
                         for o in range(y * width * 4, (y + 1) * width * 4, 4))
        for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(os.path.join(directory, name), "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" +
                  chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def reap_everything_left(timeout, keep=()):
    """Reaps every descendant but those in `keep`, which this test started, as
    they end; fails on any still running after `timeout` s. Whatever the
    program started and left orphaned has been handed to this process."""
    deadline = time.monotonic() + timeout
    while True:
        for pid in children_of(os.getpid(), zombies=True):
            if pid not in keep:
                os.waitpid(pid, 0)
        left = {pid: p for pid, p in children_of(os.getpid()).items() if pid not in keep}
        if not left:
            return
        if time.monotonic() > deadline:
            for pid in left:
                os.kill(pid, signal.SIGKILL)
            fail(f"left running after the window closed: {left}")
        time.sleep(0.1)


def draw_and_close(how, env, check_started, keep=()):
    """Runs the entry's program, draws once and closes the window; `keep` are
    the processes of this test's own that may go on running."""
    print(f"== {how}")
    x = display.Display()
    launcher = subprocess.Popen(entry_program(), env=env)
    app = wait_for("the window's accessibility tree",
                   lambda: accessible_window_of(find_window_pid(launcher.pid)), START_TIMEOUT)
    window_pid = app.get_process_id()
    check_started(launcher.pid, window_pid)
    window = wait_for("the window on the X server", lambda: x_window_of(x, window_pid),
                      START_TIMEOUT)
    result = find_accessible(app, lambda a: a.description == RESULT_DESCRIPTION)
    if result is None:
        fail("the window has no result label")
    if current_name(result):
        fail(f"the window shows {current_name(result)!r} before any draw")

    press_space(x, window)
    grade = wait_for("a fortune in the window",
                     lambda: current_name(result) if current_name(result) in GRADES else None,
                     DRAW_TIMEOUT)
    print(f"drew {grade}")
    save_screenshot(x, f"{how.split(':')[0]}.png")

    close_as_a_desktop_does(x, window)
    try:
        status = launcher.wait(END_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the program did not end once its window was closed")
    if status != 0:
        fail(f"the program ended with status {status} once its window was closed")
    reap_everything_left(END_TIMEOUT, keep)
    x.close()


def find_window_pid(launcher_pid):
    """The window's process: the launcher itself once it has become the window,
    else the child of it that runs the window."""
    try:
        if os.readlink(f"/proc/{launcher_pid}/exe") == WINDOW:
            return launcher_pid
    except OSError:
        return None
    for pid, program in children_of(launcher_pid).items():
        if program == WINDOW:
            return pid
    return None


def start_own_service():
    service = subprocess.Popen([SERVICE, "--port", "0"], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([service.stdout], [], [], START_TIMEOUT)
    line = service.stdout.readline() if ready else ""
    # The CA path runs to the end of the line and may hold blanks, as the service's --help says.
    match = re.fullmatch(r"listening (https://[^ ]+:[1-9][0-9]*) ca=(.+)\n", line)
    if not match:
        service.kill()
        fail(f"the test's own service said {line!r}, not where it listens")
    return service, match.group(1), match.group(2)


def main():
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        fail("cannot adopt the processes the program leaves")
    if installed_programs_running():
        fail(f"already running before the test: {installed_programs_running()}")

    private = {}

    def on_a_private_service(launcher_pid, window_pid):
        window_env = environment_of(window_pid)
        if not re.fullmatch(r"https://127\.0\.0\.1:[0-9]+", window_env.get("SORAFUDA_API_BASE", "")):
            fail(f"the window is not on a local service: {window_env.get('SORAFUDA_API_BASE')}")
        services = [p for p in children_of(launcher_pid).values() if p == SERVICE]
        if len(services) != 1:
            fail(f"the program started {children_of(launcher_pid)}, not one local service")
        private["ca"] = window_env["SORAFUDA_CA_BUNDLE"]

    draw_and_close("private: a session that names no fortune service",
                   session_environment(), on_a_private_service)
    if os.path.exists(private["ca"]):
        fail(f"the private service left its throwaway CA behind: {private['ca']}")

    service, address, ca = start_own_service()

    def on_the_named_service(launcher_pid, window_pid):
        window_env = environment_of(window_pid)
        if window_env.get("SORAFUDA_API_BASE") != address or window_env.get("SORAFUDA_CA_BUNDLE") != ca:
            fail(f"the window is not on the session's service {address}: {window_env}")
        others = {pid: p for pid, p in children_of(window_pid).items()
                  if not PROXY_LOOKUP.fullmatch(p)}
        if window_pid != launcher_pid or others:
            fail("the program started a service of its own although the session names one: "
                 f"{children_of(launcher_pid)}")

    draw_and_close("named: a session that names a fortune service",
                   session_environment(SORAFUDA_API_BASE=address, SORAFUDA_CA_BUNDLE=ca),
                   on_the_named_service, keep=(service.pid,))
    service.send_signal(signal.SIGTERM)
    if service.wait(END_TIMEOUT) != 0:
        fail("the test's own service did not stop cleanly")
    reap_everything_left(END_TIMEOUT)
    if installed_programs_running():
        fail(f"still running after the test: {installed_programs_running()}")
    print("PASS")


if __name__ == "__main__":
    main()
