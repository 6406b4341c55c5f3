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
  accessibility_bus_client.py page <title> <heading>
      waits (up to a minute) for a web document below the frame holding a
      heading of that text, and prints "<role>|<name>|<extents>|<states>" for
      the document and each node below it
  accessibility_bus_client.py field-text <title> <name>
      waits (up to a minute) for an entry of that name in a page below the
      frame and prints its text, read through the Text interface
  accessibility_bus_client.py focus-after <title> <name> <key>...
      presses the keys (xdotool) and waits (up to a minute) for a focus event
      of a page's entry of that name; prints "<role>|<name>"
  accessibility_bus_client.py find <title> <role> <name>
      prints "<name>|<extents>|<states>" of the first node of that role name
      ("menu bar", "menu", "push button", ...) and name below the frame
  accessibility_bus_client.py focus-on-click <title> <role> <name>
      clicks (xdotool) in the middle of that node and waits (up to a minute)
      for a focus event of it; prints "<name>|<extents>|<states>" as then
  accessibility_bus_client.py grab-focus <title> <role> <name>
      gives that node the focus through its component interface and waits
      (up to a minute) for its focus event; prints "<role>|<name>"
  accessibility_bus_client.py act <title> <role> <name>
      does that node's first action; prints the action's name, exits 1 when
      the bus says it was not done
  accessibility_bus_client.py state <title> <role> <name> <state>
      waits (up to a minute) until that node has the state ("checked", ...)
"""
import subprocess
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
    # A page's nodes go when it changes: one gone while it is walked is left out.
    try:
        kids = [child for child in node if child is not None]
    except Exception:
        return
    for child in kids:
        yield child
        yield from descendants(child)


def is_role(node, role):
    try:
        return node.getRole() == role
    except Exception:
        return False


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return f"{e.x} {e.y} {e.width} {e.height}"


def of_role(frame, role):
    return [b for b in descendants(frame) if is_role(b, role)]


def describe(node):
    states = ",".join(sorted(pyatspi.stateToString(s) for s in node.getState().getStates()))
    return f"{node.name}|{extents(node)}|{states}"


def role_name(node):
    try:
        return str(pyatspi.Role(node.getRole())).replace("ROLE_", "").replace("_", " ").lower()
    except Exception:
        return ""


def wait_node(frame, match):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        frame.clearCache()
        found = next((n for n in descendants(frame) if matches(match, n)), None)
        if found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def matches(match, node):
    try:
        return match(node)
    except Exception:
        return False


def page_entry(name):
    return lambda n: n.getRole() == pyatspi.ROLE_ENTRY and n.name == name


def do_first_action(node):
    """Does the node's first action and prints its name; exits 1 when the bus says it was not done."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if not names or not action.doAction(0):
        print(f"the action was not done (actions {names})", file=sys.stderr)
        sys.exit(1)
    print(names[0])


def focus_event_after(role, name, do):
    """Runs do() once listening and waits for a focus event of the node of that role name and name."""
    from gi.repository import GLib
    seen = []

    def on_focus(event):
        source = event.source
        if source is not None and role_name(source) == role and source.name == name:
            seen.append(source)
            pyatspi.Registry.stop()

    def start():
        do()
        return False

    def give_up():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(on_focus, "focus:")
    GLib.timeout_add(300, start)
    GLib.timeout_add(WAIT_SECONDS * 1000, give_up)
    pyatspi.Registry.start()
    return seen[0] if seen else None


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
        do_first_action(target)
    elif command == "button-appears":
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(b.name == sys.argv[3] for b in of_role(frame, pyatspi.ROLE_PUSH_BUTTON)):
            if time.monotonic() > deadline:
                names = [b.name for b in of_role(frame, pyatspi.ROLE_PUSH_BUTTON)]
                print(f"no button {sys.argv[3]!r} came: {names}", file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
            frame.clearCache()
    elif command == "page":
        def holds_heading(node):
            return is_role(node, pyatspi.ROLE_DOCUMENT_WEB) and any(
                is_role(d, pyatspi.ROLE_HEADING) and d.name == sys.argv[3] for d in descendants(node))
        document = wait_node(frame, holds_heading)
        if document is None:
            print(f"no page with the heading {sys.argv[3]!r} below the frame", file=sys.stderr)
            sys.exit(1)
        print(f"{role_name(document)}|{describe(document)}")
        for node in descendants(document):
            print(f"{role_name(node)}|{describe(node)}")
    elif command == "field-text":
        field = wait_node(frame, page_entry(sys.argv[3]))
        if field is None:
            print(f"no entry {sys.argv[3]!r} in a page below the frame", file=sys.stderr)
            sys.exit(1)
        text = field.queryText()
        print(text.getText(0, text.characterCount))
    elif command == "focus-after":
        if wait_node(frame, page_entry(sys.argv[3])) is None:
            print(f"no entry {sys.argv[3]!r} in a page below the frame", file=sys.stderr)
            sys.exit(1)
        focused = focus_event_after("entry", sys.argv[3],
                                    lambda: subprocess.run(["xdotool", "key", *sys.argv[4:]], check=False))
        if focused is None:
            print(f"no focus event of the entry {sys.argv[3]!r} after {sys.argv[4:]}", file=sys.stderr)
            sys.exit(1)
        print(f"{role_name(focused)}|{focused.name}")
    elif command == "find":
        node = wait_node(frame, lambda n: role_name(n) == sys.argv[3] and n.name == sys.argv[4])
        if node is None:
            print(f"no {sys.argv[3]} {sys.argv[4]!r} below the frame", file=sys.stderr)
            sys.exit(1)
        print(describe(node))
    elif command in ("focus-on-click", "grab-focus", "act", "state"):
        role, name = sys.argv[3], sys.argv[4]
        node = wait_node(frame, lambda n: role_name(n) == role and n.name == name)
        if node is None:
            print(f"no {role} {name!r} below the frame", file=sys.stderr)
            sys.exit(1)
        if command == "act":
            do_first_action(node)
            return
        if command == "state":
            deadline = time.monotonic() + WAIT_SECONDS
            while sys.argv[5] not in describe(node).rsplit("|", 1)[-1].split(","):
                if time.monotonic() > deadline:
                    print(f"{name!r} never became {sys.argv[5]}: {describe(node)}", file=sys.stderr)
                    sys.exit(1)
                time.sleep(0.1)
                node.clearCache()
            return
        if command == "focus-on-click":
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            x, y = e.x + e.width // 2, e.y + e.height // 2
            focused = focus_event_after(role, name, lambda: subprocess.run(
                ["xdotool", "mousemove", str(x), str(y), "click", "1"], check=False))
        else:
            focused = focus_event_after(role, name, lambda: node.queryComponent().grabFocus())
        if focused is None:
            print(f"no focus event of the {role} {name!r}", file=sys.stderr)
            sys.exit(1)
        print(describe(focused) if command == "focus-on-click" else f"{role_name(focused)}|{focused.name}")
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
