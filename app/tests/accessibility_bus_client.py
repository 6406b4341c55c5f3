"""A client of the desktop's accessibility bus, as a screen reader is one.

  accessibility_bus_client.py frame <title>
      waits (up to a minute) for an application's frame of that title and prints
      "<application name>|<left> <top> <width> <height>" (screen pixels)
  accessibility_bus_client.py buttons <title>
      prints "<name>|<left> <top> <width> <height>|<states>" for each push button
      below that frame, in the tree's order
  accessibility_bus_client.py items <title>
      the same for each list item (the sidebar's entries)
  accessibility_bus_client.py press <title> <name> [list-item|menu-item]
      presses the push button (or the list item, or the menu item) of that
      name through its action interface; exits 1 when the bus says the action
      was not done
  accessibility_bus_client.py menu <title>
      waits (up to a minute) for a popup menu below the frame and prints
      "<name>|<extents>|<states>" for each of its menu items
  accessibility_bus_client.py menu-gone <title>
      waits (up to a minute) until no popup menu is below the frame
  accessibility_bus_client.py selected <title> <name>
      waits (up to a minute) until the list item of that name is selected
  accessibility_bus_client.py button-appears <title> <name>
      waits (up to a minute) until a push button of that name is below the frame
"""
import sys
import time

import pyatspi

WAIT_SECONDS = 60


def frames(title):
    desktop = pyatspi.Registry.getDesktop(0)
    # Applications come and go while the host starts: ask the registry afresh.
    desktop.clearCache()
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None:
            continue
        try:
            app.clearCache()
            for child in app:
                if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == title:
                    yield app, child
        except Exception:  # an application that left while we asked
            continue


def wait_frame(title):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        found = next(frames(title), None)
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return f"{e.x} {e.y} {e.width} {e.height}"


def of_role(frame, role):
    return [b for b in descendants(frame) if b.getRole() == role]


def describe(node):
    states = ",".join(sorted(pyatspi.stateToString(s) for s in node.getState().getStates()))
    return f"{node.name}|{extents(node)}|{states}"


def main():
    command, title = sys.argv[1], sys.argv[2]
    found = wait_frame(title)
    if not found:
        print(f"no frame titled {title!r} on the accessibility bus", file=sys.stderr)
        sys.exit(2)
    app, frame = found
    if command == "frame":
        print(f"{app.name}|{extents(frame)}")
    elif command in ("buttons", "items"):
        for node in of_role(frame, pyatspi.ROLE_PUSH_BUTTON if command == "buttons" else pyatspi.ROLE_LIST_ITEM):
            print(describe(node))
    elif command == "press":
        role = {"list-item": pyatspi.ROLE_LIST_ITEM, "menu-item": pyatspi.ROLE_MENU_ITEM}.get(
            sys.argv[4] if len(sys.argv) > 4 else "", pyatspi.ROLE_PUSH_BUTTON)
        target = next((b for b in of_role(frame, role) if b.name == sys.argv[3]), None)
        if target is None:
            print(f"no {pyatspi.Role(role)} {sys.argv[3]!r}", file=sys.stderr)
            sys.exit(2)
        action = target.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if not names or not action.doAction(0):
            print(f"the action was not done (actions {names})", file=sys.stderr)
            sys.exit(1)
        print(names[0])
    elif command == "button-appears":
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(b.name == sys.argv[3] for b in of_role(frame, pyatspi.ROLE_PUSH_BUTTON)):
            if time.monotonic() > deadline:
                names = [b.name for b in of_role(frame, pyatspi.ROLE_PUSH_BUTTON)]
                print(f"no button {sys.argv[3]!r} came: {names}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
            frame.clearCache()
    elif command in ("menu", "menu-gone"):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            frame.clearCache()
            menus = of_role(frame, pyatspi.ROLE_POPUP_MENU)
            if command == "menu" and menus:
                for item in of_role(menus[0], pyatspi.ROLE_MENU_ITEM):
                    print(describe(item))
                return
            if command == "menu-gone" and not menus:
                return
            if time.monotonic() > deadline:
                print(f"popup menus below the frame: {len(menus)}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
    elif command == "selected":
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            frame.clearCache()
            items = [i for i in of_role(frame, pyatspi.ROLE_LIST_ITEM) if i.name == sys.argv[3]]
            if any(i.getState().contains(pyatspi.STATE_SELECTED) for i in items):
                return
            if time.monotonic() > deadline:
                print(f"{sys.argv[3]!r} is not selected: {[describe(i) for i in items]}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)


main()
