#!/usr/bin/python3
"""What a screen reader hears and finds of one application, through AT-SPI (Debian's python3-pyatspi).

    atspi_listener.py listen   prints each event a screen reader speaks (a JSON line each), "ready" first
    atspi_listener.py tree APP prints APP's accessibility tree (a JSON list)

Run with Debian's own python3: the bindings live in its dist-packages.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Orca speaks a notification when it shows, and a name change of what it presents.
EVENTS = ("object:state-changed:showing", "object:property-change:accessible-name")


# AT-SPI 2.56 names the push button's role "button" (2.46: "push button"); the tests know it by one name.
ROLE_NAMES = {Atspi.Role.PUSH_BUTTON: "push button"}


def describe(node):
    role = node.get_role()
    entry = {"role": ROLE_NAMES.get(role) or node.get_role_name(), "name": node.get_name() or "", "description": node.get_description() or ""}
    value = node.get_value_iface() if hasattr(node, "get_value_iface") else None
    if value is None:
        try:
            value = node.get_value()
        except Exception:
            value = None
    if value is not None:
        entry["value"] = [value.get_current_value(), value.get_minimum_value(), value.get_maximum_value()]
    try:
        entry["showing"] = node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        pass
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    except Exception:
        pass
    return entry


def listen():
    def heard(event):
        try:
            source = event.source
            app = source.get_application()
            line = {"type": event.type, "detail1": event.detail1, "app": app.get_name() if app else ""}
            line.update(describe(source))
        except GLib.Error:
            return
        print(json.dumps(line), flush=True)

    listener = Atspi.EventListener.new(heard)
    for kind in EVENTS:
        listener.register(kind)
    print(json.dumps({"ready": True}), flush=True)
    # Ends when the test closes our input.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *a: Atspi.event_quit() or False)
    Atspi.event_main()


def tree(app_name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app and app.get_name() == app_name:
            nodes = []

            def walk(node, depth):
                entry = describe(node)
                entry["depth"] = depth
                nodes.append(entry)
                for j in range(node.get_child_count()):
                    child = node.get_child_at_index(j)
                    if child:
                        walk(child, depth + 1)

            walk(app, 0)
            print(json.dumps(nodes))
            return 0
    print(json.dumps([]))
    return 1


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen()
    else:
        sys.exit(tree(sys.argv[2]))
