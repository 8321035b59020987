/*
 * Turns note, pedal and envelope calls into changes on a fixed pool of voices and renders that
 * pool in short chunks. The parameter records and wave stacks live once in InternalData, where the
 * voices share them. playNote, stopNote and sustainPedal raise eventCounter before they touch a
 * voice, and the numbers left in the voices later decide which one is stolen. For each chunk,
 * renderChunk takes one vibrato value, gives each sounding voice its control step and adds its
 * samples. init has to run before rendering, because it builds the waves and sets the control
 * rate.
 */
#include "Tonewright/Native/Core/TWCoreSynth.hpp"

#include <algorithm>
#include <cmath>

using namespace TonewrightCore;

namespace {

constexpr unsigned kMaxVelocity = 127;

void setDefaultVoiceParameters(SynthVoiceParameters& p) {
    p.osc1 = {4, 25.0f, 0.95f, 0.0f, 0.7f};
    p.osc2 = {2, 15.0f, 1.0f, -12.0f, 0.6f};
    constexpr float drawbars[] = {0.6f, 1, 1, 1, 0, 0, 0.4f};
    // Only seven values are listed, so the array is cleared first; otherwise a repeated init would
    // leave older settings in the bars after the seventh.
    std::fill(std::begin(p.osc3.drawbars), std::end(p.osc3.drawbars), 0.0f);
    std::copy(std::begin(drawbars), std::end(drawbars), p.osc3.drawbars);
    p.osc3.mixLevel = 0.5f;
    p.filterStages = 2;
}

} // namespace

TWCoreSynth::TWCoreSynth() : data(std::make_unique<InternalData>()) {
    // The voices and the records they point at sit in the same heap object owned by data, so these
    // addresses hold for the synth's whole life.
    for (SynthVoice& voice : data->voice) {
        voice.pParameters = &data->voiceParameters;
        voice.ampEnvelope.pParameters = &data->ampEnvelopeParameters;
        voice.filterEnvelope.pParameters = &data->filterEnvelopeParameters;
        voice.envelope.pParameters = &data->envelopeParameters;
        voice.osc3.drawbars = data->voiceParameters.osc3.drawbars;
    }
}

TWCoreSynth::~TWCoreSynth() = default;

int TWCoreSynth::init(double sampleRate) {
    InternalData& d = *data;
    {
        FunctionTable table;
        table.init(1024);
        table.sawtooth(0.2f);
        d.waveForm1.initStack(table.pWaveTable, 512);
        table.square(0.4f, 0.01f);
        d.waveForm2.initStack(table.pWaveTable, 512);
        table.triangle(0.5f);
        d.waveForm3.initStack(table.pWaveTable, 512);
    }
    // Envelopes and vibrato advance once per chunk, so they are given the chunk rate: 48000 / 16 =
    // 3000 steps per second.
    const double controlRate = sampleRate / kChunkSize;
    d.ampEnvelopeParameters.updateSampleRate(static_cast<float>(controlRate));
    d.filterEnvelopeParameters.updateSampleRate(static_cast<float>(controlRate));
    d.vibratoLFO.init(controlRate, 5.0f, 256);
    d.vibratoLFO.waveTable.sinusoid(1.0f);
    setDefaultVoiceParameters(d.voiceParameters);
    d.segmentParameters[0] = {0.0f, 0.2f, 0.01f};
    d.segmentParameters[1] = {0.2f, 0.2f, 1.0f};
    d.segmentParameters[2] = {0.2f, 0.0f, 0.5f};
    d.segmentParameters[3] = {0.0f, 1.0f, 0.1f};
    d.segmentParameters[4] = {1.0f, 0.0f, 0.5f};
    d.segmentParameters[5] = {0.0f, 0.0f, 0.5f};
    d.envelopeParameters.init(static_cast<float>(controlRate), 6, d.segmentParameters, 3, 0, 5);
    for (SynthVoice& voice : d.voice) {
        voice.init(sampleRate, &d.waveForm1, &d.waveForm2, &d.waveForm3, &d.voiceParameters, &d.envelopeParameters);
    }
    return 0;
}

void TWCoreSynth::playNote(unsigned noteNumber, unsigned velocity, float noteFrequency) {
    if (noteNumber >= kMidiNoteNumbers) return;
    // Raised here because play does not raise it: the voice must be stamped with this event's own
    // number.
    ++eventCounter;
    data->pedalLogic.keyDownAction(noteNumber);
    play(noteNumber, velocity, noteFrequency);
}

void TWCoreSynth::play(unsigned noteNumber, unsigned velocity, float noteFrequency) {
    if (noteNumber >= kMidiNoteNumbers) return;
    const float volume = static_cast<float>(std::min(velocity, kMaxVelocity)) / static_cast<float>(kMaxVelocity);
    SynthVoice* voices = data->voice;
    // A note that already has a voice is struck again in that voice, so repeated notes do not use
    // up the pool.
    for (int i = 0; i < kMaxPolyphony; ++i) {
        if (voices[i].noteNumber == static_cast<int>(noteNumber)) {
            voices[i].restart(eventCounter, volume);
            return;
        }
    }
    for (int i = 0; i < kMaxPolyphony; ++i) {
        if (voices[i].noteNumber < 0) {
            voices[i].start(eventCounter, noteNumber, noteFrequency, volume);
            return;
        }
    }
    int oldest = -1, oldestReleasing = -1;
    unsigned oldestAge = 0, oldestReleasingAge = 0;
    for (int i = 0; i < kMaxPolyphony; ++i) {
        // Unsigned subtraction keeps the age right when the counter wraps: an event at 4294967295
        // seen from counter 2 is 3 events old.
        const unsigned age = eventCounter - voices[i].event;
        if (oldest < 0 || age > oldestAge) oldest = i, oldestAge = age;
        if (voices[i].ampEnvelope.isReleasing() && (oldestReleasing < 0 || age > oldestReleasingAge))
            oldestReleasing = i, oldestReleasingAge = age;
    }
    // A held voice of age 9 is spared when one of age 4 is already releasing.
    const int chosen = oldestReleasing >= 0 ? oldestReleasing : oldest;
    voices[chosen].restart(eventCounter, noteNumber, noteFrequency, volume);
}

void TWCoreSynth::stopNote(unsigned noteNumber, bool immediate) {
    if (noteNumber >= kMidiNoteNumbers) return;
    ++eventCounter;
    // When keyUpAction returns false the note is left sounding; sustainPedal(false) later releases
    // the notes that the pedal logic reports as sustaining.
    if (immediate || data->pedalLogic.keyUpAction(noteNumber)) stop(noteNumber, immediate);
}

void TWCoreSynth::stop(unsigned noteNumber, bool immediate) {
    if (noteNumber >= kMidiNoteNumbers) return;
    for (SynthVoice& voice : data->voice) {
        if (voice.noteNumber != static_cast<int>(noteNumber)) continue;
        if (immediate) voice.stop(eventCounter);
        else voice.release(eventCounter);
        return;
    }
}

void TWCoreSynth::sustainPedal(bool down) {
    ++eventCounter;
    SustainPedalLogic& pedal = data->pedalLogic;
    if (down) {
        pedal.pedalDown();
        return;
    }
    // The sustaining notes are read before pedalUp updates the pedal logic. The voices released
    // here share one event number, so later stealing sees them as equally old.
    for (unsigned n = 0; n < kMidiNoteNumbers; ++n) {
        if (!pedal.isNoteSustaining(n)) continue;
        for (SynthVoice& voice : data->voice) {
            if (voice.noteNumber == static_cast<int>(n)) {
                voice.release(eventCounter);
                break;
            }
        }
    }
    pedal.pedalUp();
}

void TWCoreSynth::render(unsigned channelCount, unsigned sampleCount, float** outBuffers) {
    if (channelCount < 2 || outBuffers == nullptr) return;
    // 40 frames become chunks of 16, 16 and 8, and the short one takes a full control step too. A
    // caller whose blocks cut through a chunk can keep the control rate steady with
    // renderChunkPart.
    for (unsigned offset = 0; offset < sampleCount; offset += kChunkSize) {
        renderChunk(std::min(kChunkSize, sampleCount - offset), outBuffers[0] + offset, outBuffers[1] + offset);
    }
}

// A chunk cut after 10 frames is rendered as 10 with startsChunk and 6 without. The second call
// goes straight to getSamples, so it frees no voice and leaves the vibrato where it was.
void TWCoreSynth::renderChunkPart(bool startsChunk, unsigned sampleCount, float* left, float* right) {
    if (startsChunk) {
        renderChunk(sampleCount, left, right);
        return;
    }
    for (SynthVoice& voice : data->voice) {
        if (voice.noteNumber >= 0) voice.getSamples(static_cast<int>(sampleCount), left, right);
    }
}

void TWCoreSynth::renderChunk(unsigned sampleCount, float* left, float* right) {
    // Read once per chunk, outside the loop, so the voices share one vibrato phase, which runs on
    // even while no voice sounds.
    const float v = data->vibratoLFO.getSample();
    // Semitones become a frequency ratio: an offset of 2 plus a depth of 0.5 at v = 1 gives 2^(2.5
    // / 12) = 1.155.
    const float m = std::pow(2.0f, (pitchOffset + vibratoDepth * v) / 12.0f);
    for (SynthVoice& voice : data->voice) {
        if (voice.noteNumber < 0) continue;
        if (voice.prepToGetSamples(masterVolume, m, cutoffMultiple, cutoffStrength, resLinear)) {
            // The voice that finished is freed, not another voice holding the same note.
            ++eventCounter;
            voice.stop(eventCounter);
        } else {
            voice.getSamples(static_cast<int>(sampleCount), left, right);
        }
    }
}

// Takes a pointer to a SynthVoice member, so one loop serves both the amp and the filter
// envelopes. Free voices are refreshed too.
template <typename Member>
void TWCoreSynth::updateVoiceEnvelopes(Member envelope) {
    for (SynthVoice& voice : data->voice) (voice.*envelope).updateParams();
}

// Durations are stored as control steps: at 3000 steps per second 0.5 s becomes 1500, and the
// getter divides by the same rate to give seconds back. The isfinite test comes first because
// std::clamp lets NaN through.
#define KX_SYNTH_ENVELOPE_DURATION(Name, record, field, member)                                                     \
    void TWCoreSynth::set##Name(float value) {                                                                      \
        if (!std::isfinite(value)) return;                                                                          \
        data->record.field = std::clamp(value, 0.0f, kMaxEnvelopeSeconds) * data->record.sampleRateHz;              \
        updateVoiceEnvelopes(&SynthVoice::member);                                                                  \
    }                                                                                                               \
    float TWCoreSynth::get##Name() const { return data->record.field / data->record.sampleRateHz; }

#define KX_SYNTH_ENVELOPE_FRACTION(Name, record, member)                                                            \
    void TWCoreSynth::set##Name(float value) {                                                                      \
        if (!std::isfinite(value)) return;                                                                          \
        data->record.sustainFraction = std::clamp(value, 0.0f, 1.0f);                                               \
        updateVoiceEnvelopes(&SynthVoice::member);                                                                  \
    }                                                                                                               \
    float TWCoreSynth::get##Name() const { return data->record.sustainFraction; }

// The last argument must name the envelope that reads the record named before it, or a change
// would refresh the wrong envelopes.
KX_SYNTH_ENVELOPE_DURATION(AmpAttackDurationSeconds, ampEnvelopeParameters, attackSamples, ampEnvelope)
KX_SYNTH_ENVELOPE_DURATION(AmpDecayDurationSeconds, ampEnvelopeParameters, decaySamples, ampEnvelope)
KX_SYNTH_ENVELOPE_FRACTION(AmpSustainFraction, ampEnvelopeParameters, ampEnvelope)
KX_SYNTH_ENVELOPE_DURATION(AmpReleaseDurationSeconds, ampEnvelopeParameters, releaseSamples, ampEnvelope)
KX_SYNTH_ENVELOPE_DURATION(FilterAttackDurationSeconds, filterEnvelopeParameters, attackSamples, filterEnvelope)
KX_SYNTH_ENVELOPE_DURATION(FilterDecayDurationSeconds, filterEnvelopeParameters, decaySamples, filterEnvelope)
KX_SYNTH_ENVELOPE_FRACTION(FilterSustainFraction, filterEnvelopeParameters, filterEnvelope)
KX_SYNTH_ENVELOPE_DURATION(FilterReleaseDurationSeconds, filterEnvelopeParameters, releaseSamples, filterEnvelope)
