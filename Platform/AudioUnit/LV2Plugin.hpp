#pragma once
// The LV2 glue: an LV2 plug-in over an audio unit. It knows no instrument: a definition names
// the plug-in's URI and a factory that makes its unit.
//
// Entry points:
// - instantiate: sets the shared audio session's hardware values to the host's rate (0 for one
//   that is not finite and positive, which still reaches the factory) and, when the host's
//   options give a nominal block length, its duration (else 0: unknown), points the resources
//   folder at the bundle's "resources" folder (Paths::setBundleResources), makes the in-process
//   MIDI back end the process's (before any other is opened: the host is the only MIDI and no
//   JACK or ALSA client is made), maps the glue's URIDs and calls the factory. A factory that
//   throws or returns null is logged and the host gets NULL. urid:map is the only required
//   feature. The control ports' baseline is the tree's values once the factory returns: a port
//   acts only when the host moves it.
// - connect_port: the port layout of LV2Turtle.hpp (LV2Port).
// - activate: gives the unit the host blocks of the instance's transport, then allocates its
//   render resources. deactivate: deallocates them and forgets the transport's position.
// - run: the changed control ports become render events at the run's first frame and the atom
//   input's MIDI events at their frames (LV2EventReader), each handed to the chunk that holds its
//   frame; the free-wheeling port sets the unit's offline rendering; the unit renders straight
//   into the output ports, in chunks of at most its maximum frames to render. Before a
//   successful activate, and for a chunk that fails or holds a sample that is not finite, the
//   host gets silence.
// - cleanup: deallocates when still active, runs the main queue's pending work, releases the
//   unit and runs what the release queued.
// - state:interface: save stores the unit's fullState() as the JSON text of one atom:String
//   property, <plugin URI>#fullState (POD, portable). restore, for a property <plugin URI>
//   #currentPreset (atom:String, a preset's name), calls setCurrentPreset({0, name}); then for
//   #fullState, setFullState(the dictionary). Without either property nothing happens. A value
//   that is no atom:String, longer than kLV2StateTextLimit, not JSON, nested deeper than
//   kLV2StateMaxNesting, holding more than kLV2StateMaxValues values or no JSON object refuses
//   the whole state (logged): the unit is left alone. Both run on the main-queue thread like the
//   life-cycle calls. After a restore, the next run takes the control ports' values as they
//   stand without acting on them: the restored state decides the sound.
//
// Threads: a host calls instantiate, activate, deactivate and cleanup on one of its threads and
// run on its audio thread, never at the same time. By default the glue keeps a thread of its own
// that owns the main queue (DispatchQueue::main()) from the first instantiate to the last
// cleanup; instantiate, activate, deactivate and cleanup run on it (the host's thread waits), so
// the unit's main-queue work and its life cycle share one thread. Tests that pump the main queue
// themselves turn that off first. run allocates, locks and throws nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

struct LV2_Descriptor;

namespace platform {

class AudioUnit;

/// The state properties' names, appended to the plug-in's URI.
namespace LV2StateProperty {
inline constexpr const char* FullState = "#fullState";
inline constexpr const char* CurrentPreset = "#currentPreset";
} // namespace LV2StateProperty

/// The longest state text restored, in bytes (32 MiB, as the records read from outside).
inline constexpr std::size_t kLV2StateTextLimit = std::size_t{32} << 20;
/// The deepest nesting of arrays and objects in a restored full state.
inline constexpr int kLV2StateMaxNesting = 64;
/// The most values (objects, arrays, scalars) in a restored full state; a saved one holds about
/// a thousand.
inline constexpr std::size_t kLV2StateMaxValues = 100'000;

/// What the factory is told about the instance the host asks for.
struct LV2InstanceContext {
    double sampleRate = 0;
    /// The bundle's folder, as the host gives it.
    std::filesystem::path bundlePath;
    /// The host's nominal block length (bufsz:nominalBlockLength), when given.
    std::uint32_t nominalBlockLength = 0;
};

/// Makes the instance's unit on the thread that owns the main queue; null or a thrown
/// exception refuses the instance.
using LV2UnitFactory = std::shared_ptr<AudioUnit> (*)(const LV2InstanceContext& context);

struct LV2PluginDefinition {
    /// The plug-in's URI, as in its Turtle file.
    const char* uri;
    LV2UnitFactory makeUnit;
};

/// The LV2 descriptor of a definition, made once per definition; the definition must outlive
/// every use (a static).
const LV2_Descriptor* lv2Descriptor(const LV2PluginDefinition& definition);

/// The unit of a live instance made by this glue: what a UI reaches through instance-access.
/// Null for a handle that is no live instance of this glue (never made here, or cleaned up).
/// Any thread.
std::shared_ptr<AudioUnit> lv2InstanceUnit(const void* handle);

namespace LV2Glue {
/// Whether the glue runs instantiate, activate, deactivate and cleanup on a main-queue thread of
/// its own (the default: hosts never pump our main queue). Set false before instantiate when the
/// caller's thread owns and pumps the main queue (tests on the virtual clock).
void setOwnsMainQueue(bool owns);
bool ownsMainQueue();
} // namespace LV2Glue

} // namespace platform
