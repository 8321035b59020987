#pragma once
// Audio units: the base class that effect, generator and instrument units derive from.
//
// A unit has input and output bus arrays (each bus a format and a maximum channel count), a
// parameter tree, and render resources that are allocated before rendering and deallocated
// after. Its render(), called by a host or by the engine node that wraps it, takes up the events
// scheduled for the cycle (EventScheduler.hpp) and calls the internal render block that the
// subclass supplies, with those events as the realtime event list. Render notifications added to
// the unit are called on the render thread around each render: with the pre-render flag before
// the scheduled events are taken up (so an event scheduled there at "immediate + n" lands n
// frames into the same cycle) and with the post-render flag after the render block.
//
// Threads: construction, allocation, deallocation, bus formats, presets, state and host blocks
// belong to the thread that manages the unit; allocation and deallocation never run while the
// unit renders. render() and the internal render block run on the render thread and allocate,
// lock and throw nothing. The scheduling blocks, bypass and parameter values may be used from
// any thread.
//
// Subclasses are made through AudioUnit::make or a ComponentRegistry factory, which construct
// the unit and then call its initializeUnit() hook, where virtual calls reach the subclass.
// Subclass constructors take (description, options, ...) and are public.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/PropertyList.hpp"

namespace platform {

class AudioUnit;
class EventScheduler;

/// Status codes of audio-unit operations.
namespace AudioUnitStatus {
inline constexpr OSStatus NoErr = RenderStatus::NoErr;
inline constexpr OSStatus ParamError = RenderStatus::ParamError;
inline constexpr OSStatus InvalidComponent = -3000;
inline constexpr OSStatus InvalidProperty = -10879;
inline constexpr OSStatus InvalidParameter = -10878;
inline constexpr OSStatus InvalidElement = -10877;
inline constexpr OSStatus NoConnection = RenderStatus::NoConnection;
inline constexpr OSStatus FailedInitialization = -10875;
inline constexpr OSStatus TooManyFramesToProcess = RenderStatus::TooManyFramesToProcess;
inline constexpr OSStatus FormatNotSupported = RenderStatus::FormatNotSupported;
inline constexpr OSStatus Uninitialized = -10867;
inline constexpr OSStatus InvalidScope = -10866;
inline constexpr OSStatus PropertyNotWritable = -10865;
inline constexpr OSStatus InvalidPropertyValue = -10851;
inline constexpr OSStatus Initialized = -10849;
} // namespace AudioUnitStatus

namespace RenderAction {
inline constexpr RenderActionFlags PreRender = 1u << 2;
inline constexpr RenderActionFlags PostRender = 1u << 3;
inline constexpr RenderActionFlags PostRenderError = 1u << 8;
} // namespace RenderAction

/// A render notification: called on the render thread with the render's flags plus PreRender
/// or PostRender (and PostRenderError when the render failed), its time stamp, output bus,
/// frame count and output buffers. Its result is ignored.
using RenderNotifyProc = OSStatus (*)(void* userData, RenderActionFlags& actionFlags, const AudioTimeStamp& timestamp,
                                      AudioNodeBus busNumber, std::uint32_t frameCount, AudioBufferList* data);

enum class AudioUnitBusType : std::uint8_t { Input = 1, Output = 2 };

class AudioUnitBus {
public:
    /// Throws platform::Error (-10868) for an empty format.
    static std::shared_ptr<AudioUnitBus> make(const AudioFormat& format);
    AudioUnitBus(const AudioUnitBus&) = delete;
    AudioUnitBus& operator=(const AudioUnitBus&) = delete;

    AudioFormat format() const;
    /// Throws platform::Error: -10868 for an empty format or more channels than the maximum,
    /// -10849 while the owning unit's render resources are allocated.
    void setFormat(const AudioFormat& format);

    /// The most channels a format of this bus may have (the largest count by default).
    std::uint32_t maximumChannelCount() const { return maximumChannelCount_.load(std::memory_order_relaxed); }
    void setMaximumChannelCount(std::uint32_t count) { maximumChannelCount_.store(count, std::memory_order_relaxed); }

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

    /// Set when the bus is put in an array.
    AudioUnitBusType busType() const { return type_; }
    std::uint32_t index() const { return index_; }
    /// The unit whose array holds the bus; null before that and after the unit is gone.
    AudioUnit* ownerAudioUnit() const { return owner_.load(std::memory_order_acquire); }

private:
    explicit AudioUnitBus(const AudioFormat& format) : format_(format) {}
    friend class AudioUnitBusArray;
    friend class AudioUnit;

    mutable std::mutex mutex_;
    AudioFormat format_;
    std::atomic<std::uint32_t> maximumChannelCount_{UINT32_MAX};
    std::atomic<bool> enabled_{true};
    AudioUnitBusType type_ = AudioUnitBusType::Output;
    std::uint32_t index_ = 0;
    std::atomic<AudioUnit*> owner_{nullptr};
};

class AudioUnitBusArray {
public:
    /// Adopts the buses for the unit; a bus that is already in an array raises a platform
    /// exception. The array must not outlive the unit.
    AudioUnitBusArray(AudioUnit& owner, AudioUnitBusType type, std::vector<std::shared_ptr<AudioUnitBus>> buses);
    /// Its buses lose their owner.
    ~AudioUnitBusArray();
    AudioUnitBusArray(const AudioUnitBusArray&) = delete;
    AudioUnitBusArray& operator=(const AudioUnitBusArray&) = delete;

    std::uint32_t count() const { return static_cast<std::uint32_t>(buses_.size()); }
    /// Raises a platform exception for an index out of range.
    AudioUnitBus& operator[](std::uint32_t index) const;
    AudioUnitBusType busType() const { return type_; }

private:
    friend class AudioUnit;
    AudioUnitBusType type_;
    std::vector<std::shared_ptr<AudioUnitBus>> buses_;
};

/// The pull-input block a unit renders with: fills `inputData` with `frameCount` frames of the
/// input bus (as the engine's RenderPull does: buffers with a null data pointer are pointed at
/// the source's samples, buffers with storage receive a copy). A non-owning reference to a
/// callable that outlives the render call; empty when the host gives none.
class RenderPullInputBlock {
public:
    RenderPullInputBlock() = default;
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, RenderPullInputBlock>)
    RenderPullInputBlock(F& callable)
        : callable_(const_cast<void*>(static_cast<const void*>(&callable))), call_(&invoke<F>) {}

    explicit operator bool() const { return call_ != nullptr; }
    OSStatus operator()(RenderActionFlags& actionFlags, const AudioTimeStamp& timestamp, std::uint32_t frameCount,
                        AudioNodeBus inputBusNumber, AudioBufferList& inputData) const {
        return call_(callable_, actionFlags, timestamp, frameCount, inputBusNumber, inputData);
    }

private:
    using Call = OSStatus (*)(void*, RenderActionFlags&, const AudioTimeStamp&, std::uint32_t, AudioNodeBus,
                              AudioBufferList&);
    template <typename F>
    static OSStatus invoke(void* callable, RenderActionFlags& flags, const AudioTimeStamp& timestamp,
                           std::uint32_t frames, AudioNodeBus bus, AudioBufferList& data) {
        return (*static_cast<F*>(callable))(flags, timestamp, frames, bus, data);
    }

    void* callable_ = nullptr;
    Call call_ = nullptr;
};

/// The subclass's renderer. Render thread: allocate nothing, lock nothing, throw nothing.
using InternalRenderBlock =
    std::function<OSStatus(RenderActionFlags& actionFlags, const AudioTimeStamp& timestamp, std::uint32_t frameCount,
                           AudioNodeBus outputBusNumber, AudioBufferList& outputData,
                           const RenderEvent* realtimeEventListHead, const RenderPullInputBlock& pullInputBlock)>;

/// Any thread; the event reaches the render cycle it falls in (or the next one, for
/// kEventSampleTimeImmediate + offset).
using ScheduleParameterBlock = std::function<void(AUEventSampleTime eventSampleTime,
                                                  std::uint32_t rampDurationSampleFrames,
                                                  AUParameterAddress parameterAddress, AUValue value)>;
using ScheduleMIDIEventBlock = std::function<void(AUEventSampleTime eventSampleTime, std::uint8_t cable,
                                                  std::size_t length, const std::uint8_t* midiBytes)>;

/// Host blocks. Each out-pointer may be null; false when the host cannot answer.
using MusicalContextBlock = std::function<bool(double* currentTempo, double* timeSignatureNumerator,
                                               std::int64_t* timeSignatureDenominator, double* currentBeatPosition,
                                               std::int64_t* sampleOffsetToNextBeat,
                                               double* currentMeasureDownbeatPosition)>;
namespace TransportStateFlag {
inline constexpr std::uint32_t Changed = 1;
inline constexpr std::uint32_t Moving = 2;
inline constexpr std::uint32_t Recording = 4;
inline constexpr std::uint32_t Cycling = 8;
} // namespace TransportStateFlag
using TransportStateBlock = std::function<bool(std::uint32_t* transportStateFlags, double* currentSamplePosition,
                                               double* cycleStartBeatPosition, double* cycleEndBeatPosition)>;
using MIDIOutputEventBlock = std::function<OSStatus(AUEventSampleTime eventSampleTime, std::uint8_t cable,
                                                    std::size_t length, const std::uint8_t* midiBytes)>;

struct AudioUnitPreset {
    std::int64_t number = 0;
    std::string name;

    friend bool operator==(const AudioUnitPreset&, const AudioUnitPreset&) = default;
};

class AudioUnit : public std::enable_shared_from_this<AudioUnit> {
public:
    /// Constructs T(description, options, args...) and runs its initializeUnit(). Construction
    /// errors (platform::Error) reach the caller.
    template <typename T, typename... Args>
    static std::shared_ptr<T> make(const ComponentDescription& description, std::uint32_t options, Args&&... args);

    virtual ~AudioUnit();
    AudioUnit(const AudioUnit&) = delete;
    AudioUnit& operator=(const AudioUnit&) = delete;

    const ComponentDescription& componentDescription() const { return description_; }
    /// The name and version it was registered under (empty and 0 when made directly).
    std::string audioUnitName() const;
    std::uint32_t componentVersion() const;

    // MARK: Buses

    /// Null or empty when the unit has none.
    virtual std::shared_ptr<AudioUnitBusArray> inputBusses() const;
    virtual std::shared_ptr<AudioUnitBusArray> outputBusses() const;

    // MARK: Render resources

    /// 1024 until set. Setting it while render resources are allocated raises a platform
    /// exception.
    std::uint32_t maximumFramesToRender() const { return maximumFrames_.load(std::memory_order_relaxed); }
    void setMaximumFramesToRender(std::uint32_t frames);
    bool renderResourcesAllocated() const { return allocated_.load(std::memory_order_acquire); }

    /// Subclasses call the base first. The base deallocates first when already allocated,
    /// refuses (platform::Error -10868) an input bus 0 and output bus 0 whose channel counts it
    /// does not accept, and takes the internal render block.
    virtual void allocateRenderResources();
    /// Subclasses call the base last.
    virtual void deallocateRenderResources();
    /// Clears rendering state (delay lines, envelopes); the base does nothing.
    virtual void reset() {}

    // MARK: Rendering

    /// What a host calls for each buffer of an output bus: -10867 unless allocated, -10874 for
    /// more than maximumFramesToRender frames; else takes up the scheduled events due in this
    /// cycle and returns the internal render block's status.
    ///
    /// `hostEvents`, a list the host read for this cycle (the LV2 glue's run), reaches the render
    /// block ahead of the scheduled events: for the call, its last event links to them; the link
    /// is null again when render returns. The list must hold its events in time order, at or
    /// before the scheduled ones.
    OSStatus render(RenderActionFlags& actionFlags, const AudioTimeStamp& timestamp, std::uint32_t frameCount,
                    AudioNodeBus outputBusNumber, AudioBufferList& outputData,
                    const RenderPullInputBlock& pullInputBlock, RenderEvent* hostEvents = nullptr) noexcept;
    /// The subclass's renderer; empty in the base.
    virtual InternalRenderBlock internalRenderBlock() const { return {}; }

    /// Adds a render notification, called after those added before it. -50 for a null proc.
    /// Not from a render notification or the render thread: adding and removing allocate, and
    /// they wait for a render in progress to finish with the previous list.
    OSStatus addRenderNotify(RenderNotifyProc proc, void* userData);
    /// Removes the notification added with this proc and user data (-50 when there is none).
    /// A render calls a notification both before and after, or not at all. Once this returns,
    /// no render calls it again and a render running on another thread has finished with it;
    /// called from inside this unit's render it does not wait, and that render still makes its
    /// post-render call.
    OSStatus removeRenderNotify(RenderNotifyProc proc, void* userData);

    // MARK: Parameters and scheduling

    virtual std::shared_ptr<ParameterTree> parameterTree() const;
    virtual void setParameterTree(std::shared_ptr<ParameterTree> tree);

    virtual ScheduleParameterBlock scheduleParameterBlock() const;
    virtual ScheduleMIDIEventBlock scheduleMIDIEventBlock() const;
    /// Scheduled events refused because a queue was full or the message malformed.
    std::uint64_t droppedEventCount() const;

    /// An instrument's MIDI entry: a one- to three-byte message (status, data1, data2; the
    /// status decides the length) `offsetSampleFrame` frames into the unit's next render. Sent
    /// from inside another unit's render of the same cycle, "next" is the cycle after the
    /// sender's, whether this unit renders before or after the sender in it; from any other
    /// thread, the next cycle this unit renders. Allocates, locks and throws nothing; -50 for a
    /// status byte below 0x80, -10878 (counted as dropped) when the queue refuses it.
    OSStatus musicDeviceMIDIEvent(std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                                  std::uint32_t offsetSampleFrame) noexcept;

    // MARK: Processing

    virtual bool shouldBypassEffect() const { return bypass_.load(std::memory_order_relaxed); }
    virtual void setShouldBypassEffect(bool bypass);
    virtual bool canProcessInPlace() const { return false; }
    /// Seconds.
    virtual double latency() const { return 0; }
    virtual double tailTime() const { return 0; }
    /// Whether the host renders faster than real time (a bounce).
    bool isRenderingOffline() const { return renderingOffline_.load(std::memory_order_relaxed); }
    void setRenderingOffline(bool offline) { renderingOffline_.store(offline, std::memory_order_relaxed); }

    // MARK: Host blocks

    MusicalContextBlock musicalContextBlock() const;
    void setMusicalContextBlock(MusicalContextBlock block);
    TransportStateBlock transportStateBlock() const;
    void setTransportStateBlock(TransportStateBlock block);
    MIDIOutputEventBlock midiOutputEventBlock() const;
    void setMIDIOutputEventBlock(MIDIOutputEventBlock block);

    // MARK: Presets and state

    virtual std::vector<AudioUnitPreset> factoryPresets() const { return {}; }
    virtual bool supportsUserPresets() const { return false; }
    virtual std::optional<AudioUnitPreset> currentPreset() const;
    virtual void setCurrentPreset(std::optional<AudioUnitPreset> preset);
    /// The base's state: "type", "subtype", "manufacturer", "version", "name" and "parameters"
    /// (each tree parameter's value under its decimal address).
    virtual PropertyList::Dictionary fullState() const;
    /// The base sets the tree parameters named under "parameters" (as changes from outside);
    /// nothing happens without a state.
    virtual void setFullState(const std::optional<PropertyList::Dictionary>& state);
    /// The class info property: the base's is its full state.
    virtual PropertyList::Dictionary classInfo() const { return fullState(); }
    /// The base takes a dictionary as its full state (-10851 for anything else).
    virtual OSStatus setClassInfo(const PropertyList& info);
    /// The addresses of the parameters a host shows in an overview of `count` parameters; the
    /// base has none.
    virtual std::vector<AUParameterAddress> parametersForOverview(std::int64_t /*count*/) const { return {}; }

    // MARK: Property listeners (the older property interface, Properties.hpp)

    void addPropertyListener(AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc, void* userData);
    /// False when there was no such registration.
    bool removePropertyListener(AudioUnitPropertyID property, AudioUnitPropertyListenerProc proc, void* userData);
    /// Tells the property's listeners, on this thread.
    void propertyDidChange(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element);

    /// Prefer make(): it also runs initializeUnit().
    AudioUnit(const ComponentDescription& description, std::uint32_t options);

protected:
    /// Runs once right after construction: build the parameter tree and whatever depends on it.
    virtual void initializeUnit() {}

    /// The name and version a unit made outside the registry goes by (a hosted plug-in's).
    void setComponentNameAndVersion(std::string name, std::uint32_t version);

    void setInputBusses(std::shared_ptr<AudioUnitBusArray> busses);
    void setOutputBusses(std::shared_ptr<AudioUnitBusArray> busses);
    /// A subclass whose own allocation step fails marks the resources as not allocated.
    void setRenderResourcesAllocated(bool allocated) { allocated_.store(allocated, std::memory_order_release); }
    /// Whether the unit renders input bus 0 with this many channels to output bus 0 with that
    /// many; the base accepts equal counts.
    virtual bool acceptsChannelCounts(std::uint32_t inputChannels, std::uint32_t outputChannels) const {
        return inputChannels == outputChannels;
    }

private:
    friend class ComponentRegistry;
    struct PropertyListener {
        AudioUnitPropertyID property;
        AudioUnitPropertyListenerProc proc;
        void* userData;
    };
    struct RenderNotify {
        RenderNotifyProc proc;
        void* userData;
    };
    struct RenderNotifyList {
        std::vector<RenderNotify> entries;
    };

    static void notifyRender(const RenderNotifyList* list, RenderActionFlags flags, const AudioTimeStamp& timestamp,
                             AudioNodeBus bus, std::uint32_t frameCount, AudioBufferList& data) noexcept;
    void publishRenderNotifies(std::unique_ptr<RenderNotifyList> list, std::unique_lock<std::mutex>& lock);

    ComponentDescription description_;
    std::shared_ptr<EventScheduler> scheduler_;

    mutable std::mutex mutex_;
    std::string name_;
    std::uint32_t version_ = 0;
    std::shared_ptr<AudioUnitBusArray> inputBusses_;
    std::shared_ptr<AudioUnitBusArray> outputBusses_;
    std::shared_ptr<ParameterTree> parameterTree_;
    std::optional<AudioUnitPreset> currentPreset_;
    MusicalContextBlock musicalContextBlock_;
    TransportStateBlock transportStateBlock_;
    MIDIOutputEventBlock midiOutputEventBlock_;
    std::vector<PropertyListener> propertyListeners_;

    // Render notifications: an immutable list swapped whole under notifyMutex_ by add and remove;
    // render() reads it without a lock. The render generation is odd while a render runs, so a
    // replaced list is freed once no render can still be reading it.
    std::mutex notifyMutex_;
    std::atomic<RenderNotifyList*> renderNotifies_{nullptr};
    std::atomic<std::uint64_t> renderGeneration_{0};
    std::atomic<std::thread::id> renderingThread_{};
    std::vector<std::unique_ptr<RenderNotifyList>> retiredNotifies_;

    std::atomic<std::uint32_t> maximumFrames_{1024};
    std::atomic<bool> allocated_{false};
    std::atomic<bool> bypass_{false};
    std::atomic<bool> renderingOffline_{false};
    // Taken at allocation; read by render() only while allocated.
    InternalRenderBlock renderBlock_;
    std::uint32_t renderMaximumFrames_ = 0;
};

/// The instrument MIDI entry on a unit that may be null (-50 then).
OSStatus MusicDeviceMIDIEvent(AudioUnit* unit, std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                              std::uint32_t offsetSampleFrame) noexcept;

template <typename T, typename... Args>
std::shared_ptr<T> AudioUnit::make(const ComponentDescription& description, std::uint32_t options, Args&&... args) {
    static_assert(std::is_base_of_v<AudioUnit, T>, "make builds audio units");
    auto unit = std::make_shared<T>(description, options, std::forward<Args>(args)...);
    static_cast<AudioUnit&>(*unit).initializeUnit();
    return unit;
}

} // namespace platform
