#!/usr/bin/python3
"""Listens to the window over AT-SPI as a screen reader does, and draws once.

Usage: screen_reader.py PROGRAM

Registers for the events a screen reader such as Orca presents unasked, starts
PROGRAM, presses its draw button through the button's AT-SPI action, and
writes one line for each message it would present, until the button is
enabled again at the end of the draw:

    announcement: TEXT    an Announcement event (Qt 6.8 and later)
    notification: TEXT    a notification coming to show, by its name

Then it writes "draw over", ends the program and exits 0. Needs a display and
a D-Bus session bus of its own (the test runs it under xvfb-run and
dbus-run-session).
"""

import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# libatspi 2.46 has no other name for the calls its later releases deprecate.
warnings.simplefilter("ignore", DeprecationWarning)

DRAW_BUTTON = "おみくじを引く"
# Bounds a hang only: the program and its client library start in seconds.
HANG_SECONDS = 90
# What a reader hears unasked, and the name changes that keep its cache right.
EVENTS = [
    "object:announcement",
    "object:state-changed:showing",
    "object:state-changed:sensitive",
    "object:property-change:accessible-name",
    "object:children-changed:add",
]


class Listener:
    def __init__(self, program):
        self.program = program
        self.child = None
        self.button = None
        self.pressed = False
        self.status = 1
        self.listener = Atspi.EventListener.new(self.on_event)
        for event in EVENTS:
            self.listener.register(event)

    def start(self):
        self.child = subprocess.Popen([self.program], stdout=sys.stderr)
        GLib.timeout_add_seconds(HANG_SECONDS, self.hung)
        Atspi.event_main()
        self.child.terminate()
        self.child.wait()
        return self.status

    def hung(self):
        print(f"no end of the draw in {HANG_SECONDS} s", file=sys.stderr)
        Atspi.event_quit()
        return False

    def ours(self, accessible):
        try:
            return accessible.get_process_id() == self.child.pid
        except GLib.Error:  # gone already
            return False

    def on_event(self, event):
        source = event.source
        kind = event.type
        if kind.startswith("object:children-changed:add") and source is not None and \
                source.get_role() == Atspi.Role.DESKTOP_FRAME:
            # An application has joined the bus: the program, with its window
            # maybe shown already.
            if isinstance(event.any_data, Atspi.Accessible) and self.ours(event.any_data):
                self.press_if_draw_button(self.find_draw_button(event.any_data))
            return
        if source is None or not self.ours(source):
            return
        if kind.startswith("object:announcement"):
            print(f"announcement: {event.any_data}", flush=True)
        elif kind.startswith("object:state-changed:showing") and event.detail1:
            role = source.get_role()
            if role == Atspi.Role.NOTIFICATION:
                print(f"notification: {source.get_name()}", flush=True)
            elif role == Atspi.Role.PUSH_BUTTON:
                self.press_if_draw_button(source)
        elif (kind.startswith("object:state-changed:sensitive") and event.detail1
              and self.pressed and self.status != 0
              and source.get_role() == Atspi.Role.PUSH_BUTTON):
            # The draw is over at the first such event: Qt 6.11 sends it twice,
            # and one already queued may still arrive after event_quit().
            print("draw over", flush=True)
            self.status = 0
            Atspi.event_quit()

    def find_draw_button(self, node):
        if node is None:
            return None
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == DRAW_BUTTON:
            return node
        for i in range(node.get_child_count()):
            found = self.find_draw_button(node.get_child_at_index(i))
            if found is not None:
                return found
        return None

    def press_if_draw_button(self, node):
        if self.pressed or node is None or node.get_name() != DRAW_BUTTON:
            return
        self.pressed = True
        for i in range(Atspi.Action.get_n_actions(node)):
            if Atspi.Action.get_action_name(node, i) == "Press":
                Atspi.Action.do_action(node, i)
                return
        Atspi.Action.do_action(node, 0)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    Atspi.init()
    return Listener(sys.argv[1]).start()


if __name__ == "__main__":
    sys.exit(main())
