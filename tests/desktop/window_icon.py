#!/usr/bin/python3
"""The icon a program's window carries on X11, as window managers read it.

Usage: window_icon.py PROGRAM

Starts PROGRAM on the X display named by DISPLAY, waits for the window it maps
to carry _NET_WM_ICON, and prints that property as JSON: a list of
{"width": W, "height": H, "argb": [pixel, ...]}, one for each image in it, each
pixel a 32-bit ARGB value, row by row. The program is then ended. Exits 1,
naming the reason on standard error, when no such window comes or the program
ends first.
"""

import json
import select
import signal
import subprocess
import sys

from Xlib import X, display

# Bounds a hang only: the program starts in seconds under a sanitizer on a
# busy machine.
WAIT_SECONDS = 60


def icon_images(values):
    """Splits _NET_WM_ICON's cardinals into its images: width, height, pixels."""
    images = []
    at = 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        if len(pixels) != width * height:
            raise RuntimeError(f"_NET_WM_ICON ends inside its {width}x{height} image")
        images.append({"width": width, "height": height, "argb": [int(p) for p in pixels]})
        at += 2 + width * height
    return images


class Watch:
    def __init__(self, program):
        self.screen = display.Display()
        self.root = self.screen.screen().root
        self.pid_atom = self.screen.intern_atom("_NET_WM_PID")
        self.icon_atom = self.screen.intern_atom("_NET_WM_ICON")
        # Asked for before the program starts, so no window of it is missed.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.screen.sync()
        self.child = subprocess.Popen([program])
        self.window = None

    def is_the_programs(self, window):
        try:
            pid = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        except Exception:  # gone already: not the window sought
            return False
        return pid is not None and len(pid.value) == 1 and pid.value[0] == self.child.pid

    def icon(self):
        prop = self.window.get_full_property(self.icon_atom, X.AnyPropertyType)
        return icon_images(list(prop.value)) if prop is not None and prop.format == 32 else None

    def next_event(self):
        """The next X event, or None once the bound has passed or the program has ended."""
        while not self.screen.pending_events():
            if self.child.poll() is not None:
                return None
            ready, _, _ = select.select([self.screen.fileno()], [], [], 0.5)
            self.waited += 0.5 if not ready else 0
            if self.waited > WAIT_SECONDS:
                return None
        return self.screen.next_event()

    def run(self):
        self.waited = 0.0
        while True:
            event = self.next_event()
            if event is None:
                break
            if self.window is None and event.type == X.MapNotify and \
                    not event.override and self.is_the_programs(event.window):
                self.window = event.window
                # Asked for before the property is read, so a change after the
                # read is still seen.
                self.window.change_attributes(event_mask=X.PropertyChangeMask)
                self.screen.sync()
                images = self.icon()
                if images:
                    return images
            elif self.window is not None and event.type == X.PropertyNotify and \
                    event.window == self.window and event.atom == self.icon_atom:
                images = self.icon()
                if images:
                    return images
        if self.child.poll() is not None:
            raise RuntimeError(f"the program ended with status {self.child.returncode}")
        if self.window is None:
            raise RuntimeError("the program mapped no window")
        raise RuntimeError("the program's window carries no _NET_WM_ICON")

    def stop(self):
        if self.child.poll() is None:
            self.child.send_signal(signal.SIGTERM)
            try:
                self.child.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    watch = Watch(sys.argv[1])
    try:
        print(json.dumps(watch.run()))
        return 0
    except RuntimeError as error:
        print(f"window_icon.py: {error}", file=sys.stderr)
        return 1
    finally:
        watch.stop()


if __name__ == "__main__":
    sys.exit(main())
