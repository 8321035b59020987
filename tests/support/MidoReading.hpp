#pragma once
// A standard MIDI file as mido, the peer reader, reads it: one line per message, "track tick
// bytes" with the bytes in hex for a channel or system-exclusive message, "track tick meta tt"
// (the meta type byte) for a meta event; ticks are absolute.

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace kxtest {

/// `skipEmptyText` leaves out empty text meta events (a writer's fillers for long gaps).
inline ProgramResult midoMessages(const std::filesystem::path& file, bool skipEmptyText = false) {
    std::string script = "import sys, mido\n"
                         "for n, t in enumerate(mido.MidiFile(sys.argv[1]).tracks):\n"
                         "    tick = 0\n"
                         "    for m in t:\n"
                         "        tick += m.time\n";
    if (skipEmptyText) script += "        if m.is_meta and m.type == 'text' and m.text == '': continue\n";
    script += "        print(n, tick, ('meta %02x' % m.bytes()[1]) if m.is_meta else bytes(m.bytes()).hex())\n";
    return runProgram({"/usr/bin/python3", "-c", script, file.string()}, 60.0);
}

} // namespace kxtest
