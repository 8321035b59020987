#pragma once
// The host of installed audio units (the LV2 plug-ins of Platform/AudioUnit/Hosted) and of the
// framework's own effects by class name.
//
// Class-wide: the three component queries (matched on a global queue, sorted by name, delivered
// on the main queue), the creators by description, and createInternalEffect, which runs on the
// caller's thread and returns once the unit exists. The nodes it makes are not kept: every
// platform node they attached to the shared engine is detached again, so the returned unit is
// not attached and nothing remains once the caller drops it.
//
// A manager keeps the three lists (each behind its own lock), creates units of listed
// components by name, tells its delegate of registration changes, invalidated units and fetched
// lists, and holds an effects chain of insert slots wired in slot order from `input` to `output`
// on the shared engine. Slot operations run on the main thread; creations for the chain complete
// on the main queue, and one whose slot no longer exists stores nothing. The manager listens for
// notices only while it has a delegate, and never after it is gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"

namespace platform {
class AudioUnit;
class AudioUnitNode;
class AudioUnitMIDIInstrument;
class NotificationObserver;
} // namespace platform

class TWNode;
class TWAudioUnitManager;

using AudioUnitPtr = std::shared_ptr<platform::AudioUnitNode>;
using AudioUnitComponents = std::vector<platform::AudioUnitComponent>;

class TWAudioUnitManagerDelegate {
public:
    struct Notification {
        enum class Kind { effectsAvailable, instrumentsAvailable, midiProcessorsAvailable, crashed, changed };
        Kind kind;
        /// The list of the three …Available kinds.
        AudioUnitComponents components;
        /// The invalidated unit of `crashed`, when the sender is one the manager holds.
        std::shared_ptr<platform::AudioUnit> audioUnit;
    };

    virtual ~TWAudioUnitManagerDelegate() = default;
    virtual void handleAudioUnitManagerNotification(const Notification& notification,
                                                    TWAudioUnitManager& audioUnitManager) = 0;
    virtual void audioUnitManagerDidAddEffect(TWAudioUnitManager& audioUnitManager, int index) = 0;
    virtual void audioUnitManagerDidRemoveEffect(TWAudioUnitManager& audioUnitManager, int index) = 0;
};

class TWAudioUnitManager : public std::enable_shared_from_this<TWAudioUnitManager> {
public:
    using Notification = TWAudioUnitManagerDelegate::Notification;
    using ComponentsHandler = std::function<void(const AudioUnitComponents&)>;
    using UnitHandler = std::function<void(AudioUnitPtr)>;
    using InstrumentHandler = std::function<void(std::shared_ptr<platform::AudioUnitMIDIInstrument>)>;

    // MARK: Class-wide

    /// The flag of a component that can load in the host's process.
    static constexpr std::uint32_t kAudioComponentFlag_CanLoadInProcess = 0x10;
    static bool canLoadInProcess(const platform::ComponentDescription& componentDescription);

    /// Installed effects (type names holding "Effect"), instruments ("Music Device") and MIDI
    /// processors ("MIDI Processor"), sorted by name (exact, stable); the handler, if any, runs
    /// on the main queue.
    static void effectComponents(ComponentsHandler completionHandler);
    static void instrumentComponents(ComponentsHandler completionHandler);
    static void midiProcessorComponents(ComponentsHandler completionHandler);

    /// A unit of the component (installed, else registered in process), or none; the handler is
    /// called once, on this thread, before the call returns. The instrument form yields none for
    /// a unit that is no MIDI instrument.
    static void createEffectAudioUnit(const platform::ComponentDescription& description, UnitHandler completionHandler);
    static void createInstrumentAudioUnit(const platform::ComponentDescription& description,
                                          InstrumentHandler completionHandler);
    static void createMIDIProcessorAudioUnit(const platform::ComponentDescription& description,
                                             UnitHandler completionHandler);

    /// The class names of the built-in effects offered by name: 53, sorted by every manager made.
    /// Main thread.
    static std::vector<std::string>& internalAudioUnits();

    /// The unit of a new built-in effect of that class name ("Local TW" reads as "TW"; otherwise
    /// exact), started when it can be toggled; nothing for an unknown name. The platform-unit
    /// wrappers (the four filters, the compressor, the peak limiter) yield their platform unit
    /// alone, with the wrapper's initial values.
    static AudioUnitPtr createInternalEffect(std::string_view name);

    // MARK: Instances

    /// Six empty slots.
    static std::shared_ptr<TWAudioUnitManager> make();
    /// `inserts` empty slots (0 or more).
    static std::shared_ptr<TWAudioUnitManager> make(int inserts);
    /// Logs "* { TWAudioUnitManager }" and stops listening.
    ~TWAudioUnitManager();
    TWAudioUnitManager(const TWAudioUnitManager&) = delete;
    TWAudioUnitManager& operator=(const TWAudioUnitManager&) = delete;

    std::shared_ptr<TWAudioUnitManagerDelegate> delegate() const { return delegate_.lock(); }
    /// Held weakly; a delegate starts the listening to registration and invalidation notices,
    /// none stops it.
    void setDelegate(const std::shared_ptr<TWAudioUnitManagerDelegate>& delegate);

    std::shared_ptr<TWNode> input;
    std::shared_ptr<TWNode> output;
    bool useSystemAVFormat = false;

    AudioUnitComponents availableEffects() const;
    void setAvailableEffects(AudioUnitComponents components);
    AudioUnitComponents availableInstruments() const;
    void setAvailableInstruments(AudioUnitComponents components);
    AudioUnitComponents availableMIDIProcessors() const;
    void setAvailableMIDIProcessors(AudioUnitComponents components);

    /// Store the list, then on a later turn of the main queue tell the delegate, then the handler.
    void requestEffects(ComponentsHandler completionHandler = nullptr);
    void requestInstruments(ComponentsHandler completionHandler = nullptr);
    void requestMIDIProcessors(ComponentsHandler completionHandler = nullptr);

    /// An installed effect, else a built-in one (only once the list was requested); none with a
    /// log line otherwise.
    void createEffect(const std::string& name, UnitHandler completionHandler);
    void createInstrument(const std::string& name, InstrumentHandler completionHandler);
    void createMIDIProcessor(const std::string& name, UnitHandler completionHandler);

    // MARK: The effects chain

    const std::vector<AudioUnitPtr>& effectsChain() const { return effectsChain_; }
    /// A row of the slots' length: slots that change get a fresh unit of the row's component
    /// (the given units are templates), emptied ones are removed; ends wired.
    void setEffectsChain(const std::vector<AudioUnitPtr>& newValue);
    std::vector<AudioUnitPtr> insertedEffects() const;
    int effectsCount() const;
    /// The longest tail of the inserted units, in seconds; 0 without any.
    double tailTime() const;

    void insertAudioUnit(const std::string& name, int index);
    /// Out of range: nothing.
    void removeEffect(int index, bool reconnectChain);
    /// Empties every slot, detaching its unit; no wiring and no delegate calls.
    void removeEffects();
    /// Changes nothing.
    void resetEffects() {}
    void connectEffects(std::shared_ptr<TWNode> firstNode = nullptr, std::shared_ptr<TWNode> lastNode = nullptr);
    /// Resets every inserted unit.
    void reset();

    void dispose();

    /// The notice handlers; the notification centre calls them.
    void componentRegistrationObservor();
    void componentInstanceObservor(const void* sender);

private:
    TWAudioUnitManager();
    void addObservers();
    void removeObservers();
    void notify(const Notification& notification);
    /// The insertion steps of a created unit: log lines, then fillSlot.
    void putUnit(const AudioUnitPtr& unit, int index);
    /// Stores the unit, wires the chain and posts the delegate's add notice.
    void fillSlot(const AudioUnitPtr& unit, int index);

    std::weak_ptr<TWAudioUnitManagerDelegate> delegate_;
    mutable std::mutex effectsMutex_, instrumentsMutex_, midiProcessorsMutex_;
    AudioUnitComponents availableEffects_, availableInstruments_, availableMIDIProcessors_;
    std::vector<AudioUnitPtr> effectsChain_;
    std::uint64_t rowGeneration_ = 0;  // a row's creations settle only into that row
    std::shared_ptr<platform::NotificationObserver> registrationObserver_, invalidationObserver_;
};
