/*
 * Runs an LV2 plug-in behind the AudioUnit interface. instantiateHostedUnit() looks the plug-in up
 * and makes a HostedAudioUnit, whose initializeUnit() sorts the ports by kind, builds parameters
 * and busses, checks the required features and creates a first instance. allocateRenderResources()
 * then sizes the buffers, connects the ports whose buffers stay put and activates the instance;
 * renderCycle() refuses to work before that. Parameter values reach the render thread through the
 * atomics in values_, and the latency comes back through latencyFrames_. Creating and freeing an
 * instance hold the LilvWorld mutex, while connecting, activating and running do not.
 */
#include "Platform/AudioUnit/Hosted/HostedAudioUnit.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/Hosted/AudioUnitComponent.hpp"
#include "Platform/AudioUnit/Hosted/LilvWorld.hpp"
#include "Platform/Foundation/Log.hpp"

namespace platform {

namespace {

const Log& hostedUnitLog() {
    static const Log log(TW_DOMAIN_PREFIX, "AudioUnitHost");
    return log;
}

/// The process's URID map, shared by every hosted plug-in.
class UridMap {
public:
    static UridMap& shared() {
        static UridMap map;
        return map;
    }
    // Returns the id already given to a URI, or appends the URI and uses its one-based position.
    // The first URI mapped gets 1 and the second 2, so 0 is never handed out, which LV2 reserves
    // for "no URID".
    LV2_URID map(const char* uri) {
        std::lock_guard lock(mutex_);
        const auto found = ids_.find(uri);
        if (found != ids_.end()) return found->second;
        uris_.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(uris_.size());
        ids_.emplace(uris_.back(), id);
        return id;
    }
    // Undoes map() by indexing with id - 1. Zero and ids not yet handed out give null.
    const char* unmap(LV2_URID id) {
        std::lock_guard lock(mutex_);
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;  // never shrinks: unmapped texts stay valid
};

// The C callbacks ignore their handle, because the one map serves the whole process; this is why
// uridMap_ and uridUnmap_ carry a null handle.
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) { return UridMap::shared().map(uri); }
const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID id) { return UridMap::shared().unmap(id); }

// Formats into a fixed buffer, so text beyond 511 characters is cut off in the log, while the
// return value is still the full length vsnprintf reports. The plug-in's message type is not used:
// each message is logged as Info.
int logVPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list args) {
    char text[512];
    const int written = std::vsnprintf(text, sizeof text, format, args);
    hostedUnitLog().write(LogType::Info, std::string("plug-in: ") + text);
    return written;
}
// The variadic entry LV2 asks for beside the va_list one; it only packs its arguments for
// logVPrintf().
int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = logVPrintf(handle, type, format, args);
    va_end(args);
    return written;
}

// Bytes in each atom port's buffer, the LV2_Atom header included. The room for a body is therefore
// 16384 - 8 = 16376 bytes, the figure the append and the output check in renderCycle() rely on.
constexpr std::uint32_t kHostedAtomCapacity = 16384;

/// Installed plug-ins that harm any host's process, refused with what they do (found under the
/// address sanitizer and valgrind, in lv2apply as in this host).
struct DefectivePlugin {
    // Compared as a whole string in checkFeatures(), so a variant of a plug-in with its own URI
    // needs its own entry.
    const char* uri;
    const char* defect;
};
constexpr DefectivePlugin kDefectivePlugins[] = {
    {"http://plugin.org.uk/swh-plugins/hermesFilter", "it writes past its own memory when instantiated"},
    {"http://gareus.org/oss/lv2/phaserotate", "it reads past its own buffer in cycles of 1024 frames or more"},
    {"http://gareus.org/oss/lv2/phaserotate#stereo", "it reads past its own buffer in cycles of 1024 frames or more"},
    {"http://plugin.org.uk/swh-plugins/dcRemove", "its output starts from memory it never initialises"},
};

// What a port needs from the host. CV ports share one kind for both directions, and None marks an
// optional port of an unknown kind.
enum class PortKind : std::uint8_t { AudioIn, AudioOut, ControlIn, ControlOut, CV, MIDIIn, MIDIOut, AtomIn, AtomOut, None };

// One plug-in instance with the buffers its ports point into. LV2 ports hold raw addresses, so a
// vector that a port is connected to must not be resized without connecting the port again before
// the next run. Other threads touch only the atomics during rendering; controls_, atomBuffers_ and
// audioStorage_ belong to the render cycle while the unit is active.
class HostedAudioUnit final : public AudioUnit {
public:
    HostedAudioUnit(const ComponentDescription& description, std::uint32_t options,
                    std::shared_ptr<hosted::LilvWorld> world, const LilvPlugin* plugin, double sampleRate,
                    std::string name)
        : AudioUnit(description, options), world_(std::move(world)), plugin_(plugin), sampleRate_(sampleRate),
          name_(std::move(name)) {}

    // Deactivates through deallocateRenderResources() before the instance is freed, since LV2
    // wants an active instance deactivated before cleanup.
    ~HostedAudioUnit() override {
        if (renderResourcesAllocated()) HostedAudioUnit::deallocateRenderResources();
        freeInstance();
    }

protected:
    /// Throws platform::Error (-3000) with the reason logged when the plug-in cannot be hosted.
    void initializeUnit() override {
        setComponentNameAndVersion(name_, 0);
        // Held while the plug-in's description is read. It is released before checkFeatures() and
        // instantiate(), which lock the same mutex themselves; a refusal inside the loop releases
        // it by unwinding.
        std::unique_lock lock(hosted::LilvWorld::mutex());
        const auto& n = world_->nodes();
        const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
        kinds_.resize(count);
        controls_.assign(count, 0.0f);
        std::vector<float> minimum(count), maximum(count), defaults(count);
        lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
        std::vector<std::shared_ptr<ParameterNode>> parameters;
        for (std::uint32_t i = 0; i < count; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            const bool input = lilv_port_is_a(plugin_, port, n.inputPort);
            PortKind kind = PortKind::None;
            if (lilv_port_is_a(plugin_, port, n.audioPort)) {
                kind = input ? PortKind::AudioIn : PortKind::AudioOut;
                (input ? audioIns_ : audioOuts_).push_back(i);
            } else if (lilv_port_is_a(plugin_, port, n.controlPort)) {
                kind = input ? PortKind::ControlIn : PortKind::ControlOut;
            } else if (lilv_port_is_a(plugin_, port, n.cvPort)) {
                kind = PortKind::CV;
            } else if (lilv_port_is_a(plugin_, port, n.atomPort)) {
                const bool midi = lilv_port_supports_event(plugin_, port, n.midiEvent);
                // Other atom ports (a plug-in's patch messages, a meter's notifications) get an
                // empty sequence in and room out.
                kind = midi ? (input ? PortKind::MIDIIn : PortKind::MIDIOut) : (input ? PortKind::AtomIn : PortKind::AtomOut);
            } else if (!lilv_port_has_property(plugin_, port, n.connectionOptional)) {
                // Only a port the plug-in marks as connection-optional may be of an unknown kind;
                // any other would have to be connected to something the host cannot supply.
                refuse("port \"" + std::string(lilv_node_as_string(lilv_port_get_symbol(plugin_, port))) +
                       "\" is of a kind the host does not know");
            }
            kinds_[i] = kind;
            // The first control output that either has the reports-latency property or is
            // designated as latency wins; later ones are treated as plain outputs.
            if (kind == PortKind::ControlOut && latencyPort_ < 0) {
                LilvNodes* designations = lilv_port_get_value(plugin_, port, n.designation);
                if (lilv_port_has_property(plugin_, port, n.reportsLatency) ||
                    (designations && lilv_nodes_contains(designations, n.latency)))
                    latencyPort_ = std::int64_t(i);
                lilv_nodes_free(designations);
            }
            if (kind == PortKind::ControlIn) {
                // lilv gives NaN for a bound or default the plug-in does not state. A port that
                // states none of the three gets the range 0 to 1 and starts at 0; one that states
                // only a minimum of 0.5 starts at 0.5.
                const float low = std::isfinite(minimum[i]) ? minimum[i] : 0.0f;
                const float high = std::isfinite(maximum[i]) ? maximum[i] : 1.0f;
                const float start = std::isfinite(defaults[i]) ? defaults[i] : low;
                controls_[i] = start;
                const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
                LilvNode* name = lilv_port_get_name(plugin_, port);
                auto parameter = ParameterTree::createParameter(
                    symbol, name ? lilv_node_as_string(name) : symbol, i, low, high, ParameterUnit::Generic,
                    std::nullopt, ParameterFlag::IsReadable | ParameterFlag::IsWritable, {}, {});
                // The name node belongs to the caller and is freed here, after its text has been
                // used; the symbol node belongs to the plug-in and is not.
                lilv_node_free(name);
                // Set before the value observer exists, so this does not reach values_; the loop
                // that fills values_ from controls_ does that.
                parameter->setValue(start);
                parameters.push_back(std::move(parameter));
            }
        }
        lock.unlock();
        atomBuffers_.assign(count, {});
        for (std::uint32_t i = 0; i < count; ++i) {
            // Buffers are made of 64-bit words because LV2 atoms must be 8-byte aligned: 16384 / 8
            // = 2048 words. Other ports keep an empty vector, so a port's index still finds its
            // buffer.
            if (isAtom(kinds_[i])) atomBuffers_[i].assign(kHostedAtomCapacity / sizeof(std::uint64_t), 0);
        }
        // An array rather than a vector, since atomics can be neither copied nor moved.
        values_ = std::make_unique<std::atomic<float>[]>(count);
        for (std::uint32_t i = 0; i < count; ++i) values_[i].store(controls_[i], std::memory_order_relaxed);

        auto tree = ParameterTree::createTree(std::move(parameters));
        // The observer keeps this bare address and indexes it by parameter address, which is the
        // port index. values_ must therefore not be allocated anew once the tree is set.
        auto* values = values_.get();
        tree->setImplementorValueObserver(
            [values](Parameter& parameter, AUValue value) { values[parameter.address()].store(value); });
        setParameterTree(std::move(tree));

        // Buses: a channel per audio port; a plug-in without audio outputs renders silence.
        const double rate = sampleRate_ > 0 && std::isfinite(sampleRate_) ? sampleRate_ : 44100;
        // Without audio inputs no input bus is set here, and renderCycle() pulls nothing.
        if (!audioIns_.empty()) {
            setInputBusses(std::make_shared<AudioUnitBusArray>(
                *this, AudioUnitBusType::Input,
                std::vector{AudioUnitBus::make(AudioFormat::standard(rate, std::uint32_t(audioIns_.size())))}));
        }
        const auto outputs = audioOuts_.empty() ? 2u : std::uint32_t(audioOuts_.size());
        setOutputBusses(std::make_shared<AudioUnitBusArray>(
            *this, AudioUnitBusType::Output, std::vector{AudioUnitBus::make(AudioFormat::standard(rate, outputs))}));

        // Checked before instantiating, so a refused plug-in is turned away before lilv is asked
        // to load its library.
        checkFeatures();
        instantiate(rate);
    }

public:
    // Prepares the unit for rendering. An instance made for the same rate and block length is
    // kept, so allocating again after a deallocation normally costs only the buffers and an
    // activation.
    void allocateRenderResources() override {
        AudioUnit::allocateRenderResources();
        const double rate = outputBusses()->operator[](0).format().sampleRate();
        try {
            // The instance was told its rate and its longest block.
            if (rate != instanceRate_ || maximumFramesToRender() != instanceFrames_) instantiate(rate);
        } catch (...) {
            // The base class has already marked the resources as allocated; this takes the mark
            // back so that a failed instantiation does not leave a unit that looks ready.
            // freeInstance() has set instanceRate_ to 0, so the next allocation tries to
            // instantiate again.
            setRenderResourcesAllocated(false);
            throw;
        }
        const std::uint32_t frames = maximumFramesToRender();
        // The unit's own storage holds the inputs first, then at least two output channels. A
        // plug-in with one input and one output at 512 frames gets (1 + 2) * 512 = 1536 samples,
        // with the outputs starting at sample 512.
        const std::size_t channels = audioIns_.size() + std::max<std::size_t>(audioOuts_.size(), 2);
        audioStorage_.assign(channels * frames, 0.0f);
        scratch_.assign(frames, 0.0f);
        maximumFrames_ = frames;
        // Copied here so the render thread reads a member that does not change during rendering; a
        // block set later takes effect at the next allocation.
        midiOutput_ = midiOutputEventBlock();
        // Must follow the sizing of scratch_, because CV ports are connected to its address.
        connectStaticPorts();
        lilv_instance_activate(instance_);
        active_ = true;
    }

    // Stops the instance but keeps it for the next allocation. Clearing active_ makes
    // renderCycle() return an error from then on.
    void deallocateRenderResources() override {
        if (active_ && instance_) lilv_instance_deactivate(instance_);
        active_ = false;
        AudioUnit::deallocateRenderResources();
    }

    // Deactivating and activating again is how LV2 clears a plug-in's internal state, such as
    // delay lines, without a new instance. An inactive unit needs nothing, as activation does the
    // same.
    void reset() override {
        if (active_ && instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_activate(instance_);
        }
    }

    /// The delay the plug-in reports on its latency port, as of its last cycle.
    double latency() const override {
        const double rate = instanceRate_ > 0 ? instanceRate_ : sampleRate_;
        const float frames = latencyFrames_.load(std::memory_order_relaxed);
        return rate > 0 && std::isfinite(rate) ? double(frames) / rate : 0;
    }

    InternalRenderBlock internalRenderBlock() const override {
        // The block captures a bare pointer and does not keep the unit alive, so it must not be
        // called after the unit is gone. The const is cast away because rendering changes buffers
        // and port connections.
        auto* self = const_cast<HostedAudioUnit*>(this);
        return [self](RenderActionFlags&, const AudioTimeStamp& timestamp, std::uint32_t frames, AudioNodeBus,
                      AudioBufferList& output, const RenderEvent* events,
                      const RenderPullInputBlock& pull) -> OSStatus {
            return self->renderCycle(timestamp, frames, output, events, pull);
        };
    }

protected:
    // The plug-in's port counts are fixed, so the counts must match them exactly. One with two
    // inputs and two outputs takes 2/2 only; one without audio inputs takes any input count, and
    // one without audio outputs wants 2 outputs.
    bool acceptsChannelCounts(std::uint32_t inputChannels, std::uint32_t outputChannels) const override {
        const auto outputs = audioOuts_.empty() ? 2u : std::uint32_t(audioOuts_.size());
        return (audioIns_.empty() || inputChannels == audioIns_.size()) && outputChannels == outputs;
    }

private:
    // Logs the reason and throws InvalidComponent. The reason appears only in the log, since the
    // error carries just the status.
    [[noreturn]] void refuse(const std::string& reason) const {
        const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin_));
        hostedUnitLog().write(LogType::Error, "Cannot host " + uri + ": " + reason);
        throw Error::osStatus(AudioUnitStatus::InvalidComponent);
    }

    // Refuses a plug-in on the defect list or one that requires a feature outside the offered
    // list. That list must stay in step with features_ in instantiate(): a name added here alone
    // would let in a plug-in that then does not get what it requires.
    void checkFeatures() const {
        static const char* const offered[] = {LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options,
                                              LV2_BUF_SIZE__boundedBlockLength, LV2_LOG__log};
        std::lock_guard lock(hosted::LilvWorld::mutex());
        const std::string self = lilv_node_as_uri(lilv_plugin_get_uri(plugin_));
        for (const DefectivePlugin& defective : kDefectivePlugins)
            if (self == defective.uri) refuse(defective.defect);
        LilvNodes* required = lilv_plugin_get_required_features(plugin_);
        std::string missing;
        LILV_FOREACH (nodes, i, required) {
            const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
            if (std::none_of(std::begin(offered), std::end(offered), [&](const char* o) { return !std::strcmp(o, uri); }))
                missing += missing.empty() ? uri : std::string(", ") + uri;
        }
        // Freed before the refusal, which throws and would skip it.
        lilv_nodes_free(required);
        if (!missing.empty()) refuse("it requires " + missing);
    }

    // Replaces the current instance with one made for this rate and the present maximum block
    // length. Ports of the new instance are unconnected and it is inactive, so the caller has to
    // connect and activate it before running. When creation fails the unit has no instance at all.
    void instantiate(double rate) {
        freeInstance();
        const auto frames = std::int32_t(maximumFramesToRender());
        // The options below hold the addresses of these members, so they are set first and must
        // live as long as the instance. With a maximum of 512 frames the plug-in is told 0, 512
        // and 512 for minimum, maximum and nominal.
        minimumBlock_ = 0;
        maximumBlock_ = frames;
        nominalBlock_ = frames;
        sampleRateOption_ = float(rate);
        auto& map = UridMap::shared();
        options_ = {
            {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t),
             map.map(LV2_ATOM__Int), &minimumBlock_},
            {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
             map.map(LV2_ATOM__Int), &maximumBlock_},
            {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
             map.map(LV2_ATOM__Int), &nominalBlock_},
            {LV2_OPTIONS_INSTANCE, 0, map.map(LV2_PARAMETERS__sampleRate), sizeof(float), map.map(LV2_ATOM__Float),
             &sampleRateOption_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        sequenceType_ = map.map(LV2_ATOM__Sequence);
        chunkType_ = map.map(LV2_ATOM__Chunk);
        midiType_ = map.map(LV2_MIDI__MidiEvent);
        features_ = {
            {LV2_URID__map, &uridMap_},
            {LV2_URID__unmap, &uridUnmap_},
            {LV2_OPTIONS__options, options_.data()},
            {LV2_BUF_SIZE__boundedBlockLength, nullptr},
            {LV2_LOG__log, &log_},
        };
        // Built only once features_ has its final size, because it holds pointers to the elements.
        // LV2 expects the list to end with a null pointer.
        featureList_.clear();
        for (auto& feature : features_) featureList_.push_back(&feature);
        featureList_.push_back(nullptr);
        {
            std::lock_guard lock(hosted::LilvWorld::mutex());
            instance_ = lilv_plugin_instantiate(plugin_, rate, featureList_.data());
        }
        if (!instance_) refuse("its library did not load or it refused to instantiate");
        // The flag describes the current instance, so each new one starts as never run.
        everRun_.store(false, std::memory_order_release);
        instanceRate_ = rate;
        instanceFrames_ = maximumFramesToRender();
    }

    // Frees the instance, if there is one, and resets instanceRate_ to 0, which equals no valid
    // rate and so forces the next allocation to instantiate.
    void freeInstance() {
        if (instance_) {
            // Some plug-ins' cleanup frees what only activation or a first run made: an instance
            // that never ran runs one silent frame before it goes.
            if (!everRun_.load(std::memory_order_acquire)) runOneSilentFrame();
            std::lock_guard lock(hosted::LilvWorld::mutex());
            lilv_instance_free(instance_);
        }
        instance_ = nullptr;
        instanceRate_ = 0;
    }

    // Runs one frame with each audio port on its own zero sample, then deactivates. The ports are
    // left pointing into a local vector, so the instance may only be freed after this, as
    // freeInstance() does.
    void runOneSilentFrame() {
        // CV ports are connected only when scratch_ has room; an instance that goes before any
        // allocation needs this one sample.
        if (scratch_.empty()) scratch_.assign(1, 0.0f);
        connectStaticPorts();
        std::vector<float> silence(audioIns_.size() + audioOuts_.size(), 0.0f);
        std::size_t next = 0;
        for (const std::uint32_t port : audioIns_) lilv_instance_connect_port(instance_, port, &silence[next++]);
        for (const std::uint32_t port : audioOuts_) lilv_instance_connect_port(instance_, port, &silence[next++]);
        // An instance that was allocated but never rendered is already active and must not be
        // activated twice.
        if (!active_) lilv_instance_activate(instance_);
        lilv_instance_run(instance_, 1);
        lilv_instance_deactivate(instance_);
        active_ = false;
        everRun_.store(true, std::memory_order_release);
    }

    static bool isAtom(PortKind kind) {
        return kind == PortKind::MIDIIn || kind == PortKind::MIDIOut || kind == PortKind::AtomIn ||
               kind == PortKind::AtomOut;
    }

    /// An empty sequence in `buffer`, as an atom input holds with nothing to say.
    void clearSequence(std::vector<std::uint64_t>& buffer) const {
        // Clearing sets the size to that of an empty sequence body but leaves the type alone, so
        // the type is written separately.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        lv2_atom_sequence_clear(sequence);
        sequence->atom.type = sequenceType_;
    }

    /// An output's room: a chunk of the buffer's capacity, which the plug-in overwrites.
    void offerRoom(std::vector<std::uint64_t>& buffer) const {
        auto* room = reinterpret_cast<LV2_Atom*>(buffer.data());
        room->size = std::uint32_t(buffer.size() * sizeof(std::uint64_t) - sizeof(LV2_Atom));
        room->type = chunkType_;
    }

    // Connects the ports whose buffers do not move between cycles. Audio ports are left out
    // because the host's buffers may differ each cycle; renderCycle() connects those.
    void connectStaticPorts() {
        for (std::uint32_t i = 0; i < kinds_.size(); ++i) {
            switch (kinds_[i]) {
            case PortKind::ControlIn:
            case PortKind::ControlOut: lilv_instance_connect_port(instance_, i, &controls_[i]); break;
            case PortKind::CV:
                // All CV ports share this one buffer, inputs and outputs alike.
                if (!scratch_.empty()) lilv_instance_connect_port(instance_, i, scratch_.data());
                break;
            case PortKind::MIDIIn:
            case PortKind::MIDIOut:
            case PortKind::AtomIn:
            case PortKind::AtomOut:
                if (kinds_[i] == PortKind::MIDIIn || kinds_[i] == PortKind::AtomIn) clearSequence(atomBuffers_[i]);
                else offerRoom(atomBuffers_[i]);
                lilv_instance_connect_port(instance_, i, atomBuffers_[i].data());
                break;
            default: break;
            }
        }
    }

    // Renders one cycle in a fixed order: pull the input, load control values, apply events,
    // connect the outputs, run, then read back latency and MIDI. More frames than were allocated
    // are refused, since both the storage and the instance were sized for maximumFrames_.
    OSStatus renderCycle(const AudioTimeStamp& timestamp, std::uint32_t frames, AudioBufferList& output,
                         const RenderEvent* events, const RenderPullInputBlock& pull) noexcept {
        if (!active_ || frames > maximumFrames_) return AudioUnitStatus::Uninitialized;
        // Channels lie maximumFrames_ apart whatever the cycle's length, so a shorter cycle leaves
        // the channel positions unchanged.
        const std::uint32_t stride = maximumFrames_;
        float* inputStorage = audioStorage_.data();
        float* outputStorage = inputStorage + audioIns_.size() * stride;

        // Input: pulled into the unit's own storage.
        if (!audioIns_.empty()) {
            AudioBufferList input;
            input.numberBuffers = std::uint32_t(audioIns_.size());
            for (std::uint32_t c = 0; c < input.numberBuffers; ++c)
                input.buffers[c] = {1, frames * std::uint32_t(sizeof(float)), inputStorage + std::size_t{c} * stride};
            RenderActionFlags inputFlags = 0;
            const OSStatus status = pull ? pull(inputFlags, timestamp, frames, 0, input) : AudioUnitStatus::NoConnection;
            // The puller may fill the storage offered or point the list at buffers of its own; the
            // latter are copied in. A failed pull, a missing pull block or a null buffer becomes
            // silence, and the cycle goes on.
            for (std::uint32_t c = 0; c < input.numberBuffers; ++c) {
                float* own = inputStorage + std::size_t{c} * stride;
                const auto* pulled = static_cast<const float*>(input.buffers[c].data);
                if (status != AudioUnitStatus::NoErr || !pulled) std::memset(own, 0, frames * sizeof(float));
                else if (pulled != own) std::memcpy(own, pulled, frames * sizeof(float));
                lilv_instance_connect_port(instance_, audioIns_[c], own);
            }
        }

        // Control values, then the cycle's events.
        for (std::uint32_t i = 0; i < kinds_.size(); ++i)
            if (kinds_[i] == PortKind::ControlIn) controls_[i] = values_[i].load(std::memory_order_relaxed);
        // Atom inputs start empty and outputs offer their room; MIDI goes to the first MIDI input.
        LV2_Atom_Sequence* in = nullptr;
        for (std::uint32_t i = 0; i < kinds_.size(); ++i) {
            if (kinds_[i] == PortKind::MIDIIn || kinds_[i] == PortKind::AtomIn) {
                clearSequence(atomBuffers_[i]);
                if (!in && kinds_[i] == PortKind::MIDIIn) in = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers_[i].data());
            } else if (kinds_[i] == PortKind::MIDIOut || kinds_[i] == PortKind::AtomOut) {
                offerRoom(atomBuffers_[i]);
            }
        }
        for (const RenderEvent* event = events; event; event = event->head.next) {
            // Turns absolute time into a frame of this cycle, kept within it. For 256 frames
            // starting at 4800, an event at 4810 lands on frame 10, one at 4700 on 0 and one at
            // 5100 on 255.
            const auto offset = std::clamp<std::int64_t>(event->head.eventSampleTime - std::int64_t(timestamp.sampleTime),
                                                         0, frames ? frames - 1 : 0);
            if (event->head.eventType == RenderEventType::Parameter ||
                event->head.eventType == RenderEventType::ParameterRamp) {
                const auto address = event->parameter.parameterAddress;
                // Addresses are port indices; one that is out of range or not a control input is
                // ignored. The control port is read once per run, so the last event for a port
                // sets its value for the whole cycle, and a ramp goes straight to its target.
                if (address < kinds_.size() && kinds_[address] == PortKind::ControlIn)
                    controls_[address] = event->parameter.value;
            } else if (event->head.eventType == RenderEventType::MIDI) {
                // Header and bytes lie together because the append copies the event and its body
                // as one block.
                struct {
                    LV2_Atom_Event head;
                    std::uint8_t data[3];
                } midi{};
                midi.head.time.frames = offset;
                midi.head.body.size = std::min<std::uint32_t>(event->MIDI.length, 3);
                midi.head.body.type = midiType_;
                std::memcpy(midi.data, event->MIDI.data, midi.head.body.size);
                // The capacity excludes the sequence's own atom header. A three-byte message takes
                // 16 + 3 bytes, padded to 24, so 682 fit in one cycle; further ones are dropped by
                // the append without writing.
                if (in) lv2_atom_sequence_append_event(in, kHostedAtomCapacity - sizeof(LV2_Atom), &midi.head);
            }
        }

        // Output: straight into the host's buffers, or the unit's own.
        const auto outputs = std::uint32_t(std::max<std::size_t>(audioOuts_.size(), 2));
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            // A host that passes a null buffer receives a pointer into the unit's storage.
            // Channels past the last one stored share it, which keeps the address inside the
            // allocation.
            if (!output.buffers[c].data) output.buffers[c].data = outputStorage + std::size_t{std::min(c, outputs - 1)} * stride;
            output.buffers[c].dataByteSize = frames * std::uint32_t(sizeof(float));
        }
        for (std::uint32_t c = 0; c < audioOuts_.size(); ++c) {
            // A plug-in output the host gave no buffer for still needs somewhere to write, so it
            // goes to the unit's storage and is not heard.
            float* target = c < output.numberBuffers ? output.channel(c) : outputStorage + std::size_t{c} * stride;
            lilv_instance_connect_port(instance_, audioOuts_[c], target);
        }
        lilv_instance_run(instance_, frames);
        everRun_.store(true, std::memory_order_relaxed);
        // Host channels beyond the plug-in's outputs are silenced; for a plug-in without audio
        // outputs that is every channel.
        for (std::uint32_t c = std::uint32_t(audioOuts_.size()); c < output.numberBuffers; ++c)
            std::memset(output.buffers[c].data, 0, frames * sizeof(float));

        // Non-finite samples never leave the unit.
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
            float* samples = output.channel(c);
            for (std::uint32_t i = 0; i < frames; ++i)
                if (!std::isfinite(samples[i])) samples[i] = 0;
        }

        if (latencyPort_ >= 0) {
            // Read after the run, when the plug-in has written its port. Negative and non-finite
            // reports count as no delay.
            const float reported = controls_[std::size_t(latencyPort_)];
            latencyFrames_.store(std::isfinite(reported) && reported > 0 ? reported : 0.0f, std::memory_order_relaxed);
        }

        for (std::uint32_t i = 0; midiOutput_ && i < kinds_.size(); ++i) {
            if (kinds_[i] != PortKind::MIDIOut) continue;
            auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers_[i].data());
            // A sequence the plug-in wrote within its room; anything else says nothing.
            if (out->atom.type != sequenceType_ || out->atom.size > kHostedAtomCapacity - sizeof(LV2_Atom)) continue;
            LV2_ATOM_SEQUENCE_FOREACH (out, event) {
                if (event->body.type != midiType_) continue;
                // Event times are frames within the cycle, so the cycle's start is added: frame 10
                // of a cycle at 4800 is sent as 4810.
                midiOutput_(std::int64_t(timestamp.sampleTime) + event->time.frames, 0, event->body.size,
                            static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)));
            }
        }
        return AudioUnitStatus::NoErr;
    }

    // Keeps alive the world that owns plugin_; the unit may outlast a rescan that gives the
    // manager another world.
    std::shared_ptr<hosted::LilvWorld> world_;
    const LilvPlugin* plugin_;
    double sampleRate_;
    std::string name_;
    LilvInstance* instance_ = nullptr;
    double instanceRate_ = 0;
    std::uint32_t instanceFrames_ = 0;
    bool active_ = false;

    std::vector<PortKind> kinds_;
    std::vector<std::uint32_t> audioIns_, audioOuts_;
    std::vector<float> controls_;  // every port index; control ports read it
    // Latest parameter values by port index, written by the tree's observer and copied into
    // controls_ at the start of each cycle, so a plug-in never sees a value change in the middle
    // of a run.
    std::unique_ptr<std::atomic<float>[]> values_;
    std::vector<float> audioStorage_, scratch_;
    std::vector<std::vector<std::uint64_t>> atomBuffers_;  // an atom port's buffer at its index
    // Index of the latency port, or -1 when the plug-in has none.
    std::int64_t latencyPort_ = -1;
    std::atomic<float> latencyFrames_{0};
    // Tells freeInstance() whether the instance still needs its one silent frame.
    std::atomic<bool> everRun_{false};  // the current instance
    std::uint32_t maximumFrames_ = 0;
    MIDIOutputEventBlock midiOutput_;

    LV2_URID sequenceType_ = 0, chunkType_ = 0, midiType_ = 0;
    std::int32_t minimumBlock_ = 0, maximumBlock_ = 0, nominalBlock_ = 0;
    float sampleRateOption_ = 0;
    LV2_URID_Map uridMap_{nullptr, &mapUri};
    LV2_URID_Unmap uridUnmap_{nullptr, &unmapUri};
    LV2_Log_Log log_{nullptr, &logPrintf, &logVPrintf};
    std::vector<LV2_Options_Option> options_;
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featureList_;
};

} // namespace

// Each path calls the completion exactly once.
void instantiateHostedUnit(const ComponentDescription& description, std::uint32_t options, double sampleRate,
                           const AudioUnitNode::Completion& completion) {
    auto& manager = AudioUnitComponentManager::shared();
    const auto component = manager.component(description);
    // May be the world of a later scan than the one that gave the component. The plug-in is
    // therefore looked up again by URI, and one that is gone ends as InvalidComponent below.
    auto world = manager.world();
    const LilvPlugin* plugin = nullptr;
    if (component && world) {
        std::lock_guard lock(hosted::LilvWorld::mutex());
        LilvNode* uri = lilv_new_uri(world->get(), component->identifier.c_str());
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world->get()), uri);
        lilv_node_free(uri);
    }
    if (!plugin) {
        completion(nullptr, Error::osStatus(AudioUnitStatus::InvalidComponent));
        return;
    }
    // Declared outside the try so that the success call comes after it; an Error thrown by the
    // completion itself is then not caught here and reported through a second call.
    std::shared_ptr<AudioUnitNode> node;
    try {
        auto unit = AudioUnit::make<HostedAudioUnit>(component->audioComponentDescription, options, world, plugin,
                                                     sampleRate, component->name);
        node = AudioUnitNode::make(unit);
    } catch (const Error& error) {
        completion(nullptr, error);
        return;
    }
    completion(node, std::nullopt);
}

} // namespace platform
