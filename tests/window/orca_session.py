#!/usr/bin/python3
"""A blind user's session: one Orca kept running across several windows.

Usage: orca_session.py WORK_DIR PROGRAM PLAN

PLAN is a JSON list with one entry per window, each the list of what its
draws are to bring, in order: the text by which each draw's outcome is heard.
For each entry the session starts PROGRAM afresh, waits until Orca has
presented its window, then for each draw presses Space, waits until the draw
button is enabled again and Orca has spoken that text (or the wait runs out),
and closes the window with Alt+F4. One window more is opened and closed at the
end, so that whatever Orca says of the last planned window is heard before it.

It writes one line for each of these, in the order they happen:

    heard: PHRASE       a phrase Orca sends to speech (its SPEECH OUTPUT)
    opening N           window N (from 0) is about to be started
    top-level N ROLE: NAME
                        window N is active: the role and name AT-SPI gives the
                        object whose activation it reported
    window N            Orca has presented window N
    window N unheard    the wait for Orca to present window N ran out
    draw over           a draw has ended, as the keyboard and Orca tell it
    closed N STATUS     the process of window N has ended with STATUS

and "session over" at the end, then exits 0. It exits 1, naming the reason on
standard error, when the session itself cannot run. WORK_DIR holds the
configuration it writes and Orca's whole debug log (orca-debug.log). Needs an
X display and a D-Bus session bus of its own (the test runs it under xvfb-run
and dbus-run-session).
"""

import json
import os
import pty
import re
import signal
import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from Xlib import X, XK, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

# libatspi 2.46 has no other name for the calls its later releases deprecate.
warnings.simplefilter("ignore", DeprecationWarning)

# Each bounds a hang only. Starting: the window manager, speech, Orca and the
# program (which starts in seconds under a sanitizer on a busy machine).
READY_SECONDS = 60
# From a press to the button's return: the draw, within the client's own
# limits, and after a fortune the ten-second rest.
DRAW_SECONDS = 60
# From the button's return to Orca speaking the draw's outcome, which it
# does within a fraction of a second; a message it drops costs this wait.
SPOKEN_SECONDS = 10

# Orca's debug log writes each phrase it sends to speech as
#   HH:MM:SS.ssssss - SPEECH OUTPUT: 'PHRASE' {'established': ...
# (Orca 43 writes no space before the brace, and may end PHRASE with one).
SPEECH_OUTPUT = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{'established'")


def say(line):
    print(line, flush=True)


class Session:
    def __init__(self, work_dir, program, plan):
        self.work_dir = work_dir
        self.program = program
        self.plan = plan
        self.phrases = []
        self.pending = b""
        self.child = None
        self.exit_status = None
        self.title = None
        self.role = None
        self.enabled = None
        self.orca = None
        self.orca_output = []
        self.window_manager = None
        self.speech_pid_file = f"{work_dir}/speech-dispatcher.pid"
        self.keyboard = display.Display()
        self.context = GLib.MainContext.default()
        self.listener = Atspi.EventListener.new(self.on_event)
        for event in ("window:activate", "object:state-changed:sensitive"):
            self.listener.register(event)

    # The session's own home: speech-dispatcher, ALSA, openbox and Orca keep
    # their settings and sockets there.
    def make_home(self):
        home = self.work_dir
        os.environ.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config",
                          XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                          XDG_RUNTIME_DIR=f"{home}/run")
        for sub in ("config/speech-dispatcher", "data", "cache", "run", "orca", "speech-log"):
            os.makedirs(f"{home}/{sub}", exist_ok=True)
        os.chmod(f"{home}/run", 0o700)
        # There is no sound card: speech is played into nothing, at its own pace.
        with open(f"{home}/.asoundrc", "w") as f:
            f.write('pcm.!default { type file; slave.pcm "null"; file "/dev/null"; '
                    'format "raw" }\n')
        with open(f"{home}/config/speech-dispatcher/speechd.conf", "w") as f:
            f.write('AudioOutputMethod "alsa"\n'
                    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\n'
                    'DefaultModule espeak-ng\n'
                    'LogLevel 5\n'
                    f'LogDir "{home}/speech-log"\n')

    def wait_for(self, done, seconds):
        """Runs the main loop until done() holds, or for `seconds` at most."""
        expired = []
        timer = GLib.timeout_add(int(seconds * 1000), lambda: expired.append(True) and False)
        while not done() and not expired:
            self.context.iteration(True)
        if not expired:
            GLib.source_remove(timer)
        return done()

    def start(self):
        self.make_home()
        # Windows are activated as on a desktop only under a window manager;
        # openbox runs the start-up command once it manages the screen.
        self.window_manager = subprocess.Popen(
            ["openbox", "--startup", "echo openbox ready"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        for line in self.window_manager.stdout:
            if line.strip() == "openbox ready":
                break
        else:
            raise RuntimeError("openbox ended before it managed the screen")
        # Started by hand, as a daemon, it returns once its output module is
        # up. Left to Orca, whose client starts it on demand, it was not yet
        # listening when Orca 48 first asked, and Orca then went on mute.
        subprocess.run(["speech-dispatcher", "--run-daemon", "--timeout", "60",
                        "--pid-file", self.speech_pid_file],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # Orca buffers its debug file unless the file is a terminal; on a pty
        # each line comes as Orca writes it.
        master, slave = pty.openpty()
        self.orca = subprocess.Popen(
            ["orca", "--user-prefs", f"{self.work_dir}/orca", "--debug-file", "/dev/stdout"],
            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(slave)
        self.debug_log = open(f"{self.work_dir}/orca-debug.log", "wb")
        GLib.io_add_watch(master, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, self.on_orca_output)
        # Its first phrase is its own greeting.
        if not self.wait_for(lambda: self.phrases or self.orca.poll() is not None,
                             READY_SECONDS) or not self.phrases:
            tail = "\n".join(self.orca_output[-5:])
            raise RuntimeError(f"Orca did not start; the last it wrote:\n{tail}")

    def on_orca_output(self, fd, condition):
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the pty's other side is closed: Orca has ended
            chunk = b""
        if not chunk:
            return False
        self.debug_log.write(chunk)
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            self.orca_output.append(line)
            found = SPEECH_OUTPUT.search(line)
            if found:
                phrase = found.group(1).strip()
                self.phrases.append(phrase)
                say(f"heard: {phrase}")
        return True

    def ours(self, accessible):
        try:
            return accessible is not None and self.child is not None and \
                accessible.get_process_id() == self.child.pid
        except GLib.Error:  # gone already
            return False

    def on_event(self, event):
        if not self.ours(event.source):
            return
        if event.type.startswith("window:activate"):
            self.role = event.source.get_role_name()
            self.title = event.source.get_name()
        elif event.source.get_role() == Atspi.Role.PUSH_BUTTON:
            self.enabled = bool(event.detail1)

    def heard_since(self, start, matches):
        return any(matches(phrase) for phrase in self.phrases[start:])

    def press(self, *names):
        codes = [self.keyboard.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
        for code in codes:
            xtest.fake_input(self.keyboard, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.keyboard, X.KeyRelease, code)
        self.keyboard.sync()

    def open_window(self, number):
        say(f"opening {number}")
        start = len(self.phrases)
        self.title = None
        self.exit_status = None
        self.child = subprocess.Popen([self.program])
        GLib.child_watch_add(self.child.pid, self.on_child_exit)
        if not self.wait_for(lambda: self.title is not None, READY_SECONDS):
            raise RuntimeError(f"window {number} did not come up")
        say(f"top-level {number} {self.role}: {self.title}")
        # A window Orca has not presented is one the user does not know is
        # there; the draws still go on, and the test sees what was heard.
        if self.wait_for(lambda: self.heard_since(start, lambda p: p.startswith(self.title)),
                         READY_SECONDS):
            say(f"window {number}")
        else:
            say(f"window {number} unheard")

    def on_child_exit(self, pid, status):
        self.exit_status = os.waitstatus_to_exitcode(status)

    def draw(self, outcome):
        start = len(self.phrases)
        self.enabled = None
        self.press("space")
        # Disabled at the press, enabled again at the end of the draw: a
        # fortune's rest is over, every tick of it has had its chance to be
        # heard, and Orca has been told of the outcome before either.
        if not self.wait_for(lambda: self.enabled is False, DRAW_SECONDS) or \
                not self.wait_for(lambda: self.enabled is True, DRAW_SECONDS):
            raise RuntimeError("the draw button did not come back")
        self.wait_for(lambda: self.heard_since(start, lambda p: outcome in p), SPOKEN_SECONDS)
        say("draw over")

    def close_window(self, number):
        self.press("Alt_L", "F4")
        if not self.wait_for(lambda: self.exit_status is not None, READY_SECONDS):
            self.child.kill()
            self.wait_for(lambda: self.exit_status is not None, READY_SECONDS)
        say(f"closed {number} {self.exit_status}")

    def run(self):
        self.start()
        for number, outcomes in enumerate(self.plan):
            self.open_window(number)
            for outcome in outcomes:
                self.draw(outcome)
            self.close_window(number)
        self.open_window(len(self.plan))
        self.close_window(len(self.plan))
        say("session over")

    def stop(self):
        if self.child is not None and self.exit_status is None:
            self.child.kill()
        if self.orca is not None:
            self.orca.terminate()
            try:
                self.orca.wait(READY_SECONDS)
            except subprocess.TimeoutExpired:
                self.orca.kill()
                self.orca.wait()
        if os.path.exists(self.speech_pid_file):
            with open(self.speech_pid_file) as f:
                os.kill(int(f.read()), signal.SIGTERM)
        if self.window_manager is not None:
            self.window_manager.terminate()
            self.window_manager.wait()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    Atspi.init()
    session = Session(sys.argv[1], sys.argv[2], json.loads(sys.argv[3]))
    try:
        session.run()
        return 0
    except RuntimeError as error:
        print(f"orca_session.py: {error}", file=sys.stderr)
        return 1
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
