/*
 * Implements the base of an audio unit: its buses, its properties with their listeners, its saved
 * state, its event scheduling and the entry point for rendering. allocateRenderResources fetches
 * the render block, and render refuses to run before that. Each render takes the cycle's events
 * from the scheduler, links them behind the host's and runs the block between the pre-render and
 * post-render notifications. The notification list is replaced whole and read by the render
 * without a lock; a generation count, odd during a render, tells the replacing thread when the old
 * list can be freed.
 */
#include "Platform/AudioUnit/AudioUnit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "Platform/AudioUnit/EventScheduler.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform {

// MARK: Buses

std::shared_ptr<AudioUnitBus> AudioUnitBus::make(const AudioFormat& format) {
    // With the same test in setFormat, this keeps a bus made here from holding an empty format.
    if (format.isEmpty()) throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    return std::shared_ptr<AudioUnitBus>(new AudioUnitBus(format));
}

AudioFormat AudioUnitBus::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

// Throws without changing anything when the format is empty, has too many channels, or the owning
// unit has render resources allocated. A bus without an owner can change at any time and notifies
// nobody.
void AudioUnitBus::setFormat(const AudioFormat& format) {
    if (format.isEmpty() || format.channelCount() > maximumChannelCount()) {
        throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    }
    AudioUnit* owner = ownerAudioUnit();
    if (owner && owner->renderResourcesAllocated()) throw Error::osStatus(AudioUnitStatus::Initialized);
    bool rateChanged = false;
    {
        // The lock covers only the comparison and the change. Listeners run after it is released,
        // because one that calls format() would otherwise block on the same mutex.
        std::lock_guard lock(mutex_);
        // Setting the format the bus already has is not a change, so no listener hears of it.
        if (format_ == format) return;
        rateChanged = format_.sampleRate() != format.sampleRate();
        format_ = format;
    }
    if (owner) {
        const AudioUnitScope scope = type_ == AudioUnitBusType::Input ? AudioUnitScopeID::Input : AudioUnitScopeID::Output;
        owner->propertyDidChange(AudioUnitProperty::StreamFormat, scope, index_);
        // A rate change is announced twice, as a new stream format and as a new sample rate; going
        // from 1 to 2 channels at the same rate announces only the format.
        if (rateChanged) owner->propertyDidChange(AudioUnitProperty::SampleRate, scope, index_);
    }
}

AudioUnitBusArray::AudioUnitBusArray(AudioUnit& owner, AudioUnitBusType type,
                                     std::vector<std::shared_ptr<AudioUnitBus>> buses)
    : type_(type) {
    for (auto& bus : buses) {
        // Null entries leave no gap in the numbering: {a, null, b} gives b index 1.
        if (!bus) continue;
        AudioUnit* none = nullptr;
        // Claims the bus in one atomic step, so two arrays built at the same time cannot both take
        // it. A bus listed twice in the same vector fails here too, since its first claim already
        // stands.
        if (!bus->owner_.compare_exchange_strong(none, &owner, std::memory_order_acq_rel)) {
            // The destructor does not run for an array whose constructor throws, so the buses
            // claimed so far are released by hand. The refused bus is not yet in buses_ and is not
            // touched by its second mention here.
            for (const auto& adopted : buses_) adopted->owner_.store(nullptr, std::memory_order_release);
            Exception::raise(kInvalidArgumentException, "an audio-unit bus belongs to one bus array only");
        }
        bus->type_ = type;
        bus->index_ = static_cast<std::uint32_t>(buses_.size());
        buses_.push_back(std::move(bus));
    }
}

// Others may still hold the buses; clearing the owner lets another array adopt them.
AudioUnitBusArray::~AudioUnitBusArray() {
    for (const auto& bus : buses_) bus->owner_.store(nullptr, std::memory_order_release);
}

AudioUnitBus& AudioUnitBusArray::operator[](std::uint32_t index) const {
    if (index >= buses_.size()) {
        Exception::raise(kInvalidArgumentException, "bus index " + std::to_string(index) + " is out of range (" +
                                                        std::to_string(buses_.size()) + " buses)");
    }
    return *buses_[index];
}

// MARK: Unit

AudioUnit::AudioUnit(const ComponentDescription& description, std::uint32_t)
    : description_(description), scheduler_(std::make_shared<EventScheduler>()) {}

AudioUnit::~AudioUnit() {
    // Buses outlive the unit when someone else holds them; they no longer have an owner.
    for (const auto& array : {inputBusses_, outputBusses_}) {
        if (!array) continue;
        for (const auto& bus : array->buses_) bus->owner_.store(nullptr, std::memory_order_release);
    }
    // The atomic holds a raw owning pointer, so the current list is deleted by hand. No render may
    // be running any more, as it could still be reading the list.
    delete renderNotifies_.exchange(nullptr, std::memory_order_acquire);
}

std::string AudioUnit::audioUnitName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::uint32_t AudioUnit::componentVersion() const {
    std::lock_guard lock(mutex_);
    return version_;
}

// The returned pointer keeps the array alive for the caller even if setInputBusses replaces it
// meanwhile.
std::shared_ptr<AudioUnitBusArray> AudioUnit::inputBusses() const {
    std::lock_guard lock(mutex_);
    return inputBusses_;
}

std::shared_ptr<AudioUnitBusArray> AudioUnit::outputBusses() const {
    std::lock_guard lock(mutex_);
    return outputBusses_;
}

void AudioUnit::setInputBusses(std::shared_ptr<AudioUnitBusArray> busses) {
    std::lock_guard lock(mutex_);
    inputBusses_ = std::move(busses);
}

void AudioUnit::setOutputBusses(std::shared_ptr<AudioUnitBusArray> busses) {
    std::lock_guard lock(mutex_);
    outputBusses_ = std::move(busses);
}

// The limit is fixed while resources are allocated: render tests against the copy that
// allocateRenderResources took.
void AudioUnit::setMaximumFramesToRender(std::uint32_t frames) {
    if (renderResourcesAllocated()) {
        Exception::raise(kInternalInconsistencyException,
                         "maximumFramesToRender cannot change while render resources are allocated");
    }
    // The exchange yields the previous value, so listeners are told only of a real change, and two
    // threads setting the same new value announce it once.
    if (maximumFrames_.exchange(frames, std::memory_order_relaxed) != frames) {
        propertyDidChange(AudioUnitProperty::MaximumFramesPerSlice, AudioUnitScopeID::Global, 0);
    }
}

void AudioUnit::allocateRenderResources() {
    // Calling this on an allocated unit starts over. If the channel check below then throws, the
    // unit stays without resources instead of keeping the old ones.
    if (renderResourcesAllocated()) deallocateRenderResources();
    const auto inputs = inputBusses();
    const auto outputs = outputBusses();
    // Only the first bus on each side is compared; a unit lacking inputs or outputs skips the
    // check.
    if (inputs && inputs->count() > 0 && outputs && outputs->count() > 0 &&
        !acceptsChannelCounts((*inputs)[0].format().channelCount(), (*outputs)[0].format().channelCount())) {
        throw Error::osStatus(AudioUnitStatus::FormatNotSupported);
    }
    renderBlock_ = internalRenderBlock();
    renderMaximumFrames_ = maximumFramesToRender();
    // Set last, with release order: a render that reads true with its acquire load also sees the
    // block and the frame limit stored above.
    allocated_.store(true, std::memory_order_release);
}

// Rendering must have ended before this call, which does not wait for a render in progress before
// it clears the block.
void AudioUnit::deallocateRenderResources() {
    allocated_.store(false, std::memory_order_release);
    renderBlock_ = nullptr;
}

namespace {

// The list's last event, whose link is set through its active member.
const RenderEvent** lastLink(RenderEvent* list) noexcept {
    // The list must hold at least one event, as the first is dereferenced at once; render calls
    // this only for a non-null host list.
    RenderEvent* event = list;
    while (event->head.next != nullptr) event = const_cast<RenderEvent*>(event->head.next);
    // Any event can be walked through `head`, but the link has to be written through the member
    // matching its type. Both parameter types share `parameter`.
    switch (event->head.eventType) {
    case RenderEventType::MIDI: return &event->MIDI.next;
    case RenderEventType::MIDISysEx: return &event->sysEx.next;
    case RenderEventType::Parameter:
    case RenderEventType::ParameterRamp: break;
    }
    return &event->parameter.next;
}

} // namespace

namespace {

// The end of the render cycle the thread is in (renders nest when a unit pulls its input), so MIDI
// sent from inside a render lands in the following cycle of its target.
struct RenderCycle {
    bool active = false;
    AUEventSampleTime end = 0;
};
// One per thread, so MIDI sent from another thread while this one renders is not taken as sent
// from inside the render.
thread_local RenderCycle currentRenderCycle;

// Marks the thread as rendering for the scope's lifetime. The destructor puts the outer cycle back
// instead of clearing it, so when a pulled input unit finishes, the unit that pulled it is still
// seen as rendering.
class RenderCycleScope {
public:
    RenderCycleScope(AUEventSampleTime start, std::uint32_t frames) noexcept : saved_(currentRenderCycle) {
        currentRenderCycle = {true, start + frames};
    }
    ~RenderCycleScope() { currentRenderCycle = saved_; }
    RenderCycleScope(const RenderCycleScope&) = delete;
    RenderCycleScope& operator=(const RenderCycleScope&) = delete;

private:
    RenderCycle saved_;
};

// Length in bytes of a MIDI message, status included. Channel messages are told apart by the high
// four bits, as the low four are the channel: 0x93 gives 0x90 and so 3 bytes, 0xC5 gives 0xC0 and
// so 2. System messages need the whole status: 0xF2 takes 3 bytes, 0xF8 just 1.
std::size_t midiMessageLength(std::uint8_t status) noexcept {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        return (status == 0xF1 || status == 0xF3) ? 2 : status == 0xF2 ? 3 : 1;
    default:
        return 3;
    }
}

} // namespace

OSStatus AudioUnit::musicDeviceMIDIEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                                         std::uint32_t offsetSampleFrame) noexcept {
    // Accepts status bytes only. 0xF0 and 0xF7 delimit system-exclusive data, whose variable
    // length does not fit the three bytes built here.
    if (status < 0x80 || status > 0xFF || status == 0xF0 || status == 0xF7) return AudioUnitStatus::ParamError;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1 & 0x7F),
                                   static_cast<std::uint8_t>(data2 & 0x7F)};
    // Offsets past the relative span would read as absolute times.
    const auto offset =
        std::min<AUEventSampleTime>(offsetSampleFrame, kEventSampleTimeRelativeSpan - 1);
    // Inside a render the time is absolute: in a cycle starting at 1000 with 512 frames, an offset
    // of 10 gives 1522. Elsewhere the offset is counted from the immediate time.
    const AUEventSampleTime time =
        currentRenderCycle.active ? currentRenderCycle.end + offset : kEventSampleTimeImmediate + offset;
    return scheduler_->scheduleMIDI(time, 0, midiMessageLength(bytes[0]), bytes) ? AudioUnitStatus::NoErr
                                                                                 : AudioUnitStatus::InvalidParameter;
}

OSStatus MusicDeviceMIDIEvent(AudioUnit* unit, std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                              std::uint32_t offsetSampleFrame) noexcept {
    if (unit == nullptr) return AudioUnitStatus::ParamError;
    return unit->musicDeviceMIDIEvent(status, data1, data2, offsetSampleFrame);
}

// Renders of one unit must not overlap. The two early refusals come before the generation count
// moves and before any notification, so a refused call leaves no trace in either.
OSStatus AudioUnit::render(RenderActionFlags& actionFlags, const AudioTimeStamp& timestamp, std::uint32_t frameCount,
                           AudioNodeBus outputBusNumber, AudioBufferList& outputData,
                           const RenderPullInputBlock& pullInputBlock, RenderEvent* hostEvents) noexcept {
    const RenderThreadScope rendering;
    if (!allocated_.load(std::memory_order_acquire) || !renderBlock_) return AudioUnitStatus::Uninitialized;
    if (frameCount > renderMaximumFrames_) return AudioUnitStatus::TooManyFramesToProcess;
    // Makes the count odd. Both this step and the list load below are sequentially consistent,
    // matching the exchange and count load in publishRenderNotifies: either this render sees the
    // new list, or the publisher sees the odd count and waits.
    renderGeneration_.fetch_add(1, std::memory_order_seq_cst);
    // Lets publishRenderNotifies recognise a call made from inside this render, where waiting for
    // the render to end would never finish.
    renderingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);

    // One list for the whole render: a notification hears both calls or neither.
    const RenderNotifyList* notifies = renderNotifies_.load(std::memory_order_seq_cst);
    notifyRender(notifies, actionFlags | RenderAction::PreRender, timestamp, outputBusNumber, frameCount, outputData);
    // The cast drops a fractional part, so a sample time of 100.75 starts the cycle at 100.
    const auto cycleStart = static_cast<AUEventSampleTime>(timestamp.sampleTime);
    const RenderCycleScope cycle(cycleStart, frameCount);
    const RenderEvent* events = scheduler_->beginCycle(cycleStart, frameCount);
    const RenderEvent** hostTail = nullptr;
    if (hostEvents != nullptr) {
        // The scheduler's events are attached behind the host's last one, with no sorting by time
        // between the two lists.
        hostTail = lastLink(hostEvents);
        *hostTail = events;
        events = hostEvents;
    }
    const OSStatus status =
        renderBlock_(actionFlags, timestamp, frameCount, outputBusNumber, outputData, events, pullInputBlock);
    // Undoes the link before endCycle, so the host gets its list back as it was and holds no
    // pointer into the scheduler's events.
    if (hostTail != nullptr) *hostTail = nullptr;
    scheduler_->endCycle();
    // Built after the block has run, so it carries flags the block set, such as silence.
    RenderActionFlags postFlags = actionFlags | RenderAction::PostRender;
    if (status != AudioUnitStatus::NoErr) postFlags |= RenderAction::PostRenderError;
    notifyRender(notifies, postFlags, timestamp, outputBusNumber, frameCount, outputData);

    // Cleared while the count is still odd, so the thread is no longer taken for a rendering one
    // once the render counts as ended.
    renderingThread_.store(std::thread::id{}, std::memory_order_relaxed);
    // Renders of one unit never overlap, so the count's only writer at this point is this render:
    // a plain store, not a locked add, ends it.
    renderGeneration_.store(renderGeneration_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return status;
}

void AudioUnit::notifyRender(const RenderNotifyList* list, RenderActionFlags flags, const AudioTimeStamp& timestamp,
                             AudioNodeBus bus, std::uint32_t frameCount, AudioBufferList& data) noexcept {
    if (!list) return;
    for (const RenderNotify& notify : list->entries) {
        // Each notification gets its own copy of the flags; what one changes reaches neither the
        // next nor the render block.
        RenderActionFlags notifyFlags = flags;
        notify.proc(notify.userData, notifyFlags, timestamp, bus, frameCount, &data);
    }
}

// Builds a new list from the current one instead of editing it, because a render may be reading
// it. Adding the same pair twice makes it run twice per phase.
OSStatus AudioUnit::addRenderNotify(RenderNotifyProc proc, void* userData) {
    if (!proc) return AudioUnitStatus::ParamError;
    std::unique_lock lock(notifyMutex_);
    auto list = std::make_unique<RenderNotifyList>();
    if (const RenderNotifyList* current = renderNotifies_.load(std::memory_order_relaxed)) {
        list->entries = current->entries;
    }
    list->entries.push_back({proc, userData});
    publishRenderNotifies(std::move(list), lock);
    return AudioUnitStatus::NoErr;
}

// Takes out the first matching pair only, so a pair added twice needs two removals. Returns
// ParamError when there is no match.
OSStatus AudioUnit::removeRenderNotify(RenderNotifyProc proc, void* userData) {
    std::unique_lock lock(notifyMutex_);
    const RenderNotifyList* current = renderNotifies_.load(std::memory_order_relaxed);
    if (!current) return AudioUnitStatus::ParamError;
    const auto found = std::find_if(current->entries.begin(), current->entries.end(), [&](const RenderNotify& notify) {
        return notify.proc == proc && notify.userData == userData;
    });
    if (found == current->entries.end()) return AudioUnitStatus::ParamError;
    // Stays null when the last entry goes, so renders then skip notifications with a single
    // pointer test.
    std::unique_ptr<RenderNotifyList> list;
    if (current->entries.size() > 1) {
        list = std::make_unique<RenderNotifyList>();
        list->entries.reserve(current->entries.size() - 1);
        list->entries.insert(list->entries.end(), current->entries.begin(), found);
        list->entries.insert(list->entries.end(), found + 1, current->entries.end());
    }
    publishRenderNotifies(std::move(list), lock);
    return AudioUnitStatus::NoErr;
}

// Swaps in the new list and frees old ones once no render can be reading them. The caller must
// hold the lock on notifyMutex_; it is released before any waiting, but is still held on the early
// return.
void AudioUnit::publishRenderNotifies(std::unique_ptr<RenderNotifyList> list, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<RenderNotifyList> previous(renderNotifies_.exchange(list.release(), std::memory_order_seq_cst));
    if (renderingThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // The render in progress on this thread may still read the previous list.
        if (previous) retiredNotifies_.push_back(std::move(previous));
        return;
    }
    // Also collects lists set aside by earlier calls from inside a render. They are freed when
    // this vector goes out of scope, after the wait below.
    std::vector<std::unique_ptr<RenderNotifyList>> retired = std::move(retiredNotifies_);
    retiredNotifies_.clear();
    if (previous) retired.push_back(std::move(previous));
    // A render that began before the exchange may still read the old lists: wait until it ends,
    // without the lock, which a notification removing itself inside that render takes.
    const std::uint64_t generation = renderGeneration_.load(std::memory_order_seq_cst);
    lock.unlock();
    // An even count means no render is under way, and later ones load the new list. With a count
    // of 7 the loop ends as soon as it reads anything else: even if 8 is missed and 9 is seen,
    // that next render already uses the new list.
    if (generation % 2 == 1) {
        while (renderGeneration_.load(std::memory_order_acquire) == generation) std::this_thread::yield();
    }
}

std::shared_ptr<ParameterTree> AudioUnit::parameterTree() const {
    std::lock_guard lock(mutex_);
    return parameterTree_;
}

void AudioUnit::setParameterTree(std::shared_ptr<ParameterTree> tree) {
    std::lock_guard lock(mutex_);
    parameterTree_ = std::move(tree);
}

// The block captures the scheduler, not the unit, so it can still be called after the unit is gone
// and does not keep the unit alive.
ScheduleParameterBlock AudioUnit::scheduleParameterBlock() const {
    return [scheduler = scheduler_](AUEventSampleTime time, std::uint32_t rampFrames, AUParameterAddress address,
                                    AUValue value) { scheduler->scheduleParameter(time, rampFrames, address, value); };
}

// Holds the scheduler as scheduleParameterBlock does. The result of scheduleMIDI is not passed on,
// unlike in musicDeviceMIDIEvent, which turns it into a status.
ScheduleMIDIEventBlock AudioUnit::scheduleMIDIEventBlock() const {
    return [scheduler = scheduler_](AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                    const std::uint8_t* bytes) { scheduler->scheduleMIDI(time, cable, length, bytes); };
}

std::uint64_t AudioUnit::droppedEventCount() const { return scheduler_->droppedEventCount(); }

void AudioUnit::setShouldBypassEffect(bool bypass) {
    // As with the frame limit, the exchanged old value limits notifications to real changes.
    if (bypass_.exchange(bypass, std::memory_order_relaxed) != bypass) {
        propertyDidChange(AudioUnitProperty::BypassEffect, AudioUnitScopeID::Global, 0);
    }
}

// Returns a copy, so the caller runs the block without holding the lock and a later setter does
// not affect it.
MusicalContextBlock AudioUnit::musicalContextBlock() const {
    std::lock_guard lock(mutex_);
    return musicalContextBlock_;
}

void AudioUnit::setMusicalContextBlock(MusicalContextBlock block) {
    std::lock_guard lock(mutex_);
    musicalContextBlock_ = std::move(block);
}

TransportStateBlock AudioUnit::transportStateBlock() const {
    std::lock_guard lock(mutex_);
    return transportStateBlock_;
}

void AudioUnit::setTransportStateBlock(TransportStateBlock block) {
    std::lock_guard lock(mutex_);
    transportStateBlock_ = std::move(block);
}

MIDIOutputEventBlock AudioUnit::midiOutputEventBlock() const {
    std::lock_guard lock(mutex_);
    return midiOutputEventBlock_;
}

void AudioUnit::setMIDIOutputEventBlock(MIDIOutputEventBlock block) {
    std::lock_guard lock(mutex_);
    midiOutputEventBlock_ = std::move(block);
}

std::optional<AudioUnitPreset> AudioUnit::currentPreset() const {
    std::lock_guard lock(mutex_);
    return currentPreset_;
}

// Only stores the preset: no parameter is set and no property listener is called here.
void AudioUnit::setCurrentPreset(std::optional<AudioUnitPreset> preset) {
    std::lock_guard lock(mutex_);
    currentPreset_ = std::move(preset);
}

// Must be called without mutex_ held, since the name, version and tree getters each lock it.
PropertyList::Dictionary AudioUnit::fullState() const {
    PropertyList::Dictionary state{
        {"type", description_.componentType},
        {"subtype", description_.componentSubType},
        {"manufacturer", description_.componentManufacturer},
        {"version", componentVersion()},
        {"name", audioUnitName()},
    };
    PropertyList::Dictionary values;
    if (const auto tree = parameterTree()) {
        for (const auto& parameter : tree->allParameters()) {
            // Dictionary keys are strings, so an address is written in decimal, 42 as "42", and
            // setFullState parses it back.
            values.try_emplace(std::to_string(parameter->address()), parameter->value());
        }
    }
    // Present even when the unit has no parameter tree; the dictionary is then empty.
    state.emplace("parameters", std::move(values));
    return state;
}

// Only a value that is not a dictionary is an error. A dictionary without usable parameters
// changes nothing and still returns NoErr.
OSStatus AudioUnit::setClassInfo(const PropertyList& info) {
    const PropertyList::Dictionary* dictionary = info.dictionary();
    if (!dictionary) return AudioUnitStatus::InvalidPropertyValue;
    setFullState(*dictionary);
    return AudioUnitStatus::NoErr;
}

// Reads nothing but "parameters" from the state. Parameters the state does not mention keep their
// values, and a missing state, entry or tree makes the call do nothing.
void AudioUnit::setFullState(const std::optional<PropertyList::Dictionary>& state) {
    if (!state) return;
    const auto found = state->find("parameters");
    if (found == state->end() || !found->second.dictionary()) return;
    const auto tree = parameterTree();
    if (!tree) return;
    for (const auto& [key, entry] : *found->second.dictionary()) {
        const auto address = parseInteger(key);
        const auto value = entry.number();
        // A malformed entry is skipped by itself, so the rest are still restored.
        if (!address || *address < 0 || !value) continue;
        // A value no float holds (or no number) leaves the parameter as it was.
        if (!(std::fabs(*value) <= std::numeric_limits<AUValue>::max())) continue;
        // Addresses the tree does not know are passed over, as can happen with state saved from a
        // different set of parameters.
        if (const auto parameter = tree->parameterWithAddress(static_cast<AUParameterAddress>(*address))) {
            parameter->setValue(static_cast<AUValue>(*value));
        }
    }
}

void AudioUnit::addPropertyListener(AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc, void* userData) {
    std::lock_guard lock(mutex_);
    propertyListeners_.push_back({property, proc, userData});
}

// Removes every registration equal in all three parts, so a listener added twice goes in one call,
// unlike a render notification. Returns whether any was found.
bool AudioUnit::removePropertyListener(AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc,
                                       void* userData) {
    std::lock_guard lock(mutex_);
    return std::erase_if(propertyListeners_, [&](const PropertyListener& listener) {
               return listener.property == property && listener.proc == proc && listener.userData == userData;
           }) > 0;
}

// Copies the matching listeners under the lock and calls them after releasing it, so a listener
// may read properties or add and remove listeners without deadlock. One removed after the copy is
// still called this time, so its userData has to outlive the call.
void AudioUnit::propertyDidChange(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element) {
    std::vector<PropertyListener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listener : propertyListeners_) {
            if (listener.property == property) listeners.push_back(listener);
        }
    }
    for (const auto& listener : listeners) listener.proc(listener.userData, this, property, scope, element);
}

void AudioUnit::setComponentNameAndVersion(std::string name, std::uint32_t version) {
    // Both change under one lock, but audioUnitName and componentVersion lock separately, so a
    // reader calling one after the other can get values from before and after the change.
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    version_ = version;
}

} // namespace platform
