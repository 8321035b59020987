// The instrument as an LV2 plug-in beside Debian's synthv1-lv2, both loaded through lilv into one
// harness: 48 kHz, 16 held notes, blocks of 64, 256 and 1024 frames.
//
// Each plug-in's bundle is loaded explicitly (lilv_world_load_bundle; LV2_PATH plays no part):
// ours from this build tree, synthv1 from /usr/lib/lv2/synthv1.lv2/. For every block size each
// side gets a fresh instance at 48000 Hz with urid:map and urid:unmap, the options feature giving
// the block size as nominal, minimum and maximum block length and the rate as param:sampleRate,
// bufsz:boundedBlockLength, and worker:schedule (synthv1 requires it; its work runs between
// blocks, outside the timed part). Every port is connected: audio outputs (and synthv1's audio
// inputs, silent) to buffers, control inputs to their defaults or the values below, control
// outputs to scratch values, the atom input to a sequence buffer and the atom output to a buffer
// whose capacity is given again before every run.
//
// Both sides then get the same input: after a settle time with the instance active and not run
// (so that ours' conductor has run its loading tasks on the glue's main-queue thread, 2 to 5 s
// after the instance is made, before anything is measured), one atom sequence with 16 note-ons
// (keys 48…63, velocity 100, MIDI channel 1, all at frame 0) in the first block and empty
// sequences after it; no note ends. Before anything is timed each side plays each of its two
// layers alone for half a second (ours: `layerMix` 0, then 1; synthv1: its second synth's output
// volume at 0, then its first's), then both layers with its settings for the timed part for a
// second: each of these must be finite and above -60 dBFS RMS, or the run stops with a message.
//
// What each side plays:
// - ours: its default patch with both layers on the pulse-width oscillator (`layer1Waveform` and
//   `layer2Waveform` at 1), mixed half and half (`layerMix` 0.5), and every effect of the chain on
//   through its control ports: crusher, distortion, auto-pan, chorus, flanger, delay, reverb and
//   limiter, at the values of the whole-instrument benchmark. It loads the instrument's sound files
//   only when its resources folder holds them; with none (this build tree's bundle) it plays its
//   oscillators, and of those only the pulse-width one sounds: the other waves are sound files
//   too.
// - synthv1: its defaults (both synths on, every effect's wet level 0); and "synthv1+fx", a second
//   synthv1 instance with its chorus, flanger, phaser, delay and reverb at wet 0.5 and its
//   compressor on.
//
// Timing: the instances render one block each in turn (the first in turn rotating every block) on
// this thread, with flush-to-zero and denormals-are-zero set as hosts set them; each
// lilv_instance_run is timed by the thread's CPU clock. Per repetition and side: the median and
// 99th-percentile block times and the real-time factor (seconds of audio per second of the
// summed block times). CPU used meanwhile by other threads of the process (ours' timer and
// main-queue threads) is reported beside it, not added. The table after the run gives the medians
// over the repetitions, and for each figure the median of the repetitions' ours / synthv1.
//
// With --bends=N every block of the timed part (here and with --instances) carries N pitch-bend
// messages at the wheel's centre (MIDI channel 1; the sound stays as it was), all at frame 0, or
// with --spread at N distinct frames k·block/N: ours renders up to each event's frame, so the
// difference between the two runs' block times over N is the cost of one split of the block.
//
// With --idle every control stays at its default and no note is sent, as lv2bench runs a plug-in
// (which cannot run synthv1: it offers no worker), and synthv1+fx is left out.
//
// With --instances ours runs alone (measureInstances): one instance on one thread against two
// instances of the one process rendering at once on two threads, and free-wheeling off and on.
//
// With --ui ours runs alone (measureWithScreens): rendering with its screens closed against open
// on a UI thread of the harness's (off-screen).
//
// Options: --blocks=64,256,1024 --seconds=<audio seconds per repetition, 10> --repetitions=<5>
// --settle=<seconds, 5.5> --bends=<per block, 0> --spread --idle --instances --ui; KX_LV2_BUNDLE overrides our bundle's folder. QT_QPA_PLATFORM is
// set to "offscreen" unless given: synthv1 makes a Qt application object when instantiated.

#include <dlfcn.h>
#include <sys/resource.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/ui/ui.h>
#include <lv2/worker/worker.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef KX_LV2_BUNDLE_DIR
#error "KX_LV2_BUNDLE_DIR names the build tree's plug-in bundle"
#endif

namespace {

constexpr double kRate = 48000;
constexpr int kNotes = 16;
constexpr std::uint8_t kFirstKey = 48;
constexpr std::uint8_t kVelocity = 100;
/// -60 dBFS.
constexpr double kAudible = 1e-3;
constexpr const char* kOursUri = "http://kestrix.io/plugins/kestrix";
constexpr const char* kPeerUri = "http://synthv1.sourceforge.net/lv2";
constexpr const char* kPeerBundle = "/usr/lib/lv2/synthv1.lv2/";

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// The value at `fraction` (0…1) of a sorted copy of `values`.
double quantile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(std::lround(fraction * double(values.size() - 1)))];
}

/// urid:map and urid:unmap for every instance; plug-ins may map from threads of their own.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        const std::lock_guard lock(mutex_);
        const auto found = ids_.find(uri);
        if (found != ids_.end()) return found->second;
        uris_.emplace_back(uri);
        const auto id = LV2_URID(uris_.size());
        ids_.emplace(uri, id);
        return id;
    }
    const char* unmap(LV2_URID id) {
        const std::lock_guard lock(mutex_);
        return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature{
        this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }};
    LV2_URID_Unmap unmapFeature{
        this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->unmap(id); }};

private:
    std::mutex mutex_;
    std::map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_; // a deque: earlier strings stay where they are
};

UridMap& urids() {
    static UridMap map;
    return map;
}

/// A control input's value: `fraction` of the way from the port's minimum to its maximum.
struct Setting {
    std::string symbol;
    double fraction;
};

/// One side of the comparison: its plug-in and the controls of each stage.
struct SideSetup {
    std::string name;
    std::string bundle;
    const char* uri;
    /// Kept in every stage below.
    std::vector<Setting> base;
    std::vector<Setting> layer1Alone;
    std::vector<Setting> layer2Alone;
    std::vector<Setting> playing;
};

/// Our control ports' symbols: the tree's identifiers, which carry the instrument's prefix.
Setting ours(const char* identifier, double fraction) { return {std::string("zindle") + identifier, fraction}; }

/// Both layers on the pulse-width oscillator.
std::vector<Setting> oursBase() { return {ours("layer1Waveform", 1), ours("layer2Waveform", 1)}; }

/// Both layers half and half, every effect of our chain on, at the whole-instrument benchmark's
/// values.
std::vector<Setting> oursPlaying() {
    return {ours("layerMix", 0.5),         ours("crushEnable", 1),      ours("crushAmount", 0.3),
            ours("crushBitRate", 0.5),     ours("distortionEnable", 1), ours("distortionAmount", 0.5),
            ours("distortionMix", 0.5),    ours("autopanRate", 0.5),    ours("autopanDepth", 0.6),
            ours("chorusEnable", 1),       ours("flangerEnable", 1),    ours("delayEnable", 1),
            ours("delayTime", 0.5),        ours("verbEnable", 1),       ours("limiterAmount", 0.5)};
}

std::vector<SideSetup> sides() {
    const char* bundle = std::getenv("KX_LV2_BUNDLE");
    std::string oursBundle = bundle && *bundle ? bundle : KX_LV2_BUNDLE_DIR;
    if (oursBundle.back() != '/') oursBundle += '/';
    const std::vector<Setting> peer1 = {{"OUT2_VOLUME", 0}};
    const std::vector<Setting> peer2 = {{"OUT1_VOLUME", 0}};
    return {
        {"ours", oursBundle, kOursUri, oursBase(), {ours("layerMix", 0)}, {ours("layerMix", 1)}, oursPlaying()},
        {"synthv1", kPeerBundle, kPeerUri, {}, peer1, peer2, {}},
        {"synthv1+fx",
         kPeerBundle,
         kPeerUri,
         {},
         peer1,
         peer2,
         {{"CHO1_WET", 0.5},
          {"FLA1_WET", 0.5},
          {"PHA1_WET", 0.5},
          {"DEL1_WET", 0.5},
          {"REV1_WET", 0.5},
          {"DYN1_COMPRESS", 1}}},
    };
}

/// Owns the lilv world and the nodes the harness asks about.
class World {
public:
    World() : world_(lilv_world_new()) {
        if (!world_) throw std::runtime_error("lilv cannot make a world");
        audio = node(LV2_CORE__AudioPort);
        control = node(LV2_CORE__ControlPort);
        atom = node(LV2_ATOM__AtomPort);
        cv = node(LV2_CORE__CVPort);
        input = node(LV2_CORE__InputPort);
        output = node(LV2_CORE__OutputPort);
    }
    ~World() {
        for (LilvNode* n : nodes_) lilv_node_free(n);
        lilv_world_free(world_);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    /// Loads one bundle folder (with its trailing slash) and returns its plug-in `uri`.
    const LilvPlugin* plugin(const std::string& bundle, const char* uri) {
        if (!loaded_.count(bundle)) {
            LilvNode* bundleNode = lilv_new_file_uri(world_, nullptr, bundle.c_str());
            lilv_world_load_bundle(world_, bundleNode);
            lilv_node_free(bundleNode);
            loaded_[bundle] = true;
        }
        LilvNode* uriNode = lilv_new_uri(world_, uri);
        const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uriNode);
        lilv_node_free(uriNode);
        if (!found) throw std::runtime_error(std::string("no plug-in ") + uri + " in " + bundle);
        return found;
    }

    LilvWorld* get() const { return world_; }
    const LilvNode* audio = nullptr;
    const LilvNode* control = nullptr;
    const LilvNode* atom = nullptr;
    const LilvNode* cv = nullptr;
    const LilvNode* input = nullptr;
    const LilvNode* output = nullptr;

private:
    const LilvNode* node(const char* uri) {
        nodes_.push_back(lilv_new_uri(world_, uri));
        return nodes_.back();
    }
    LilvWorld* world_;
    std::vector<LilvNode*> nodes_;
    std::map<std::string, bool> loaded_;
};

/// One instance with every port connected, its worker and its input sequence.
class Instance {
public:
    Instance(World& world, const SideSetup& setup, std::uint32_t block) : setup_(setup), block_(block) {
        plugin_ = world.plugin(setup.bundle, setup.uri);
        midiEvent_ = urids().map(LV2_MIDI__MidiEvent);
        chunk_ = urids().map(LV2_ATOM__Chunk);
        sequenceType_ = urids().map(LV2_ATOM__Sequence);
        const LV2_URID intType = urids().map(LV2_ATOM__Int);
        const LV2_URID floatType = urids().map(LV2_ATOM__Float);
        blockLength_ = std::int32_t(block);
        rate_ = float(kRate);
        const auto blockOption = [&](const char* key) {
            return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, urids().map(key), sizeof(std::int32_t), intType,
                                      &blockLength_};
        };
        options_ = {
            blockOption(LV2_BUF_SIZE__nominalBlockLength),
            blockOption(LV2_BUF_SIZE__minBlockLength),
            blockOption(LV2_BUF_SIZE__maxBlockLength),
            {LV2_OPTIONS_INSTANCE, 0, urids().map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        schedule_ = {this, &Instance::scheduleWork};
        featureStore_ = {
            {LV2_URID__map, &urids().mapFeature},
            {LV2_URID__unmap, &urids().unmapFeature},
            {LV2_OPTIONS__options, options_.data()},
            {LV2_BUF_SIZE__boundedBlockLength, nullptr},
            {LV2_WORKER__schedule, &schedule_},
        };
        for (LV2_Feature& f : featureStore_) features_.push_back(&f);
        features_.push_back(nullptr);
        checkRequiredFeatures();

        instance_ = lilv_plugin_instantiate(plugin_, kRate, features_.data());
        if (!instance_) throw std::runtime_error(setup.name + ": the plug-in refused the instance at 48000 Hz");
        worker_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        connectPorts(world);
        lilv_instance_activate(instance_);
    }
    /// The plug-in's own handle (what instance-access gives a UI).
    LV2_Handle handle() const { return lilv_instance_get_handle(instance_); }
    ~Instance() {
        if (!instance_) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::string& name() const { return setup_.name; }

    /// Every control input at its default.
    void defaults() {
        for (ControlPort& c : controls_) c.value = c.defaultValue;
    }

    /// Every control input at its default, then the side's base and `settings` on top.
    void apply(const std::vector<Setting>& settings) {
        defaults();
        set(setup_.base);
        set(settings);
    }

    /// The next block starts the 16 notes; the blocks after it get empty sequences.
    void queueNotes() {
        setNotes(true);
        notesQueued_ = true;
    }

private:
    void set(const std::vector<Setting>& settings) {
        for (const Setting& s : settings) {
            ControlPort* port = control(s.symbol);
            if (!port) throw std::runtime_error(setup_.name + ": no control input \"" + s.symbol + "\"");
            port->value = float(double(port->minimum) + s.fraction * double(port->maximum - port->minimum));
        }
    }

public:

    /// The next block's input: the 16 note-ons, or nothing.
    void setNotes(bool notes) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(eventsIn_.data());
        seq->atom.type = sequenceType_;
        seq->body.unit = 0;
        seq->body.pad = 0;
        lv2_atom_sequence_clear(seq);
        if (!notes) return;
        struct {
            LV2_Atom_Event event;
            std::uint8_t midi[8];
        } note{};
        note.event.time.frames = 0;
        note.event.body.type = midiEvent_;
        note.event.body.size = 3;
        for (int k = 0; k < kNotes; ++k) {
            note.midi[0] = LV2_MIDI_MSG_NOTE_ON;
            note.midi[1] = std::uint8_t(kFirstKey + k);
            note.midi[2] = kVelocity;
            const auto capacity = std::uint32_t(eventsIn_.size() - sizeof(LV2_Atom));
            if (!lv2_atom_sequence_append_event(seq, capacity, &note.event))
                throw std::runtime_error("the note sequence does not fit its buffer");
        }
    }

    /// Every following block's input: `count` pitch-bend messages at the wheel's centre, at frame
    /// 0 or (`spread`) at frames k·block/count.
    void setBends(int count, bool spread) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(eventsIn_.data());
        lv2_atom_sequence_clear(seq);
        struct {
            LV2_Atom_Event event;
            std::uint8_t midi[8];
        } bend{};
        bend.event.body.type = midiEvent_;
        bend.event.body.size = 3;
        bend.midi[0] = LV2_MIDI_MSG_BENDER;
        bend.midi[1] = 0x00;
        bend.midi[2] = 0x40;
        for (int k = 0; k < count; ++k) {
            bend.event.time.frames = spread ? std::int64_t(k) * block_ / count : 0;
            const auto capacity = std::uint32_t(eventsIn_.size() - sizeof(LV2_Atom));
            if (!lv2_atom_sequence_append_event(seq, capacity, &bend.event))
                throw std::runtime_error("the bends do not fit their buffer");
        }
    }

    /// The atom outputs' capacity given again; before each run.
    void prepareRun() {
        for (auto& buffer : atomOutputs_) {
            auto* a = reinterpret_cast<LV2_Atom*>(buffer.data());
            a->type = chunk_;
            a->size = std::uint32_t(buffer.size() - sizeof(LV2_Atom));
        }
    }

    void run() { lilv_instance_run(instance_, block_); }

    /// The empty input after the first block, and the work scheduled during the run: off the
    /// timed part.
    void afterRun() {
        if (notesQueued_) {
            setNotes(false);
            notesQueued_ = false;
        }
        serviceWorker();
    }

    /// One block with all the chores, returning the block's sum of squares over both outputs
    /// (NaN when a sample is not finite).
    double renderBlock() {
        prepareRun();
        run();
        afterRun();
        double sum = 0;
        for (const auto& out : audioOutputs_) {
            for (std::uint32_t i = 0; i < block_; ++i) {
                const float x = out[i];
                if (!std::isfinite(x)) return NAN;
                sum += double(x) * double(x);
            }
        }
        return sum;
    }

    /// Renders `seconds` of audio and returns the RMS of its second half over both outputs (NaN
    /// when a sample is not finite).
    double play(double seconds) {
        const auto blocks = std::max<std::size_t>(2, std::size_t(seconds * kRate / double(block_)));
        double sum = 0;
        std::size_t frames = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const double s = renderBlock();
            if (!std::isfinite(s)) return NAN;
            if (b >= blocks / 2) {
                sum += s;
                frames += block_;
            }
        }
        return std::sqrt(sum / double(frames * audioOutputs_.size()));
    }

    /// Whether the last block's outputs are finite.
    bool lastBlockFinite() const {
        for (const auto& out : audioOutputs_)
            for (std::uint32_t i = 0; i < block_; ++i)
                if (!std::isfinite(out[i])) return false;
        return true;
    }

    std::uint64_t workItems() const { return workItems_; }

private:
    struct ControlPort {
        std::string symbol;
        float minimum = 0;
        float maximum = 1;
        float defaultValue = 0;
        float value = 0;
    };

    ControlPort* control(const std::string& symbol) {
        for (ControlPort& c : controls_)
            if (c.symbol == symbol) return &c;
        return nullptr;
    }

    void checkRequiredFeatures() {
        LilvNodes* required = lilv_plugin_get_required_features(plugin_);
        std::string missing;
        LILV_FOREACH (nodes, i, required) {
            const char* uri = lilv_node_as_uri(lilv_nodes_get(required, i));
            bool offered = false;
            for (const LV2_Feature& f : featureStore_) offered = offered || std::strcmp(f.URI, uri) == 0;
            if (!offered) missing += std::string(" ") + uri;
        }
        lilv_nodes_free(required);
        if (!missing.empty()) throw std::runtime_error(setup_.name + ": required features not offered:" + missing);
    }

    void connectPorts(World& world) {
        const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
        std::vector<float> minimum(count), maximum(count), defaults(count);
        lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
        controls_.reserve(count);
        // Sizes fixed before any pointer is taken.
        std::uint32_t audioOut = 0, atomOut = 0, scratch = 0, silent = 0;
        for (std::uint32_t p = 0; p < count; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
            const bool in = lilv_port_is_a(plugin_, port, world.input);
            if (lilv_port_is_a(plugin_, port, world.audio) || lilv_port_is_a(plugin_, port, world.cv)) {
                (in ? silent : audioOut) += 1;
            } else if (lilv_port_is_a(plugin_, port, world.atom)) {
                atomOut += in ? 0 : 1;
            } else if (lilv_port_is_a(plugin_, port, world.control) && !in) {
                scratch += 1;
            }
        }
        audioOutputs_.assign(audioOut, std::vector<float>(block_));
        silentInputs_.assign(silent, std::vector<float>(block_, 0.0f));
        atomOutputs_.assign(atomOut, std::vector<std::uint8_t>(65536));
        scratch_.assign(scratch, 0.0f);
        eventsIn_.assign(65536, 0);
        setNotes(false);

        audioOut = atomOut = scratch = silent = 0;
        for (std::uint32_t p = 0; p < count; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
            const bool in = lilv_port_is_a(plugin_, port, world.input);
            const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
            void* buffer = nullptr;
            if (lilv_port_is_a(plugin_, port, world.audio) || lilv_port_is_a(plugin_, port, world.cv)) {
                buffer = in ? silentInputs_[silent++].data() : audioOutputs_[audioOut++].data();
            } else if (lilv_port_is_a(plugin_, port, world.atom)) {
                buffer = in ? static_cast<void*>(eventsIn_.data()) : atomOutputs_[atomOut++].data();
            } else if (lilv_port_is_a(plugin_, port, world.control)) {
                if (in) {
                    const float lo = std::isfinite(minimum[p]) ? minimum[p] : 0.0f;
                    const float hi = std::isfinite(maximum[p]) ? maximum[p] : 1.0f;
                    const float d = std::isfinite(defaults[p]) ? defaults[p] : lo;
                    controls_.push_back({symbol, lo, hi, d, d});
                    buffer = &controls_.back().value;
                } else {
                    buffer = &scratch_[scratch++];
                }
            } else {
                throw std::runtime_error(setup_.name + ": port \"" + symbol + "\" is of a type the harness lacks");
            }
            lilv_instance_connect_port(instance_, p, buffer);
        }
        if (audioOutputs_.size() != 2) throw std::runtime_error(setup_.name + ": not two audio outputs");
    }

    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
        auto* self = static_cast<Instance*>(handle);
        return self->requests_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
        auto* self = static_cast<Instance*>(handle);
        return self->responses_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    /// Runs the work scheduled during the last run, then hands its responses back, as a host's
    /// worker thread and audio thread would between two blocks.
    void serviceWorker() {
        if (!worker_) return;
        LV2_Handle handle = lilv_instance_get_handle(instance_);
        requests_.drain([&](std::uint32_t size, const void* data) {
            ++workItems_;
            if (worker_->work) worker_->work(handle, &Instance::respond, this, size, data);
        });
        responses_.drain([&](std::uint32_t size, const void* data) {
            if (worker_->work_response) worker_->work_response(handle, size, data);
        });
        if (worker_->end_run) worker_->end_run(handle);
    }

    /// Preallocated messages of the worker, size-prefixed.
    class Messages {
    public:
        bool push(std::uint32_t size, const void* data) {
            if (bytes_.size() - used_ < sizeof size + size) return false;
            std::memcpy(bytes_.data() + used_, &size, sizeof size);
            std::memcpy(bytes_.data() + used_ + sizeof size, data, size);
            used_ += sizeof size + size;
            return true;
        }
        template <class F>
        void drain(F&& f) {
            std::size_t at = 0;
            while (at < used_) {
                std::uint32_t size = 0;
                std::memcpy(&size, bytes_.data() + at, sizeof size);
                // A copy: a handler may push onto this same queue.
                message_.assign(bytes_.begin() + std::ptrdiff_t(at + sizeof size),
                                bytes_.begin() + std::ptrdiff_t(at + sizeof size + size));
                at += sizeof size + size;
                f(size, message_.data());
            }
            used_ = 0;
        }

    private:
        std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(1 << 16);
        std::vector<std::uint8_t> message_;
        std::size_t used_ = 0;
    };

    const SideSetup& setup_;
    std::uint32_t block_;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    LV2_URID midiEvent_ = 0, chunk_ = 0, sequenceType_ = 0;
    std::int32_t blockLength_ = 0;
    float rate_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Worker_Schedule schedule_{};
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> features_;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::vector<ControlPort> controls_;
    std::vector<std::vector<float>> audioOutputs_, silentInputs_;
    std::vector<std::vector<std::uint8_t>> atomOutputs_;
    std::vector<float> scratch_;
    std::vector<std::uint8_t> eventsIn_;
    Messages requests_, responses_;
    std::uint64_t workItems_ = 0;
    bool notesQueued_ = false;
};

struct Figures {
    double rtf = 0;
    double medianUs = 0;
    double p99Us = 0;
};

struct Options {
    std::vector<std::uint32_t> blocks{64, 256, 1024};
    double seconds = 10;
    int repetitions = 5;
    double settle = 5.5;
    /// Every control at its default and no notes, as lv2bench runs a plug-in.
    bool idle = false;
    /// Ours alone: two instances on two threads against one, and free-wheeling export speed.
    bool instances = false;
    /// Ours alone: rendering with its screens closed against open (measureWithScreens).
    bool ui = false;
    /// Pitch-bend messages in every timed block, at frame 0 or spread over the block.
    int bends = 0;
    bool spread = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* key) -> const char* {
            const std::size_t n = std::strlen(key);
            return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = value("--blocks=")) {
            o.blocks.clear();
            for (const char* p = v; *p;) {
                char* end = nullptr;
                const long b = std::strtol(p, &end, 10);
                if (end == p || b < 1 || b > 8192) throw std::runtime_error("--blocks: sizes from 1 to 8192");
                o.blocks.push_back(std::uint32_t(b));
                p = *end == ',' ? end + 1 : end;
                if (*end && *end != ',') throw std::runtime_error("--blocks: a comma-separated list");
            }
        } else if (const char* s = value("--seconds=")) {
            o.seconds = std::atof(s);
        } else if (const char* r = value("--repetitions=")) {
            o.repetitions = std::atoi(r);
        } else if (const char* t = value("--settle=")) {
            o.settle = std::atof(t);
        } else if (const char* n = value("--bends=")) {
            o.bends = std::atoi(n);
        } else if (a == "--spread") {
            o.spread = true;
        } else if (a == "--idle") {
            o.idle = true;
        } else if (a == "--instances") {
            o.instances = true;
        } else if (a == "--ui") {
            o.ui = true;
        } else {
            throw std::runtime_error("unknown argument " + a +
                                     " (--blocks=64,256,1024 --seconds=10 --repetitions=5 --settle=5.5 --bends=0 --spread"
                                     " --idle --instances --ui)");
        }
    }
    if (o.blocks.empty() || !(o.seconds > 0) || o.repetitions < 1 || !(o.settle >= 0) || o.bends < 0 ||
        o.bends > 2048)
        throw std::runtime_error("--seconds and --repetitions above 0, --settle at least 0, --bends from 0 to 2048, a "
                                 "block size");
    return o;
}

/// Each side's figures of every repetition, [side][repetition].
using Repetitions = std::vector<std::vector<Figures>>;

/// The median over the repetitions of `of` (a figure, or a ratio of two sides' figures of the
/// same repetition).
template <class Of>
double medianOver(const Repetitions& reps, Of&& of) {
    std::vector<double> values;
    for (std::size_t r = 0; r < reps[0].size(); ++r) values.push_back(of(r));
    return quantile(values, 0.5);
}

/// One block size: fresh instances, the checks, then the timed repetitions.
Repetitions measure(World& world, const std::vector<SideSetup>& setups, std::uint32_t block, const Options& o) {
    std::vector<std::unique_ptr<Instance>> instances;
    for (const SideSetup& setup : setups) instances.push_back(std::make_unique<Instance>(world, setup, block));
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));

    for (std::size_t s = 0; s < setups.size() && o.idle; ++s) {
        Instance& in = *instances[s];
        in.defaults();
        const double level = in.play(1.0);
        std::printf("%-11s block %4u: idle, RMS %.4f\n", in.name().c_str(), block, level);
        if (!std::isfinite(level)) throw std::runtime_error(in.name() + ": not finite before the timed part");
    }
    for (std::size_t s = 0; s < setups.size() && !o.idle; ++s) {
        Instance& in = *instances[s];
        in.apply(setups[s].layer1Alone);
        in.queueNotes();
        const double layer1 = in.play(0.5);
        in.apply(setups[s].layer2Alone);
        const double layer2 = in.play(0.5);
        in.apply(setups[s].playing);
        const double both = in.play(1.0);
        std::printf("%-11s block %4u: RMS layer 1 alone %.4f, layer 2 alone %.4f, playing %.4f\n", in.name().c_str(),
                    block, layer1, layer2, both);
        if (!(layer1 > kAudible) || !(layer2 > kAudible) || !(both > kAudible))
            throw std::runtime_error(in.name() + ": silent or not finite before the timed part");
    }

    if (o.bends > 0)
        for (auto& in : instances) in->setBends(o.bends, o.spread);
    const auto blocks = std::max<std::size_t>(100, std::size_t(o.seconds * kRate / double(block)));
    const std::size_t n = instances.size();
    std::vector<std::vector<Figures>> perRep(n);
    std::vector<std::vector<double>> times(n, std::vector<double>(blocks));
    for (int rep = 0; rep < o.repetitions; ++rep) {
        const double process0 = processSeconds();
        const double thread0 = threadSeconds();
        for (std::size_t b = 0; b < blocks; ++b) {
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t s = (b + k) % n;
                Instance& in = *instances[s];
                in.prepareRun();
                const double t0 = threadSeconds();
                in.run();
                times[s][b] = threadSeconds() - t0;
            }
            for (auto& in : instances) in->afterRun();
        }
        const double others = std::max(0.0, (processSeconds() - process0) - (threadSeconds() - thread0));
        std::printf("block %4u rep %d:", block, rep + 1);
        for (std::size_t s = 0; s < n; ++s) {
            if (!instances[s]->lastBlockFinite())
                throw std::runtime_error(instances[s]->name() + ": a sample is not finite after the timed part");
            double total = 0;
            for (const double t : times[s]) total += t;
            const Figures f{double(blocks) * block / kRate / total, quantile(times[s], 0.5) * 1e6,
                            quantile(times[s], 0.99) * 1e6};
            perRep[s].push_back(f);
            std::printf("  %s RTF %.1f median %.2f us p99 %.2f us;", instances[s]->name().c_str(), f.rtf, f.medianUs,
                        f.p99Us);
        }
        std::printf("  other threads %.1f ms over %.2f s of audio per side\n", others * 1e3,
                    double(blocks) * block / kRate);
    }
    for (const auto& in : instances)
        if (in->workItems() > 0) std::printf("%s: %llu worker requests\n", in->name().c_str(),
                                             static_cast<unsigned long long>(in->workItems()));

    return perRep;
}

/// Renders `blocks` blocks of `in`; the thread's CPU seconds.
double renderTimed(Instance& in, std::size_t blocks) {
    const double t0 = threadSeconds();
    for (std::size_t b = 0; b < blocks; ++b) {
        in.prepareRun();
        in.run();
        in.afterRun();
    }
    return threadSeconds() - t0;
}

/// The calling thread's voluntary context switches so far (it waited on something).
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Ours alone, per block size: one instance rendering on one thread, then two instances (one
/// process, each its own engine) rendering at once on two threads, the same blocks each; then
/// one instance with free_wheeling off and on (a host's export). Real-time factor: audio seconds
/// per CPU second of the rendering thread; the pair's throughput: both instances' audio per wall
/// second.
void measureInstances(World& world, const Options& o) {
    const SideSetup setup = sides()[0];
    std::vector<Setting> freeWheeling = setup.playing;
    freeWheeling.push_back({"free_wheeling", 1});
    for (const std::uint32_t block : o.blocks) {
        Instance a(world, setup, block), b(world, setup, block);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
        for (Instance* in : {&a, &b}) {
            in->apply(setup.playing);
            in->queueNotes();
            const double level = in->play(1.0);
            if (!(level > kAudible)) throw std::runtime_error("ours: silent or not finite before the timed part");
            if (o.bends > 0) in->setBends(o.bends, o.spread);
        }
        const auto blocks = std::max<std::size_t>(100, std::size_t(o.seconds * kRate / double(block)));
        const double audio = double(blocks) * block / kRate;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            double w0 = wallSeconds();
            const double one = renderTimed(a, blocks);
            const double oneWall = wallSeconds() - w0;
            double cpuA = 0, cpuB = 0;
            long waitsA = 0, waitsB = 0;
            w0 = wallSeconds();
            std::thread other([&] {
                const long before = voluntarySwitches();
                cpuB = renderTimed(b, blocks);
                waitsB = voluntarySwitches() - before;
            });
            const long before = voluntarySwitches();
            cpuA = renderTimed(a, blocks);
            waitsA = voluntarySwitches() - before;
            other.join();
            const double twoWall = wallSeconds() - w0;
            a.apply(setup.playing);
            const double realTime = renderTimed(a, blocks);
            a.apply(freeWheeling);
            const double exporting = renderTimed(a, blocks);
            a.apply(setup.playing);
            if (!a.lastBlockFinite() || !b.lastBlockFinite()) throw std::runtime_error("ours: a sample is not finite");
            std::printf("block %4u rep %d: one instance RTF %.1f (%.1f audio s per wall s); two on two threads RTF "
                        "%.1f and %.1f, together %.1f audio s per wall s (scaling %.2f); free-wheeling off RTF %.1f, "
                        "on RTF %.1f (on/off %.3f); the pair's threads waited %ld and %ld times\n",
                        block, rep + 1, audio / one, audio / oneWall, audio / cpuA, audio / cpuB, 2 * audio / twoWall,
                        (2 * audio / twoWall) / (audio / oneWall), audio / realTime, audio / exporting,
                        realTime / exporting, waitsA, waitsB);
        }
    }
}

/// The host's UI thread for ours' screens: opens the UI through the module's lv2ui_descriptor
/// (instance-access, ui:idleInterface, urid:map), shows it (ui:showInterface, off-screen) and calls
/// idle 30 times a second until it is closed. One thread for the whole run: the Qt application the
/// UI makes lives on it.
class ScreensThread {
public:
    explicit ScreensThread(const std::string& bundle) {
        // The screens' module, which finds the sound module lilv loaded for the instance.
        void* module = dlopen((bundle + "kestrix_ui.so").c_str(), RTLD_NOW);
        const auto entry = module ? reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(
                                        dlsym(module, "lv2ui_descriptor"))
                                  : nullptr;
        descriptor_ = entry ? entry(0) : nullptr;
        if (!descriptor_) throw std::runtime_error("ours: the module has no UI descriptor");
        thread_ = std::thread([this] { loop(); });
    }
    ~ScreensThread() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    /// Opens (a handle) or closes (null) the UI and waits until it is done; the CPU the thread
    /// used from here on counts from now.
    void set(LV2_Handle instance) {
        std::unique_lock lock(mutex_);
        wanted_ = instance;
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
        if (!failure_.empty()) throw std::runtime_error(failure_);
    }
    /// The thread's CPU seconds so far.
    double cpuSeconds() const { return cpu_.load(); }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        LV2UI_Handle ui = nullptr;
        LV2_Handle shownFor = nullptr;
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
        const auto* show = static_cast<const LV2UI_Show_Interface*>(descriptor_->extension_data(LV2_UI__showInterface));
        for (;;) {
            if (wanted_ != shownFor) {
                if (ui) descriptor_->cleanup(ui);
                ui = nullptr;
                if (wanted_) {
                    LV2_Feature access{"http://lv2plug.in/ns/ext/instance-access", wanted_};
                    LV2_Feature map{LV2_URID__map, &urids().mapFeature};
                    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
                    const LV2_Feature* features[] = {&access, &map, &idleFeature, nullptr};
                    LV2UI_Widget widget = nullptr;
                    ui = descriptor_->instantiate(descriptor_, kOursUri, "", [](LV2UI_Controller, std::uint32_t,
                                                                                 std::uint32_t, std::uint32_t,
                                                                                 const void*) {},
                                                  nullptr, &widget, features);
                    if (!ui) failure_ = "ours: the UI refused to open";
                    if (ui) show->show(ui);
                }
                shownFor = wanted_;
                done_ = true;
                changed_.notify_all();
            }
            if (quit_) break;
            lock.unlock();
            if (ui) idle->idle(ui);
            cpu_.store(threadSeconds());
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(33), [&] { return quit_ || wanted_ != shownFor; });
        }
        if (ui) descriptor_->cleanup(ui);
    }

    const LV2UI_Descriptor* descriptor_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    LV2_Handle wanted_ = nullptr;
    bool done_ = false;
    bool quit_ = false;
    std::string failure_;
    std::atomic<double> cpu_{0};
};

/// Ours alone, per block size: one instance rendering with its screens closed, then open (their
/// thread calling idle 30 times a second, as a host's UI thread does), the same blocks each. The
/// real-time factor counts the rendering thread's CPU; the screens' thread's CPU per second of
/// audio is printed beside it.
void measureWithScreens(World& world, const Options& o) {
    const SideSetup setup = sides()[0];
    ScreensThread screens(setup.bundle);
    for (const std::uint32_t block : o.blocks) {
        Instance a(world, setup, block);
        std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
        // The screens opened and closed once first: what their first showing does to the instance
        // is over before the settings and notes of the timed part are given.
        screens.set(a.handle());
        screens.set(nullptr);
        a.apply(setup.playing);
        a.queueNotes();
        if (!(a.play(1.0) > kAudible)) throw std::runtime_error("ours: silent or not finite before the timed part");
        const auto blocks = std::max<std::size_t>(100, std::size_t(o.seconds * kRate / double(block)));
        const double audio = double(blocks) * block / kRate;
        std::vector<double> closedRTF, openRTF, ratio;
        for (int rep = 0; rep < o.repetitions; ++rep) {
            const double closed = renderTimed(a, blocks);
            screens.set(a.handle());
            const double uiBefore = screens.cpuSeconds();
            const double open = renderTimed(a, blocks);
            const double uiCPU = screens.cpuSeconds() - uiBefore;
            screens.set(nullptr);
            if (!a.lastBlockFinite()) throw std::runtime_error("ours: a sample is not finite");
            closedRTF.push_back(audio / closed);
            openRTF.push_back(audio / open);
            ratio.push_back(closed / open);
            std::printf("block %4u rep %d: screens closed RTF %.1f, open RTF %.1f (open/closed %.3f); the screens' "
                        "thread used %.1f ms of CPU per second of audio\n",
                        block, rep + 1, audio / closed, audio / open, closed / open, 1000 * uiCPU / audio);
        }
        std::printf("block %4u: medians: closed RTF %.1f, open RTF %.1f, open/closed %.3f\n", block,
                    quantile(closedRTF, 0.5), quantile(openRTF, 0.5), quantile(ratio, 0.5));
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        // synthv1's plug-in makes a Qt application object when it is instantiated; without a
        // display it needs Qt's off-screen platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
#if defined(__SSE__)
        _mm_setcsr(_mm_getcsr() | 0x8040); // flush-to-zero and denormals-are-zero
#endif
        World world;
        if (options.instances) {
            measureInstances(world, options);
            return 0;
        }
        if (options.ui) {
            measureWithScreens(world, options);
            return 0;
        }
        std::vector<SideSetup> setups = sides();
        if (options.idle) setups.resize(2); // synthv1+fx idles as synthv1 does
        std::map<std::uint32_t, Repetitions> results;
        for (const std::uint32_t block : options.blocks) results[block] = measure(world, setups, block, options);

        if (options.bends > 0)
            std::printf("\n%d pitch-bend messages a block, %s\n", options.bends,
                        options.spread ? "spread over the block" : "all at frame 0");
        std::printf("\n48 kHz, %s; medians of %d repetitions of %.1f s of audio; each ratio is the median "
                    "of the repetitions' own ratios. Time ratios above 1: ours is slower; real-time factor ratios "
                    "above 1: ours is faster.\n",
                    options.idle ? "idle (defaults, no notes)" : "16 held notes", options.repetitions, options.seconds);
        std::printf("%-6s %-11s %9s %9s %8s %12s %12s %8s %12s %12s %8s\n", "block", "peer", "ours RTF", "peer RTF",
                    "ours/pr", "ours med us", "peer med us", "ours/pr", "ours p99 us", "peer p99 us", "ours/pr");
        for (const auto& [block, reps] : results) {
            const auto figure = [&](std::size_t side, double Figures::*field) {
                return medianOver(reps, [&](std::size_t r) { return reps[side][r].*field; });
            };
            const auto ratio = [&](std::size_t side, double Figures::*field) {
                return medianOver(reps, [&](std::size_t r) { return reps[0][r].*field / reps[side][r].*field; });
            };
            for (std::size_t s = 1; s < reps.size(); ++s) {
                std::printf("%-6u %-11s %9.1f %9.1f %8.3f %12.2f %12.2f %8.3f %12.2f %12.2f %8.3f\n", block,
                            setups[s].name.c_str(), figure(0, &Figures::rtf), figure(s, &Figures::rtf),
                            ratio(s, &Figures::rtf), figure(0, &Figures::medianUs), figure(s, &Figures::medianUs),
                            ratio(s, &Figures::medianUs), figure(0, &Figures::p99Us), figure(s, &Figures::p99Us),
                            ratio(s, &Figures::p99Us));
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_lv2_plugin: %s\n", e.what());
        return 1;
    }
}
