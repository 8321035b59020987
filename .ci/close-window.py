#!/usr/bin/env python3
"""Closes a window as a window manager does for its close button. Usage: close-window.py <window id>

The window must list WM_DELETE_WINDOW in its WM_PROTOCOLS; it is sent a WM_PROTOCOLS client
message holding that atom. DISPLAY names the X server. Python's standard library and libX11.
"""

import ctypes
import ctypes.util
import sys

CLIENT_MESSAGE = 33
CURRENT_TIME = 0
NO_EVENT_MASK = 0


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main():
    if len(sys.argv) != 2:
        print("usage: close-window.py <window id>", file=sys.stderr)
        return 2
    window = int(sys.argv[1], 0)
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                  ctypes.POINTER(ctypes.c_int)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    try:
        protocols_atom = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete_atom = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        listed = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_int(0)
        # An unknown window is an X error, which ends this process with 1.
        if x.XGetWMProtocols(display, window, ctypes.byref(listed), ctypes.byref(count)):
            protocols = [listed[i] for i in range(count.value)]
            x.XFree(listed)
        else:
            protocols = []
        if delete_atom not in protocols:
            print(f"window {window:#x} does not take WM_DELETE_WINDOW", file=sys.stderr)
            return 1
        event = Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols_atom
        event.xclient.format = 32
        event.xclient.data[0] = delete_atom
        event.xclient.data[1] = CURRENT_TIME
        if not x.XSendEvent(display, window, 0, NO_EVENT_MASK, ctypes.byref(event)):
            print("XSendEvent failed", file=sys.stderr)
            return 1
        x.XSync(display, 0)  # the server has taken the message before the connection closes
    finally:
        x.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
