#!/usr/bin/env python3
"""Checks that a MIDI note sounds at its pitch in a recording. Usage: pitch.py <take.wav> <note> <hertz> <cents>

The channels are mixed. The take is cut into stretches that sound (10 ms blocks within 20 dB of
the loudest), each starting after a quiet block: a held note, or each step of an arpeggio. Each
stretch is measured past its attack, in up to three windows of at most 0.2 s: the
autocorrelation's first peak gives the period, then the peak at the last whole number of periods
within half the window, refined by a parabola through it and its neighbours, gives it to a small
part of a sample. Each pitch is named by its nearest MIDI note. The lowest note heard must be
<note> (an arpeggio of one held note plays it and octaves above it), at the median of its
windows within <cents> of <hertz>. Prints the peak level and the notes heard; exits 1 with the
reason when the take is silent, no stretch holds a pitch, or the note is missing or off.
Python's standard library only.
"""

import array
import math
import statistics
import sys
import wave
from operator import mul

SILENT_DBFS = -60.0
BLOCK = 0.01  # seconds
QUIET_DB = -20.0  # below the loudest block
SETTLE = 0.1  # seconds past a stretch's start, at most a fifth of the stretch
SHORTEST_WINDOW = 0.04  # seconds
LONGEST_WINDOW = 0.2
LONGEST_PERIOD = 1 / 50  # seconds
SHORTEST_PERIOD = 1 / 2500


def read_mono(path):
    with wave.open(path, "rb") as take:
        channels, width, rate = take.getnchannels(), take.getsampwidth(), take.getframerate()
        data = take.readframes(take.getnframes())
    if width not in (2, 4):
        raise ValueError(f"{path}: {8 * width}-bit samples; 16 or 32-bit integer expected")
    values = array.array("h" if width == 2 else "i", data)
    if sys.byteorder == "big":
        values.byteswap()
    scale = 1.0 / (channels * float(1 << (8 * width - 1)))
    return [sum(values[i:i + channels]) * scale for i in range(0, len(values), channels)], rate


class Correlation:
    """Normalized autocorrelation of `x` over its first half: 1 at a lag of whole periods, whatever
    the level does meanwhile (an attack, a decay)."""

    def __init__(self, x):
        self.x, self.n = x, len(x) // 2
        self.energy = [0.0]
        for v in x:
            self.energy.append(self.energy[-1] + v * v)

    def __call__(self, lag):
        n = self.n
        both = self.energy[n] * (self.energy[lag + n] - self.energy[lag])
        return sum(map(mul, self.x[:n], self.x[lag:lag + n])) / math.sqrt(both) if both > 0 else 0.0

    def peak(self, guess):
        """The lag of the peak nearest `guess` (uphill), refined by a parabola."""
        at = guess
        for _ in range(8):
            if self(at + 1) > self(at):
                at += 1
            elif self(at - 1) > self(at):
                at -= 1
            else:
                break
        left, middle, right = self(at - 1), self(at), self(at + 1)
        bend = left - 2 * middle + right
        return at + (max(-0.5, min(0.5, 0.5 * (left - right) / bend)) if bend < 0 else 0.0)


def frequency(x, rate):
    """The frequency of the periodic sound in `x`, or None."""
    r = Correlation(x)
    shortest = int(SHORTEST_PERIOD * rate)
    longest = min(int(LONGEST_PERIOD * rate), r.n - 12)
    if longest <= shortest:
        return None
    values = [r(lag) for lag in range(longest + 2)]
    # The first local maximum close to the highest one: the period, not a multiple of it.
    top = max(values[shortest:longest + 1])
    first = next((lag for lag in range(shortest, longest + 1) if values[lag] >= 0.9 * top
                  and values[lag] >= values[lag - 1] and values[lag] >= values[lag + 1]), None)
    if first is None or top < 0.5:
        return None
    rough = r.peak(first)
    # The same peak many periods on: the refinement's error shrinks by their number.
    count = max(1, int((r.n - 10) / rough))
    return rate * count / r.peak(round(count * rough))


def stretches(samples, rate):
    """Start and end (sample indices) of each stretch that sounds and starts in the take."""
    block = int(BLOCK * rate)
    levels = [math.sqrt(sum(v * v for v in samples[i:i + block]) / block)
              for i in range(0, len(samples) - block + 1, block)]
    threshold = max(levels, default=0.0) * 10 ** (QUIET_DB / 20)
    found, start = [], None
    for index, level in enumerate(levels):
        if level > threshold:
            # One that sounds from the take's first block started before it: left out.
            if start is None and index > 0 and levels[index - 1] <= threshold:
                start = index
        elif start is not None:
            found.append((start * block, index * block))
            start = None
    if start is not None:
        found.append((start * block, len(levels) * block))
    return found


def note_of(hertz):
    return round(69 + 12 * math.log2(hertz / 440))


def main():
    if len(sys.argv) != 5:
        print("usage: pitch.py <take.wav> <note> <hertz> <cents>", file=sys.stderr)
        return 2
    path, note, expected, tolerance = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    samples, rate = read_mono(path)
    peak = max(map(abs, samples), default=0.0)
    peak_db = 20 * math.log10(peak) if peak > 0 else -math.inf
    seconds = len(samples) / rate
    if peak_db < SILENT_DBFS:
        print(f"silent take: peak {peak_db:.1f} dBFS over {seconds:.1f} s")
        return 1
    found = stretches(samples, rate)
    heard = {}  # note: pitches of its windows
    for start, end in found:
        at = start + int(min(SETTLE, (end - start) / rate / 5) * rate)
        for _ in range(3):
            length = min(end - at, int(LONGEST_WINDOW * rate))
            if length < SHORTEST_WINDOW * rate:
                break
            hertz = frequency(samples[at:at + length], rate)
            if hertz:
                heard.setdefault(note_of(hertz), []).append(hertz)
            at += length
    if not heard:
        print(f"no pitch heard: peak {peak_db:.1f} dBFS over {seconds:.1f} s, {len(found)} stretches "
              f"sounding, none with a steady pitch for {SHORTEST_WINDOW:g} s")
        return 1
    summary = ", ".join(f"note {n} at {statistics.median(p):.2f} Hz ({len(p)} windows)" for n, p in sorted(heard.items()))
    print(f"peak {peak_db:.1f} dBFS over {seconds:.1f} s, {len(found)} stretches sounding; heard {summary}")
    lowest = min(heard)
    if lowest != note:
        print(f"the lowest note heard is {lowest}, not {note}: {summary}")
        return 1
    pitch = statistics.median(heard[note])
    cents = 1200 * math.log2(pitch / expected)
    print(f"note {note} at {pitch:.2f} Hz, {cents:+.1f} cents from {expected:g} Hz")
    if abs(cents) > tolerance:
        print(f"note {note} at {pitch:.2f} Hz is {cents:+.1f} cents from {expected:g} Hz (allowed ±{tolerance:g})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
