/*
 * Routes a note to a frequency and logs it, as the fallback behind real instruments.
 * playWithAdjustment looks the note up in the tuning table and calls the virtual play, so an
 * instrument that overrides only play receives tuned frequencies from both entry points. The table
 * is one object for the whole class, reached through a mutex-guarded pointer, so replacing it
 * affects the next note of every polyphonic node.
 */
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

#include <mutex>
#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// The class-wide table, behind a small mutex held only to copy or swap the pointer (never while
// a table is built or read).
struct SharedTable {
    std::mutex mutex;
    std::shared_ptr<TWTuningTable> table = std::make_shared<TWTuningTable>();
};

SharedTable& sharedTuningTable() {
    // Made once, also under concurrent first use.
    static SharedTable shared;
    return shared;
}

std::string number(std::uint8_t value) { return std::to_string(static_cast<unsigned>(value)); }

} // namespace

TWPolyphonicNode::TWPolyphonicNode() = default;

TWPolyphonicNode::TWPolyphonicNode(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach)
    : TWNode(std::move(avAudioNode), attach) {}

TWPolyphonicNode::TWPolyphonicNode(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach)
    : TWNode(std::move(avAudioUnit), attach) {}

TWPolyphonicNode::~TWPolyphonicNode() {
    // Destructors are implicitly noexcept, so an exception escaping from detach() would end the
    // program; it is logged instead. The virtual call resolves to this class's version at this
    // point, because any subclass part is already destroyed.
    try {
        detach();
    } catch (const std::exception& error) {
        TWLog("Could not detach a polyphonic node:", error.what());
    }
}

std::shared_ptr<TWPolyphonicNode> TWPolyphonicNode::make() {
    return std::shared_ptr<TWPolyphonicNode>(new TWPolyphonicNode());
}

std::shared_ptr<TWPolyphonicNode> TWPolyphonicNode::make(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach) {
    return std::shared_ptr<TWPolyphonicNode>(new TWPolyphonicNode(std::move(avAudioNode), attach));
}

std::shared_ptr<TWPolyphonicNode> TWPolyphonicNode::make(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach) {
    return std::shared_ptr<TWPolyphonicNode>(new TWPolyphonicNode(std::move(avAudioUnit), attach));
}

void TWPolyphonicNode::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel) {
    TWLog("Playing note: " + number(noteNumber) + ", velocity: " + number(velocity) +
              ", frequency: " + platform::numberText(frequency) + ", channel: " + number(channel) +
              ", override in subclass",
          TWLogOptions{.function = "play(noteNumber:velocity:frequency:channel:)"});
}

void TWPolyphonicNode::playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel,
                                          double /*perNoteAdjustment*/) {
    // The note number indexes the table directly and a byte can hold up to 255, so this check must
    // come before the lookup.
    if (noteNumber >= TWTuningTable::midiNoteCount) {
        TWLog("Note number outside the tuning table: " + number(noteNumber));
        return;
    }
    // The temporary shared pointer keeps the table alive until the frequency has been copied out,
    // even if another thread replaces the table in the meantime.
    const double frequency = tuningTable()->tableData()[noteNumber];
    play(noteNumber, velocity, frequency, channel);
}

void TWPolyphonicNode::stop(std::uint8_t noteNumber) {
    TWLog("Stopping note " + number(noteNumber) + ", override in subclass",
          TWLogOptions{.function = "stop(noteNumber:)"});
}

// Returns a copy of the pointer made under the lock. The caller then owns a share of the table and
// can read it without holding the mutex.
std::shared_ptr<TWTuningTable> TWPolyphonicNode::tuningTable() {
    auto& shared = sharedTuningTable();
    const std::lock_guard lock(shared.mutex);
    return shared.table;
}

void TWPolyphonicNode::setTuningTable(std::shared_ptr<TWTuningTable> table) {
    if (!table) return;
    auto& shared = sharedTuningTable();
    // Declared outside the locked block so that it outlives the lock. Freeing a table can take
    // time, and other threads would wait for the mutex while it happened.
    std::shared_ptr<TWTuningTable> previous;
    {
        const std::lock_guard lock(shared.mutex);
        previous = std::exchange(shared.table, std::move(table));
    }
    // The old table, when this was its last owner, is released outside the lock.
}
