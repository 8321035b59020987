/*
 * Translates a status into readable text and writes it to the log as an error. A table built at
 * compile time covers one contiguous range of codes; CheckError indexes it directly, handles one
 * further code by hand and falls back to the number. Nothing is thrown or returned, so callers
 * carry on after a failure.
 */
#include "Tonewright/Common/Internals/CoreAudio/CheckError.hpp"

#include <array>
#include <string>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// The lowest code in the table, which takes index 0. Widening the range means changing this or
// kLast; the array size follows.
constexpr std::int32_t kFirst = -10879;
constexpr std::int32_t kLast = -10830;

// A default row has no text, which marks a code without a name; midi selects the log that receives
// the message.
struct Row {
    const char* text = nullptr;
    bool midi = false;
};

// Indexed by status - kFirst.
constexpr auto kTable = [] {
    // The range spans 50 slots, but not each has a name: -10873, -10872, -10870, -10869 and -10845
    // keep their null text.
    std::array<Row, kLast - kFirst + 1> table{};
    // Subtracting kFirst turns a negative code into an index: -10868 goes to slot 11. Since the
    // table is constexpr, a code outside the range stops compilation.
    auto set = [&](std::int32_t code, const char* text, bool midi = false) { table[code - kFirst] = {text, midi}; };
    set(-10879, "kAudioUnitErr_InvalidProperty");
    set(-10878, "kAudioUnitErr_InvalidParameter");
    set(-10877, "kAudioUnitErr_InvalidElement");
    set(-10876, "kAudioUnitErr_NoConnection");
    set(-10875, "kAudioUnitErr_FailedInitialization");
    set(-10874, "kAudioUnitErr_TooManyFramesToProcess");
    set(-10871, "kAudioUnitErr_InvalidFile");
    set(-10868, "kAudioUnitErr_FormatNotSupported");
    set(-10867, "kAudioUnitErr_Uninitialized");
    set(-10866, "kAudioUnitErr_InvalidScope");
    set(-10865, "kAudioUnitErr_PropertyNotWritable");
    set(-10864, "kAUGraphErr_InvalidAudioUnit");
    set(-10863, "kAUGraphErr_CannotDoInCurrentContext");
    set(-10862, "kAUGraphErr_OutputNodeErr");
    set(-10861, "kAUGraphErr_InvalidConnection");
    set(-10860, "kAUGraphErr_NodeNotFound");
    set(-10859, "kAudioToolboxErr_TrackIndexError");
    set(-10858, "kAudioToolboxErr_TrackNotFound");
    set(-10857, "kAudioToolboxErr_EndOfTrack");
    set(-10856, "kAudioToolboxErr_StartOfTrack");
    set(-10855, "kAudioToolboxErr_IllegalTrackDestination");
    set(-10854, "kAudioToolboxErr_NoSequence");
    set(-10853, "kAudioToolboxErr_InvalidEventType");
    set(-10852, "kAudioToolboxErr_InvalidPlayerState");
    set(-10851, "kAudioUnitErr_InvalidPropertyValue");
    set(-10850, "kAudioUnitErr_PropertyNotInUse");
    set(-10849, "kAudioUnitErr_Initialized");
    set(-10848, "kAudioUnitErr_InvalidOfflineRender");
    set(-10847, "kAudioUnitErr_Unauthorized");
    set(-10846, "kAudioToolboxErr_InvalidSequenceType");
    set(-10844, "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?", true);
    set(-10843, "kMIDIIDNotUnique", true);
    set(-10842, "kMIDIObjectNotFound", true);
    set(-10841, "kMIDIWrongThread", true);
    set(-10840, "kMIDISetupFormatErr", true);
    set(-10839, "kMIDIServerStartErr", true);
    set(-10838, "kMIDIMessageSendErr", true);
    set(-10837, "kMIDINoCurrentSetup", true);
    set(-10836, "kMIDIWrongPropertyType", true);
    set(-10835, "kMIDIUnknownProperty", true);
    set(-10834, "kMIDIUnknownEndpoint", true);
    set(-10833, "kMIDINoConnection", true);
    set(-10832, "kMIDIWrongEndpointType", true);
    set(-10831, "kMIDIInvalidPort", true);
    set(-10830, "kMIDIInvalidClient", true);
    return table;
}();

} // namespace

void CheckError(std::int32_t status) {
    if (status == 0) return;
    Row row;
    // Both bounds are tested before indexing, as any status may arrive here. -50 lies far outside
    // the range and so gets its own branch.
    if (status >= kFirst && status <= kLast) row = kTable[status - kFirst];
    else if (status == -50) row = {"kAudio_ParamError", false};
    // Null text stands for a gap in the table as well as for a code outside it; -10873 is logged
    // as "-10873".
    const std::string message = row.text ? row.text : std::to_string(status);
    // Unnamed codes go to the general log, because midi is false by default.
    TWLog(message, TWLogOptions{.log = row.midi ? &OSLog::midi() : &OSLog::general(),
                                .type = OSLogType::Error,
                                .function = "CheckError(_:)"});
}
