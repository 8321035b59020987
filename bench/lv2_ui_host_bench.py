#!/usr/bin/env python3
"""Ours' LV2 screens in a real host beside an x42 X11 UI: start to first painted frame, idle CPU.

Each run starts a host process (`jalv.gtk3 -n <uri>`, no menu bar) on a private Xvfb display
(black root, no window manager) and a private JACK dummy server, all pinned to one core:
- first painted frame: seconds from the host's process start until the screen holds at least
  --colours distinct pixel values (the root is black; the host's empty window adds one or two; a
  painted plug-in UI, with its text and knobs, many). The screen is read through Xlib's XGetImage
  every --poll seconds, the same way for both plug-ins.
- idle CPU: the host process's CPU time (/proc/<pid>/stat, all threads) from --start to --start +
  --window seconds after its start, as a share of one core; the same again for the plug-in
  without UI (`jalv`, the console host), and the difference.
The plug-ins alternate within each repetition; medians and ranges over the repetitions are
printed at the end.

    taskset -c 1 bench/lv2_ui_host_bench.py --bundle build/release/lv2 --repetitions 3 [--shots DIR]
"""

import argparse
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import time
import zlib

OURS = "http://kestrix.io/plugins/kestrix"
X42 = "http://gareus.org/oss/lv2/fil4#stereo"


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self, display, width, height):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.width, self.height = width, height

    def grab(self):
        """The screen's pixels, 0x00RRGGBB, row by row."""
        image = self.x.XGetImage(self.dpy, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF, 2)  # ZPixmap
        try:
            size = image.contents.bytes_per_line * image.contents.height
            return memoryview(ctypes.string_at(image.contents.data, size)).cast("I")
        finally:
            self.x.XDestroyImage(image)

    def colours(self):
        """Distinct pixel values on the screen (every third pixel) and the pixels."""
        pixels = self.grab()
        return len(set(pixels[::3])), pixels

    def save_png(self, pixels, path):
        raw = pixels.tobytes()  # B, G, R, unused
        rgb = bytearray(3 * self.width * self.height)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        stride = 3 * self.width
        rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        chunk = lambda kind, data: (len(data).to_bytes(4, "big") + kind + data
                                    + zlib.crc32(kind + data).to_bytes(4, "big"))
        header = self.width.to_bytes(4, "big") + self.height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
                      + chunk(b"IEND", b""))


def start_xvfb(width, height):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-br",
                               "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        byte = os.read(read, 1)
        if not byte:
            raise RuntimeError("Xvfb did not start")
        number += byte
    os.close(read)
    return server, ":" + number.decode().strip()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(args, env, screen, uri, with_ui, name):
    """One host process: (seconds to first painted frame or None, CPU share over the window)."""
    command = ["jalv.gtk3", "-n", "--jack-name", name, uri] if with_ui else ["jalv", "-n", name, uri]
    while screen.colours()[0] >= args.colours:  # the previous run's window still shown
        time.sleep(args.poll)
    started = time.monotonic()
    host = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    painted = None
    try:
        while with_ui and painted is None:
            if host.poll() is not None:
                raise RuntimeError(f"{' '.join(command)} exited with {host.returncode}")
            count, pixels = screen.colours()
            if count >= args.colours:
                painted = time.monotonic() - started
                if args.shots:
                    screen.save_png(pixels, os.path.join(args.shots, f"{name}-{uri.rsplit('/', 1)[1]}.png"))
            elif time.monotonic() - started > 60:
                raise RuntimeError(f"{uri}: nothing painted in 60 s")
            else:
                time.sleep(args.poll)
        time.sleep(max(0.0, started + args.start - time.monotonic()))
        before = cpu_seconds(host.pid)
        time.sleep(args.window)
        used = cpu_seconds(host.pid) - before
        if host.poll() is not None:
            raise RuntimeError(f"{' '.join(command)} exited with {host.returncode}")
        return painted, used / args.window
    finally:
        stop(host)


def spread(values, scale=1.0, digits=2):
    values = [v * scale for v in values]
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f} - {max(values):.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bundle", default="build/release/lv2", help="folder holding kestrix.lv2")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--start", type=float, default=8.0, help="idle window starts this long after start (s)")
    parser.add_argument("--window", type=float, default=10.0, help="idle window (s)")
    parser.add_argument("--poll", type=float, default=0.02, help="screen poll interval (s)")
    parser.add_argument("--colours", type=int, default=16, help="distinct pixel values that count as painted")
    parser.add_argument("--shots", help="folder for a PNG of each first painted frame")
    parser.add_argument("--block", type=int, default=256, help="JACK period")
    args = parser.parse_args()

    width, height = 1600, 1200
    xvfb, display = start_xvfb(width, height)
    server = f"kx_uibench_{os.getpid()}"
    env = dict(os.environ, DISPLAY=display, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
               LV2_PATH=os.path.abspath(args.bundle) + ":/usr/lib/lv2")
    env.pop("QT_QPA_PLATFORM", None)
    jack = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                             str(args.block)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        screen = Screen(display, width, height)
        if screen.colours()[0] >= args.colours:
            raise RuntimeError("the empty screen already counts as painted")
        results = {OURS: {"paint": [], "ui": [], "bare": []}, X42: {"paint": [], "ui": [], "bare": []}}
        for rep in range(args.repetitions):
            for uri in (OURS, X42) if rep % 2 == 0 else (X42, OURS):
                painted, ui = run(args, env, screen, uri, True, f"ui{rep}")
                _, bare = run(args, env, screen, uri, False, f"bare{rep}")
                results[uri]["paint"].append(painted)
                results[uri]["ui"].append(ui)
                results[uri]["bare"].append(bare)
                print(f"rep {rep + 1} {uri}: first painted frame {painted:.3f} s; host CPU with UI "
                      f"{100 * ui:.2f} %, without {100 * bare:.2f} %, UI {100 * (ui - bare):.2f} % of a core",
                      flush=True)
        print(f"\nmedians (range) of {args.repetitions}; CPU over {args.window:.0f} s from {args.start:.0f} s "
              f"after start, % of one core; JACK dummy at 48 kHz, {args.block} frames")
        for uri, r in results.items():
            net = [u - b for u, b in zip(r["ui"], r["bare"])]
            print(f"{uri}: first painted frame {spread(r['paint'], 1, 3)} s; with UI {spread(r['ui'], 100)} %; "
                  f"without {spread(r['bare'], 100)} %; UI {spread(net, 100)} %")
        ratio = [a / b for a, b in zip(results[OURS]["paint"], results[X42]["paint"])]
        print(f"first painted frame ours / x42: {spread(ratio)}")
    finally:
        stop(jack)
        stop(xvfb)


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as error:
        sys.exit(f"lv2_ui_host_bench: {error}")
