#include "Tonewright/Common/MIDI/TWMIDI.hpp"

#include "Tonewright/Common/Internals/TWLog.hpp"

TWMIDI::TWMIDI() { TWLog("Initializing MIDI", TWLogOptions{.log = &OSLog::midi()}); }
