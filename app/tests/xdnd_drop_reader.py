"""Another program's window that takes drops (XDND 5), for the journeys.

Usage: xdnd_drop_reader.py <x> <y> <notes file>
Shows a 200x150 window at (x, y) on $DISPLAY that accepts every drag, and
fetches the drop as UTF-8 text. It writes "ready" to the notes file once its
window is on the screen, "enter" when a drag comes over it, "leave" when
one leaves it, then "drop <text>" at the drop, and ends.
"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
c_ulong, c_long, c_int, c_void = ctypes.c_ulong, ctypes.c_long, ctypes.c_int, ctypes.c_void_p


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("l", c_long * 5)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void),
                ("requestor", c_ulong), ("selection", c_ulong), ("target", c_ulong), ("property", c_ulong),
                ("time", c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", c_int), ("client", ClientMessage), ("selection", SelectionNotify), ("pad", c_long * 24)]


class SetAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", c_ulong), ("background_pixel", c_ulong), ("border_pixmap", c_ulong),
                ("border_pixel", c_ulong), ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int),
                ("event_mask", c_long), ("do_not_propagate_mask", c_long), ("override_redirect", c_int),
                ("colormap", c_ulong), ("cursor", c_ulong)]


x11.XOpenDisplay.restype = c_void
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void, ctypes.c_char_p, c_int]
x11.XCreateWindow.restype = c_ulong
x11.XCreateWindow.argtypes = [c_void, c_ulong, c_int, c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, c_int,
                              ctypes.c_uint, c_void, c_ulong, ctypes.POINTER(SetAttributes)]
x11.XChangeProperty.argtypes = [c_void, c_ulong, c_ulong, c_ulong, c_int, c_int, c_void, c_int]
x11.XMapRaised.argtypes = [c_void, c_ulong]
x11.XPending.argtypes = [c_void]
x11.XNextEvent.argtypes = [c_void, ctypes.POINTER(Event)]
x11.XSendEvent.argtypes = [c_void, c_ulong, c_int, c_long, ctypes.POINTER(Event)]
x11.XConvertSelection.argtypes = [c_void, c_ulong, c_ulong, c_ulong, c_ulong, c_ulong]
x11.XGetWindowProperty.argtypes = [c_void, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong,
                                   ctypes.POINTER(c_ulong), ctypes.POINTER(c_int), ctypes.POINTER(c_ulong),
                                   ctypes.POINTER(c_ulong), ctypes.POINTER(ctypes.c_char_p)]
x11.XFlush.argtypes = [c_void]
x11.XSync.argtypes = [c_void, c_int]

CLIENT_MESSAGE, SELECTION_NOTIFY = 33, 31
CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT = 1 << 1, 1 << 9


def main():
    x, y, notes = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    display = x11.XOpenDisplay(None)
    assert display, "no display"
    atom = lambda name: x11.XInternAtom(display, name.encode(), 0)
    attributes = SetAttributes(background_pixel=0xFFFFFF, override_redirect=1)
    window = x11.XCreateWindow(display, x11.XDefaultRootWindow(display), x, y, 200, 150, 0, 0, 1, None,
                               CW_BACK_PIXEL | CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
    version = ctypes.c_long(5)
    x11.XChangeProperty(display, window, atom("XdndAware"), 4, 32, 0, ctypes.byref(version), 1)  # XA_ATOM
    x11.XMapRaised(display, window)
    x11.XSync(display, 0)
    enter, position, drop, leave = atom("XdndEnter"), atom("XdndPosition"), atom("XdndDrop"), atom("XdndLeave")
    copy, text, into = atom("XdndActionCopy"), atom("text/plain;charset=utf-8"), atom("DROPPED")

    def tell(source, kind, flags, action, action_at):
        e = Event()
        e.client.type = CLIENT_MESSAGE
        e.client.window = source
        e.client.message_type = atom(kind)
        e.client.format = 32
        e.client.l[0], e.client.l[1] = window, flags
        e.client.l[action_at] = action
        x11.XSendEvent(display, source, 0, 0, ctypes.byref(e))
        x11.XFlush(display)

    def note(line):
        with open(notes, "a") as f:
            f.write(line + "\n")

    note("ready")
    source = 0
    deadline = time.monotonic() + 240
    while time.monotonic() < deadline:
        if not x11.XPending(display):
            time.sleep(0.02)
            continue
        e = Event()
        x11.XNextEvent(display, ctypes.byref(e))
        if e.type == CLIENT_MESSAGE:
            m = e.client
            if m.message_type == enter:
                source = m.l[0] & 0xFFFFFFFF
                note("enter")
            elif m.message_type == leave:
                note("leave")
            elif m.message_type == position:
                tell(source, "XdndStatus", 1, copy, 4)
            elif m.message_type == drop:
                x11.XConvertSelection(display, atom("XdndSelection"), text, into, window, m.l[2] & 0xFFFFFFFF)
                x11.XFlush(display)
        elif e.type == SELECTION_NOTIFY:
            got = ""
            if e.selection.property:
                kind, fmt, count, after = c_ulong(), c_int(), c_ulong(), c_ulong()
                data = ctypes.c_char_p()
                x11.XGetWindowProperty(display, window, into, 0, 1 << 16, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                       ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
                got = ctypes.string_at(data, count.value).decode("utf-8", "replace") if data.value else ""
            tell(source, "XdndFinished", 1 if e.selection.property else 0, copy, 2)
            note("drop " + got)
            return


main()
