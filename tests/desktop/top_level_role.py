#!/usr/bin/python3
"""What an assistive tool finds of a program's windows over AT-SPI.

Usage: top_level_role.py PROGRAM ROLE NAME

Starts PROGRAM, waits for it to join the accessibility bus as an application,
and checks that its one top-level object has the role ROLE (as AT-SPI names
roles: "frame") and the name NAME. Prints what it found; exits 0 when both
match, 1 when they do not or the program never joins, naming why on standard
error. Needs a D-Bus session bus of its own (run it under dbus-run-session) and
a display the program can open a window on.
"""

import os
import subprocess
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# libatspi 2.46 has no other name for the calls its later releases deprecate.
warnings.simplefilter("ignore", DeprecationWarning)

# Bounds a hang only: the program starts in seconds under a sanitizer on a
# busy machine.
WAIT_SECONDS = 60


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, role, name = sys.argv[1:]
    Atspi.init()
    joined = []
    child = None

    # The registry reports each application that joins as a child added to
    # the desktop. Qt joins from its event loop, once it has the bus's address,
    # so the window the program shows before its loop runs is there by then.
    def on_event(event):
        added = event.any_data
        try:
            if child is not None and added is not None and added.get_process_id() == child.pid:
                joined.append(added)
        except GLib.Error:  # an application that is gone already
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:children-changed:add")
    child = subprocess.Popen([program], env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
    expired = []
    timer = GLib.timeout_add(WAIT_SECONDS * 1000, lambda: expired.append(True) and False)
    context = GLib.MainContext.default()
    try:
        while not joined and not expired and child.poll() is None:
            context.iteration(True)
        if not expired:
            GLib.source_remove(timer)
        if not joined:
            print("top_level_role.py: the program never joined the accessibility bus",
                  file=sys.stderr)
            return 1
        application = joined[0]
        tops = [application.get_child_at_index(i) for i in range(application.get_child_count())]
        found = [f"{top.get_role_name()}: {top.get_name()}" for top in tops]
        print("\n".join(found))
        if found != [f"{role}: {name}"]:
            print(f"top_level_role.py: expected one top-level object, {role}: {name}",
                  file=sys.stderr)
            return 1
        return 0
    finally:
        child.terminate()
        child.wait()


if __name__ == "__main__":
    sys.exit(main())
