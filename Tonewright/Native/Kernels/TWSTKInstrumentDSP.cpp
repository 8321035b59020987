#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include <stk/Clarinet.h>
#include <stk/Flute.h>
#include <stk/Rhodey.h>
#include <stk/Shakers.h>
#include <stk/Stk.h>
#include <stk/TubeBell.h>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Base/TWIntegerConversion.hpp"
#include "Tonewright/Native/Base/TWParameterRamp.hpp"
#include "Tonewright/Native/Base/TWRampDuration.hpp"
#include "Tonewright/Native/Kernels/TWRawWaves.hpp"

namespace {

/// Rates outside this range make no instrument: STK sizes its delay lines from the rate.
constexpr double stkLowestRate = 1000;
constexpr double stkHighestRate = 768000;

bool stkRateUsable(double rate) { return rate >= stkLowestRate && rate <= stkHighestRate; }

/// The pending-note flag: raised by trigger on any thread (or by a MIDI event between two
/// segments of a buffer) and taken by the render thread at the first frame of the next process
/// call, so a trigger starts one note, at the frame where rendering meets it. A stopped kernel
/// takes and drops it.
struct STKNoteTrigger {
    std::atomic<float> flag{0};

    bool take() {
        float raised = 1;
        return flag.compare_exchange_strong(raised, 0, std::memory_order_relaxed);
    }
};

/// Runs `make` under the STK lock, catching STK's errors (a raw wave table it cannot read).
template <typename Make>
bool stkMake(const char* kernel, Make&& make) {
    try {
        make();
        return true;
    } catch (const stk::StkError& error) {
        TWLog(kernel, "could not make its STK instrument:", error.what());
    } catch (const std::exception& error) {
        TWLog(kernel, "could not make its STK instrument:", error.what());
    }
    return false;
}

/// stk::Shakers(0) whose per-model tables have room for every model from the start: a note start
/// picks the model from the note and STK resizes the tables to that model's resonances, which
/// would allocate on the render thread. Make under lockSTKGlobals.
class STKShakersWithRoom final : public stk::Shakers {
public:
    STKShakersWithRoom() : stk::Shakers(0) {
        const std::size_t room = mostResonances();
        filters_.reserve(room);
        baseFrequencies_.reserve(room);
        baseRadii_.reserve(room);
        doVaryFrequency_.reserve(room);
        tempFrequencies_.reserve(room);
    }

private:
    /// The largest table any model asks for (noteOn picks among note number % 32).
    static std::size_t mostResonances() {
        struct Probe : stk::Shakers {
            std::size_t most() {
                std::size_t largest = 0;
                for (int type = 0; type < 32; ++type) {
                    setType(type);
                    largest = std::max({largest, filters_.size(), baseFrequencies_.size(), baseRadii_.size(),
                                        doVaryFrequency_.size(), tempFrequencies_.size()});
                }
                return largest;
            }
        };
        static const std::size_t most = Probe().most();
        return most;
    }
};

/// Writes a sample to frame `frame` of every output buffer.
void stkWriteFrame(platform::AudioBufferList* outputs, std::uint32_t frame, float sample) {
    for (std::uint32_t c = 0; c < outputs->numberBuffers; ++c) outputs->channel(c)[frame] = sample;
}

} // namespace

// ---- TWSTKNoteDSP ----

struct TWSTKNoteDSP::Data {
    Instrument kind;
    STKNoteTrigger noteTrigger;
    std::unique_ptr<stk::Instrmnt> instrument;
    TWLinearParameterRamp frequencyRamp;
    TWLinearParameterRamp amplitudeRamp;
    /// The highest note frequency the instrument takes without its delay lines going out of
    /// range, and the lowest (the lowest frequency it was made for, or just above 0).
    double lowestFrequency = 0;
    double highestFrequency = 0;

    explicit Data(Instrument instrumentKind) : kind(instrumentKind) {
        const bool wind = kind == Instrument::clarinet || kind == Instrument::flute;
        frequencyRamp.setImmediate(wind ? 440.0F : 110.0F);
        amplitudeRamp.setImmediate(wind ? 1.0F : 0.5F);
    }

    const char* name() const {
        switch (kind) {
        case Instrument::clarinet: return "TWClarinetDSP";
        case Instrument::flute: return "TWFluteDSP";
        case Instrument::rhodesPiano: return "TWRhodesPianoDSP";
        case Instrument::tubularBells: return "TWTubularBellsDSP";
        }
        return "TWSTKNoteDSP";
    }

    bool readsRawWaves() const { return kind == Instrument::rhodesPiano || kind == Instrument::tubularBells; }

    /// noteOn with the ramps' values. STK warns (building a message: allocation and a write to
    /// standard error) and may produce NaN for values outside what an instrument takes, so a
    /// frequency or amplitude that is not a positive number starts no note, a frequency is kept
    /// within the instrument's range and an amplitude at most 1.
    void noteOn() {
        const double frequency = frequencyRamp.value.load(std::memory_order_relaxed);
        const double amplitude = amplitudeRamp.value.load(std::memory_order_relaxed);
        if (!(frequency > 0) || !(amplitude > 0)) return;
        instrument->noteOn(std::clamp(frequency, lowestFrequency, highestFrequency), std::min(amplitude, 1.0));
    }
};

TWSTKNoteDSP::TWSTKNoteDSP(Instrument instrument) : data(std::make_unique<Data>(instrument)) {}

TWSTKNoteDSP::~TWSTKNoteDSP() { deinit(); }

void TWSTKNoteDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    TWLinearParameterRamp* ramp = nullptr;
    switch (address) {
    case TWSTKNoteParameterFrequency: ramp = &data->frequencyRamp; break;
    case TWSTKNoteParameterAmplitude: ramp = &data->amplitudeRamp; break;
    case TWSTKNoteParameterRampDuration:
        if (const auto samples = tw::rampDurationSamples(sampleRate, value)) {
            data->frequencyRamp.duration.store(*samples, std::memory_order_relaxed);
            data->amplitudeRamp.duration.store(*samples, std::memory_order_relaxed);
        }
        return;
    default: return;
    }
    if (immediate) ramp->setImmediate(value);
    else ramp->target.store(value, std::memory_order_relaxed);
}

float TWSTKNoteDSP::getParameter(std::uint64_t address) {
    switch (address) {
    case TWSTKNoteParameterFrequency: return data->frequencyRamp.activeTarget.load(std::memory_order_relaxed);
    case TWSTKNoteParameterAmplitude: return data->amplitudeRamp.activeTarget.load(std::memory_order_relaxed);
    case TWSTKNoteParameterRampDuration:
        return tw::rampDurationSeconds(data->frequencyRamp.duration.load(std::memory_order_relaxed), sampleRate);
    default: return 0;
    }
}

void TWSTKNoteDSP::trigger() { data->noteTrigger.flag.store(1, std::memory_order_relaxed); }

void TWSTKNoteDSP::triggerFrequencyAmplitude(float frequency, float amplitude) {
    data->frequencyRamp.setImmediate(frequency);
    data->amplitudeRamp.setImmediate(amplitude);
    trigger();
}

float TWSTKNoteDSP::triggerFlag() const { return data->noteTrigger.flag.load(std::memory_order_relaxed); }

bool TWSTKNoteDSP::hasInstrument() const { return data->instrument != nullptr; }

void TWSTKNoteDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    Data& d = *data;
    const std::optional<std::filesystem::path> folder =
        d.readsRawWaves() ? tw::prepareRawWaveFolder({"sinewave.raw", "fwavblnk.raw"}) : std::nullopt;
    const auto lock = tw::lockSTKGlobals();
    d.instrument.reset();
    if (!stkRateUsable(rate)) {
        TWLog(d.name(), "cannot play at sample rate", rate);
        return;
    }
    if (d.readsRawWaves() && !folder) return;
    if (folder) stk::Stk::setRawwavePath(folder->string());
    tw::setSTKSampleRate(rate);
    stkMake(d.name(), [&] {
        switch (d.kind) {
        case Instrument::clarinet: d.instrument = std::make_unique<stk::Clarinet>(100); break;
        case Instrument::flute: d.instrument = std::make_unique<stk::Flute>(100); break;
        case Instrument::rhodesPiano: d.instrument = std::make_unique<stk::Rhodey>(); break;
        case Instrument::tubularBells: d.instrument = std::make_unique<stk::TubeBell>(); break;
        }
    });
    // The wind instruments' delay lines hold the period of their lowest frequency (100 Hz) and
    // go below zero length above a quarter of the rate; the FM instruments take any positive
    // frequency up to half the rate.
    const bool wind = d.kind == Instrument::clarinet || d.kind == Instrument::flute;
    // The flute's delay lines run short of its lowest note above about 190 kHz: there its lowest
    // note rises with the rate (found by probing STK).
    d.lowestFrequency = wind ? 100.0 : 1e-3;
    if (d.kind == Instrument::flute) d.lowestFrequency = std::max(100.0, rate / 2600);
    d.highestFrequency = wind ? rate / 4 : rate / 2;
}

void TWSTKNoteDSP::deinit() {
    if (data->instrument == nullptr) return;
    const auto lock = tw::lockSTKGlobals();
    data->instrument.reset();
}

void TWSTKNoteDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (frameCount == 0) return;
    Data& d = *data;
    platform::AudioBufferList* const outputs = outBufferList;
    const bool playing = started.load(std::memory_order_relaxed) && d.instrument != nullptr;
    const bool noteStarts = d.noteTrigger.take() && playing;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        // The ramps step every 8 frames of the sample time, and to the very frame of a note start,
        // so a note takes the same values whatever the buffer size.
        const std::int64_t time = now + i;
        if (time % 8 == 0 || (i == 0 && noteStarts)) {
            d.frequencyRamp.advanceTo(time);
            d.amplitudeRamp.advanceTo(time);
        }
        float sample = 0;
        if (playing) {
            if (i == 0 && noteStarts) d.noteOn();
            sample = static_cast<float>(d.instrument->tick(0));
            if (!std::isfinite(sample)) sample = 0;
        }
        if (outputs != nullptr) stkWriteFrame(outputs, bufferOffset + i, sample);
    }
}

TWDSPBase* createClarinetDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWClarinetDSP>(channelCount, sampleRate);
}
TWDSPBase* createFluteDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWFluteDSP>(channelCount, sampleRate);
}
TWDSPBase* createRhodesPianoDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWRhodesPianoDSP>(channelCount, sampleRate);
}
TWDSPBase* createTubularBellsDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWTubularBellsDSP>(channelCount, sampleRate);
}

// ---- TWShakerDSP ----

struct TWShakerDSP::Data {
    STKNoteTrigger noteTrigger;
    std::atomic<std::int32_t> type{0};
    std::atomic<float> amplitude{0.5F};
    std::unique_ptr<stk::Shakers> shakers;
};

TWShakerDSP::TWShakerDSP() : data(std::make_unique<Data>()) {}

TWShakerDSP::~TWShakerDSP() { deinit(); }

void TWShakerDSP::setParameter(std::uint64_t address, float value, bool /*immediate*/) {
    if (std::isnan(value)) return;
    if (address == TWShakerParameterType) {
        data->type.store(tw::truncateToInt32Or(std::clamp(value, 0.0F, 127.0F), 0), std::memory_order_relaxed);
    } else if (address == TWShakerParameterAmplitude) {
        data->amplitude.store(std::clamp(value, 0.0F, 1.0F), std::memory_order_relaxed);
    }
}

float TWShakerDSP::getParameter(std::uint64_t /*address*/) { return 0; }

void TWShakerDSP::trigger() { data->noteTrigger.flag.store(1, std::memory_order_relaxed); }

void TWShakerDSP::triggerTypeAmplitude(float type, float amplitude) {
    setParameter(TWShakerParameterType, type, true);
    setParameter(TWShakerParameterAmplitude, amplitude, true);
    trigger();
}

void TWShakerDSP::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    const std::uint8_t first = midiEvent.length > 1 ? midiEvent.data[1] : 0;
    const std::uint8_t second = midiEvent.length > 2 ? midiEvent.data[2] : 0;
    setParameter(TWShakerParameterType, first, true);
    setParameter(TWShakerParameterAmplitude, static_cast<float>(second) / 127.0F, true);
    trigger();
}

float TWShakerDSP::triggerFlag() const { return data->noteTrigger.flag.load(std::memory_order_relaxed); }
std::int32_t TWShakerDSP::type() const { return data->type.load(std::memory_order_relaxed); }
float TWShakerDSP::amplitude() const { return data->amplitude.load(std::memory_order_relaxed); }

void TWShakerDSP::init(int channels, double rate) {
    TWDSPBase::init(channels, rate);
    const auto lock = tw::lockSTKGlobals();
    data->shakers.reset();
    if (!stkRateUsable(rate)) {
        TWLog("TWShakerDSP", "cannot play at sample rate", rate);
        return;
    }
    tw::setSTKSampleRate(rate);
    stkMake("TWShakerDSP", [&] { data->shakers = std::make_unique<STKShakersWithRoom>(); });
}

void TWShakerDSP::deinit() {
    if (data->shakers == nullptr) return;
    const auto lock = tw::lockSTKGlobals();
    data->shakers.reset();
}

void TWShakerDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (frameCount == 0) return;
    Data& d = *data;
    platform::AudioBufferList* const outputs = outBufferList;
    const bool playing = started.load(std::memory_order_relaxed) && d.shakers != nullptr;
    if (d.noteTrigger.take() && playing) {
        const double note = d.type.load(std::memory_order_relaxed);
        d.shakers->noteOn(440.0 * std::pow(2.0, (note - 69.0) / 12.0), d.amplitude.load(std::memory_order_relaxed));
    }
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        float sample = 0;
        if (playing) {
            sample = static_cast<float>(d.shakers->tick(0));
            if (!std::isfinite(sample)) sample = 0;
        }
        if (outputs != nullptr) stkWriteFrame(outputs, bufferOffset + i, sample);
    }
}

TWDSPBase* createShakerDSP(int channelCount, double sampleRate) {
    auto* kernel = new TWShakerDSP();
    kernel->init(channelCount, sampleRate);
    return kernel;
}
