/*
 * Finds installed audio units, creates them by description or by name, and runs a row of insert
 * slots wired from an input node to an output node. Queries match components on a global queue and
 * hand the sorted result to the main queue, where a request stores it and later reports it to the
 * delegate. Creation by name looks only in those stored lists, so a request has to finish first. A
 * created unit goes into a slot, after which the whole chain is wired again. The slots have no
 * lock and belong to the main thread, so work finishing elsewhere is posted there and checks that
 * its slot still exists before it writes.
 */
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"

#include <algorithm>
#include <cstring>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Hosted/HostedAudioUnit.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

using Component = platform::AudioUnitComponent;
using Predicate = bool (*)(const Component&);

// The predicate is a plain function pointer, so the lambdas passed here must not capture anything.
// The search runs off the calling thread, and the handler is called on a later main queue turn,
// not before this returns.
void query(Predicate predicate, TWAudioUnitManager::ComponentsHandler handler) {
    platform::DispatchQueue::global()->async([predicate, handler = std::move(handler)] {
        auto found = platform::AudioUnitComponentManager::shared().components(predicate);
        // Stable, so components sharing a name keep the order the component manager gave them.
        // That order decides which one a lookup by name picks, since named() takes the first
        // match.
        std::stable_sort(found.begin(), found.end(),
                         [](const Component& a, const Component& b) { return a.name < b.name; });
        platform::DispatchQueue::main()->async([handler, found = std::move(found)] {
            if (handler) handler(found);
        });
    });
}

/// The first component of that name, exactly.
const Component* named(const AudioUnitComponents& list, const std::string& name) {
    // The result points into the caller's list, so that list must outlive every use of the
    // pointer. Callers therefore keep their own copy of the stored list while they create the
    // unit.
    const auto found = std::find_if(list.begin(), list.end(), [&](const Component& c) { return c.name == name; });
    return found == list.end() ? nullptr : &*found;
}

std::string formatText(const platform::AudioFormat& format) {
    return "<AVAudioFormat: " + std::to_string(format.channelCount()) + " ch, " +
           platform::numberText(format.sampleRate()) + " Hz, Float32" +
           (format.isInterleaved() ? ">" : ", deinterleaved>");
}

} // namespace

// MARK: - Class-wide

void TWAudioUnitManager::effectComponents(ComponentsHandler completionHandler) {
    // A substring match, unlike the equality tests of the other two queries: a type name such as
    // "Music Effect" passes here as well as plain "Effect". The match is case-sensitive.
    query([](const Component& c) { return c.typeName.find("Effect") != std::string::npos; },
          std::move(completionHandler));
}

void TWAudioUnitManager::instrumentComponents(ComponentsHandler completionHandler) {
    query([](const Component& c) { return c.typeName == platform::kAudioUnitTypeMusicDevice; },
          std::move(completionHandler));
}

void TWAudioUnitManager::midiProcessorComponents(ComponentsHandler completionHandler) {
    query([](const Component& c) { return c.typeName == platform::kAudioUnitTypeMIDIProcessor; },
          std::move(completionHandler));
}

void TWAudioUnitManager::createEffectAudioUnit(const platform::ComponentDescription& description,
                                               UnitHandler completionHandler) {
    const auto options = platform::InstantiationOption::LoadOutOfProcess;
    // Filled in by take, which captures this local by reference. That works only because both
    // instantiation calls run their callback before they return. The error argument is dropped, so
    // a failure shows up only as a null unit.
    AudioUnitPtr made;
    const auto take = [&](std::shared_ptr<platform::AudioUnitNode> node, std::optional<platform::Error>) {
        made = std::move(node);
    };
    // An installed component goes to the hosted path, which also needs the sample rate. A
    // description the component manager does not know is tried as a unit registered in process.
    if (platform::AudioUnitComponentManager::shared().component(description)) {
        platform::instantiateHostedUnit(description, options, TWSettings::sampleRate(), take);
    } else {
        try {
            platform::AudioUnitNode::instantiate(description, options, take);
        } catch (...) {
            // A throw counts as an ordinary failure. Clearing the pointer also discards a unit
            // delivered before the exception, so the handler gets either a finished unit or null.
            made = nullptr;
        }
    }
    // Called outside the try block, so an exception thrown by the handler itself reaches the
    // caller instead of being taken for a failed creation.
    if (completionHandler) completionHandler(std::move(made));
}

void TWAudioUnitManager::createInstrumentAudioUnit(const platform::ComponentDescription& description,
                                                   InstrumentHandler completionHandler) {
    // Goes through the general creator and narrows the result. The cast gives null both for a
    // failed creation and for a unit of another kind, which is then released, so the handler
    // cannot tell the two apart.
    createEffectAudioUnit(description, [&](AudioUnitPtr unit) {
        if (completionHandler)
            completionHandler(std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(std::move(unit)));
    });
}

void TWAudioUnitManager::createMIDIProcessorAudioUnit(const platform::ComponentDescription& description,
                                                      UnitHandler completionHandler) {
    createEffectAudioUnit(description, std::move(completionHandler));
}

// MARK: - Construction

TWAudioUnitManager::TWAudioUnitManager() : effectsChain_(6) {
    // This is the shared list itself, not a copy, so each new manager sorts it in place for
    // everyone.
    auto& names = internalAudioUnits();
    std::sort(names.begin(), names.end());
}

std::shared_ptr<TWAudioUnitManager> TWAudioUnitManager::make() {
    // The constructor is private, which rules out make_shared. The object must be owned by a
    // shared_ptr from the start, because observers, requests and insertions rely on weak_from_this
    // and shared_from_this.
    return std::shared_ptr<TWAudioUnitManager>(new TWAudioUnitManager());
}

std::shared_ptr<TWAudioUnitManager> TWAudioUnitManager::make(int inserts) {
    auto manager = make();
    // Replaces the six default slots. A count of 3 gives three empty slots; -2 is raised to 0 and
    // gives a manager that rejects every insertion.
    manager->effectsChain_.assign(static_cast<std::size_t>(std::max(inserts, 0)), nullptr);
    return manager;
}

TWAudioUnitManager::~TWAudioUnitManager() {
    removeObservers();
    TWLog("* { TWAudioUnitManager }");
}

void TWAudioUnitManager::setDelegate(const std::shared_ptr<TWAudioUnitManagerDelegate>& delegate) {
    delegate_ = delegate;
    // The delegate is held weakly, so one that simply goes away leaves the observers registered.
    // Notices then still arrive, but notify finds nobody to tell.
    if (delegate) addObservers();
    else removeObservers();
}

void TWAudioUnitManager::addObservers() {
    // Drops earlier registrations first, so setting a delegate twice does not deliver every notice
    // twice.
    removeObservers();
    auto center = platform::NotificationCenter::defaultCenter();
    // The callbacks hold the manager weakly. A strong pointer would form a cycle through the
    // stored observers and keep the destructor from running.
    std::weak_ptr<TWAudioUnitManager> weak = weak_from_this();
    registrationObserver_ = center->addObserver(platform::kAudioComponentRegistrationsChangedNotification, nullptr,
                                                [weak](const platform::Notification&) {
                                                    if (auto self = weak.lock()) self->componentRegistrationObservor();
                                                });
    invalidationObserver_ = center->addObserver(platform::kAudioComponentInstanceInvalidationNotification, nullptr,
                                                [weak](const platform::Notification& notification) {
                                                    if (auto self = weak.lock())
                                                        self->componentInstanceObservor(notification.sender);
                                                });
}

void TWAudioUnitManager::removeObservers() {
    auto center = platform::NotificationCenter::defaultCenter();
    center->removeObserver(registrationObserver_);
    center->removeObserver(invalidationObserver_);
    registrationObserver_.reset();
    invalidationObserver_.reset();
}

void TWAudioUnitManager::notify(const Notification& notification) {
    // The locked pointer keeps the delegate alive for the whole call, even if its last other owner
    // lets go meanwhile.
    if (auto delegate = delegate_.lock()) delegate->handleAudioUnitManagerNotification(notification, *this);
}

void TWAudioUnitManager::componentRegistrationObservor() {
    TWLog("* Audio Units available changed *");
    notify({Notification::Kind::changed, {}, nullptr});
}

void TWAudioUnitManager::componentInstanceObservor(const void* sender) {
    // The sender is reported only when it is a unit this manager holds.
    std::shared_ptr<platform::AudioUnit> unit;
    // The sender is compared by address only and never dereferenced, so a notice about a foreign
    // unit is harmless to test. A null sender matches no slot. The invalidated unit stays in its
    // slot; removing it is left to the delegate.
    for (const auto& slot : effectsChain_)
        if (slot && sender && slot->auAudioUnit().get() == sender) unit = slot->auAudioUnit();
    TWLog("* Audio Unit Crashed: " +
          (unit ? unit->audioUnitName() : std::string("AudioComponentInstanceInvalidationNotification")));
    notify({Notification::Kind::crashed, {}, unit});
}

// MARK: - Lists

#define TW_GUARDED_LIST(Name, member, mutex)                                                          \
    AudioUnitComponents TWAudioUnitManager::available##Name() const {                                  \
        std::lock_guard lock(mutex);                                                                   \
        return member;                                                                                 \
    }                                                                                                  \
    void TWAudioUnitManager::setAvailable##Name(AudioUnitComponents components) {                      \
        std::lock_guard lock(mutex);                                                                   \
        member = std::move(components);                                                                \
    }
// Each list has its own mutex, so reading one does not wait for a change to another. The getter
// returns a copy made under the lock, so callers can search it after the lock is released.
TW_GUARDED_LIST(Effects, availableEffects_, effectsMutex_)
TW_GUARDED_LIST(Instruments, availableInstruments_, instrumentsMutex_)
TW_GUARDED_LIST(MIDIProcessors, availableMIDIProcessors_, midiProcessorsMutex_)
#undef TW_GUARDED_LIST

namespace {
using Query = void (*)(TWAudioUnitManager::ComponentsHandler);
using Setter = void (TWAudioUnitManager::*)(AudioUnitComponents);
using Getter = AudioUnitComponents (TWAudioUnitManager::*)() const;

// Shared body of the three requests; the member pointers choose which list is written and read
// back. The strong self keeps the manager alive until the handler has run, even if its owner drops
// it while the query is under way.
void request(std::shared_ptr<TWAudioUnitManager> self, Query run, Setter set, Getter get,
             TWAudioUnitManager::Notification::Kind kind, TWAudioUnitManager::ComponentsHandler handler) {
    run([self, set, get, kind, handler](const AudioUnitComponents& list) {
        ((*self).*set)(list);
        // The list is read again through the getter on this later turn, so the delegate and the
        // handler see what is stored by then, which may differ from what the query found. No lock
        // is held while they run, so they may call the getters and setters freely.
        platform::DispatchQueue::main()->async([self, get, kind, handler] {
            if (auto delegate = self->delegate())
                delegate->handleAudioUnitManagerNotification({kind, ((*self).*get)(), nullptr}, *self);
            if (handler) handler(((*self).*get)());
        });
    });
}
} // namespace

void TWAudioUnitManager::requestEffects(ComponentsHandler completionHandler) {
    request(shared_from_this(), &effectComponents, &TWAudioUnitManager::setAvailableEffects,
            &TWAudioUnitManager::availableEffects, Notification::Kind::effectsAvailable, std::move(completionHandler));
}

void TWAudioUnitManager::requestInstruments(ComponentsHandler completionHandler) {
    request(shared_from_this(), &instrumentComponents, &TWAudioUnitManager::setAvailableInstruments,
            &TWAudioUnitManager::availableInstruments, Notification::Kind::instrumentsAvailable,
            std::move(completionHandler));
}

void TWAudioUnitManager::requestMIDIProcessors(ComponentsHandler completionHandler) {
    request(shared_from_this(), &midiProcessorComponents, &TWAudioUnitManager::setAvailableMIDIProcessors,
            &TWAudioUnitManager::availableMIDIProcessors, Notification::Kind::midiProcessorsAvailable,
            std::move(completionHandler));
}

// MARK: - Creation by name

void TWAudioUnitManager::createEffect(const std::string& name, UnitHandler completionHandler) {
    // A local copy, because the component found below points into it and must stay valid until the
    // creation returns.
    const auto list = availableEffects();
    const auto call = [&](AudioUnitPtr unit) {
        if (completionHandler) completionHandler(std::move(unit));
    };
    // An empty list ends the call before built-in effects are tried, so even those need a finished
    // request that found at least one component.
    if (list.empty()) {
        TWLog("You must call requestEffects before using this function. availableEffects is empty");
        call(nullptr);
        return;
    }
    // Installed components come first, so one that shares its name with a built-in effect hides
    // it.
    if (const auto* component = named(list, name)) {
        createEffectAudioUnit(component->audioComponentDescription, [&](AudioUnitPtr unit) {
            if (!unit) TWLog("Unable to create audioUnit");
            call(std::move(unit));
        });
        return;
    }
    if (auto unit = createInternalEffect(name)) {
        call(std::move(unit));
        return;
    }
    TWLog("Error: Unable to find " + name + " in availableEffects.");
    call(nullptr);
}

namespace {
/// A unit of the listed component of that name, or none with a log line.
template <typename Handler, typename Create>
void createListed(const AudioUnitComponents& list, const std::string& name, const char* listName,
                  const Handler& completionHandler, Create create) {
    // An empty list gets no message of its own here: it ends in the same "Unable to find" line as
    // an unknown name. The handler is called exactly once on either path.
    const auto* component = named(list, name);
    if (!component) {
        TWLog("Error: Unable to find " + name + " in " + listName + ".");
        if (completionHandler) completionHandler(nullptr);
        return;
    }
    create(component->audioComponentDescription, [&](auto unit) {
        if (!unit) TWLog("Unable to create audioUnit");
        if (completionHandler) completionHandler(std::move(unit));
    });
}
} // namespace

void TWAudioUnitManager::createInstrument(const std::string& name, InstrumentHandler completionHandler) {
    // The list is a temporary that lives until this whole call ends. That is long enough for the
    // component pointer inside, because the creation completes before createListed returns.
    createListed(availableInstruments(), name, "availableInstruments", completionHandler,
                 [](const platform::ComponentDescription& description, const auto& handler) {
                     createInstrumentAudioUnit(description, handler);
                 });
}

void TWAudioUnitManager::createMIDIProcessor(const std::string& name, UnitHandler completionHandler) {
    createListed(availableMIDIProcessors(), name, "availableMIDIProcessors", completionHandler,
                 [](const platform::ComponentDescription& description, const auto& handler) {
                     createMIDIProcessorAudioUnit(description, handler);
                 });
}

// MARK: - The effects chain

std::vector<AudioUnitPtr> TWAudioUnitManager::insertedEffects() const {
    std::vector<AudioUnitPtr> units;
    for (const auto& unit : effectsChain_)
        if (unit) units.push_back(unit);
    return units;
}

int TWAudioUnitManager::effectsCount() const { return static_cast<int>(insertedEffects().size()); }

double TWAudioUnitManager::tailTime() const {
    double longest = 0;
    // Takes the maximum, not the sum: tails of 0.5, 2 and 1.2 seconds give 2.
    for (const auto& unit : insertedEffects()) longest = std::max(longest, unit->auAudioUnit()->tailTime());
    return longest;
}

void TWAudioUnitManager::connectEffects(std::shared_ptr<TWNode> firstNode, std::shared_ptr<TWNode> lastNode) {
    // Nodes given here are remembered, so later calls without arguments, such as those after an
    // insertion or removal, wire between the same ends. A null argument keeps the earlier node,
    // and a given input is stored even when the call then stops for lack of an output.
    if (firstNode) input = std::move(firstNode);
    if (lastNode) output = std::move(lastNode);
    if (!input) {
        TWLog("input is nil");
        return;
    }
    if (!output) {
        TWLog("output is nil");
        return;
    }
    const auto source = input->avAudioUnitOrNode();
    const auto destination = output->avAudioUnitOrNode();
    const auto units = insertedEffects();
    // One format is used for every link: either the framework's setting or whatever the source
    // puts out on bus 0.
    const auto format = useSystemAVFormat ? TWSettings::audioFormat() : source->outputFormat(0);
    TWLog(std::to_string(units.size()) + " to connect... chain source format: " + formatText(format) +
          ", pulled from " + source->name());
    // Walks the row, linking each unit to the one before it. With slots A, empty, B the links are
    // source to A, A to B and B to destination. With no units the loop is skipped and the source
    // goes straight to the destination.
    std::shared_ptr<platform::AudioNode> previous = source;
    for (const auto& unit : units) {
        TWManager::connect(previous, unit, 0, 0, format);
        previous = unit;
    }
    TWManager::connect(previous, destination, 0, 0, format);
}

void TWAudioUnitManager::putUnit(const AudioUnitPtr& unit, int index) {
    // Only a warning; a mono unit is still inserted.
    if (unit->inputFormat(0).channelCount() == 1)
        TWLog(unit->name() + " is a Mono effect. Please select a stereo version of it.");
    TWLog("* " + unit->name() + " : Audio Unit created at index " + std::to_string(index) +
          ", version: " + std::to_string(unit->auAudioUnit()->componentVersion()));
    fillSlot(unit, index);
}

void TWAudioUnitManager::fillSlot(const AudioUnitPtr& unit, int index) {
    // No range check here, so callers must have checked the index. The unit is stored before
    // wiring because connectEffects reads the slots. If an end node is missing, the wiring stops
    // with a log line but the unit stays and is still announced.
    effectsChain_[static_cast<std::size_t>(index)] = unit;
    connectEffects();
    std::weak_ptr<TWAudioUnitManager> weak = weak_from_this();
    // Posted, so the delegate hears of the unit after the inserting call has returned. The weak
    // pointer means a manager released by then sends nothing.
    platform::DispatchQueue::main()->async([weak, index] {
        if (auto self = weak.lock())
            if (auto delegate = self->delegate()) delegate->audioUnitManagerDidAddEffect(*self, index);
    });
}

void TWAudioUnitManager::insertAudioUnit(const std::string& name, int index) {
    // Checked before anything is created. With six slots, 0 to 5 pass and 6 is refused.
    if (index < 0 || index >= static_cast<int>(effectsChain_.size())) {
        TWLog(std::to_string(index) + " index is invalid.");
        return;
    }
    const auto list = availableEffects();
    if (list.empty()) {
        TWLog("You must call requestEffects before using this function. availableEffects is empty");
        return;
    }
    if (const auto* component = named(list, name)) {
        auto self = shared_from_this();
        createEffectAudioUnit(component->audioComponentDescription, [self, index](AudioUnitPtr unit) {
            // Settled on the main queue, where the slots live.
            platform::DispatchQueue::main()->async([self, index, unit] {
                if (!unit) {
                    TWLog("Unable to create audioUnit");
                    return;
                }
                // The index was valid when the insertion began, but dispose may have emptied the
                // row before this turn ran. Without this second check the write would fall outside
                // the vector.
                if (index >= static_cast<int>(self->effectsChain_.size())) return;  // the slot is gone
                self->putUnit(unit, index);
            });
        });
        return;
    }
    if (auto unit = createInternalEffect(name)) {
        // A built-in unit is stored and wired within this call, while an installed one takes its
        // slot on a later main queue turn.
        fillSlot(unit, index);
        return;
    }
    TWLog("Error: Unable to find " + name + " in availableEffects.");
}

namespace {
void detachFromEngine(const AudioUnitPtr& unit) {
    // A unit that was never wired, or is already detached, has no engine and needs nothing undone.
    if (!unit->engine()) return;
    const auto engine = TWManager::engine();
    engine->disconnectNodeInput(unit);
    engine->detach(unit);
}
} // namespace

void TWAudioUnitManager::removeEffect(int index, bool reconnectChain) {
    if (index < 0 || index >= static_cast<int>(effectsChain_.size())) return;
    auto& slot = effectsChain_[static_cast<std::size_t>(index)];
    if (slot) {
        TWLog("removeEffect: " + slot->auAudioUnit()->audioUnitName());
        // Must come before the slot is cleared, since the slot may hold the last reference to the
        // unit.
        detachFromEngine(slot);
    }
    slot = nullptr;
    // Passing false lets a caller that changes several slots wire once at the end, as
    // setEffectsChain does.
    if (reconnectChain) connectEffects();
    // Called directly, unlike the posted add notice, and also when the slot was already empty.
    if (auto delegate = delegate_.lock()) delegate->audioUnitManagerDidRemoveEffect(*this, index);
}

void TWAudioUnitManager::removeEffects() {
    for (auto& slot : effectsChain_) {
        if (slot) detachFromEngine(slot);
        // The slot is emptied but kept, so the row's length and the valid indexes stay the same.
        slot = nullptr;
    }
}

void TWAudioUnitManager::reset() {
    for (const auto& unit : insertedEffects()) unit->auAudioUnit()->reset();
}

void TWAudioUnitManager::setEffectsChain(const std::vector<AudioUnitPtr>& newValue) {
    if (newValue.size() != effectsChain_.size()) {
        TWLog("number of newValues doesn't match number of inserts");
        return;
    }
    const auto slots = effectsChain_.size();
    // Counted by this pass and by its creations; the one that settles the last slot wires the row.
    auto settled = std::make_shared<std::size_t>(0);
    auto self = shared_from_this();
    // Comparisons use this copy because removeEffect changes the live row and calls the delegate
    // during the loop.
    const auto chain = effectsChain_;  // the row as it was
    for (std::size_t i = 0; i < slots; ++i) {
        const auto& old = chain[i];
        const auto& replacement = newValue[i];
        if (old && !replacement) {
            ++*settled;
            removeEffect(static_cast<int>(i), false);
        } else if (old == replacement) {
            ++*settled;
        } else {
            // Remembered with the creation. If dispose raises the number from 0 to 1 before the
            // posted turn runs, the turn sees the difference and leaves the emptied vector alone.
            const auto generation = rowGeneration_;
            createEffectAudioUnit(replacement->auAudioUnit()->componentDescription(),
                                  [self, settled, i, slots, generation](AudioUnitPtr unit) {
                platform::DispatchQueue::main()->async([self, settled, i, slots, generation, unit] {
                    ++*settled;
                    // A row replaced meanwhile (dispose) takes nothing.
                    if (self->rowGeneration_ != generation) return;
                    // A failed creation stores null and leaves the slot empty. It has already been
                    // counted, so the rest of the row still gets wired.
                    self->effectsChain_[i] = unit;
                    if (*settled == slots) self->connectEffects();
                });
            });
        }
        // Becomes true only at the last slot, and only when no slot needed a new unit. Otherwise
        // the last posted turn does the wiring.
        if (*settled == slots) connectEffects();
    }
}

void TWAudioUnitManager::dispose() {
    TWLog("disposing TWAudioUnitManager");
    // Has to run before the row is cleared, since it detaches the units it finds in the slots.
    removeEffects();
    setAvailableEffects({});
    setAvailableInstruments({});
    setAvailableMIDIProcessors({});
    effectsChain_.clear();
    ++rowGeneration_;
    input.reset();
    output.reset();
    // Also stops the listening. Add notices still waiting on the main queue then find no delegate
    // and are dropped.
    setDelegate(nullptr);
}
