/*
 * Keeps loaded samples, turns note and pedal events into voice starts and releases, and mixes the
 * sounding voices into a stereo pair. A buffer enters the sample list first, then one of the key
 * map builders files a raw pointer to it under the notes it serves, so a map has to be built after
 * loading before play accepts a note. Playing looks up a buffer by note and velocity, picks a
 * voice and sets its bit in maySound_, the mask that rendering walks. Rendering works in chunks:
 * each marked voice takes one control step, then voices are rendered in groups, and the bit goes
 * when the voice ends or is found free.
 */
#include "Tonewright/Native/Core/TWCoreSampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

using namespace TonewrightCore;

namespace {

// Twelve steps per octave around note 69 at a fixed 440 Hz: 69 gives 440, 81 gives 880, 60 about
// 261.63. keyATuning plays no part here, so retuning the engine does not shift the key map.
float equalTemperedFrequency(double noteNumber) {
    return static_cast<float>(440.0 * std::pow(2.0, (noteNumber - 69.0) / 12.0));
}

void logRefusedSample(const char* reason, const TWSampleDataDescriptor& d) {
    TWLog("Sample not loaded:", reason, "channels", d.channelCount, "frames", d.sampleCount,
          TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
}

} // namespace

TWCoreSampler::TWCoreSampler() : data(std::make_unique<InternalData>()) {
    // All voices point to the same three parameter records, so one setter reaches every voice. The
    // records live in the heap block behind data and glideRate in the engine itself, so these
    // addresses hold only while the engine stays where it is.
    for (SamplerVoice& voice : data->voice) {
        voice.ampEnvelope.pParameters = &data->adsrEnvelopeParameters;
        voice.filterEnvelope.pParameters = &data->filterEnvelopeParameters;
        voice.pitchEnvelope.pParameters = &data->pitchEnvelopeParameters;
        voice.noteFrequency = 0;
        voice.glideSecPerOctave = &glideRate;
        // Matches no MIDI note, so the searches by note number in play and stop pass over a voice
        // that has not been started.
        voice.noteNumber = -1;
    }
    // Starts from equal temperament, so a key map can be built without any call to
    // setNoteFrequency.
    for (int n = 0; n < kMidiNoteNumbers; ++n) data->noteFrequency[n] = equalTemperedFrequency(n);
}

TWCoreSampler::~TWCoreSampler() { unloadAllSamples(); }

int TWCoreSampler::init(double newSampleRate) {
    sampleRate = static_cast<float>(newSampleRate);
    // Envelopes and the global vibrato advance once per 16-frame chunk, so they get the rate of
    // chunks, not frames: 44100 / 16 = 2756.25 steps per second. The voices themselves are given
    // the full sample rate below.
    const float controlRate = static_cast<float>(newSampleRate / kChunkSize);
    data->adsrEnvelopeParameters.updateSampleRate(controlRate);
    data->filterEnvelopeParameters.updateSampleRate(controlRate);
    data->pitchEnvelopeParameters.updateSampleRate(controlRate);
    data->vibratoLFO.waveTable.init(256);
    data->vibratoLFO.waveTable.sinusoid(1.0f);
    data->vibratoLFO.init(newSampleRate / kChunkSize, 5.0f, 256);
    for (SamplerVoice& voice : data->voice) voice.init(newSampleRate);
    return 0;
}

void TWCoreSampler::loadSampleData(TWSampleDataDescriptor& d) { addSampleBuffer(makeSampleBuffer(d)); }

// Takes ownership. Null, the result of a refused sample, is ignored. The key map is left as it is,
// so the new buffer cannot be found by a note until a map is built again.
void TWCoreSampler::addSampleBuffer(std::unique_ptr<TonewrightCore::SampleBuffer> buffer) {
    if (buffer) data->sampleList.push_back(std::move(buffer));
}

std::unique_ptr<SampleBuffer> TWCoreSampler::makeSampleBuffer(TWSampleDataDescriptor& d) {
    // Comes before the casts below, which would turn a negative count into a huge unsigned one.
    if (d.channelCount < 0 || d.sampleCount < 0) {
        logRefusedSample("negative size", d);
        return nullptr;
    }
    if (d.channelCount == 0 && d.sampleCount > 0) {
        logRefusedSample("no channels", d);
        return nullptr;
    }
    // Widened before multiplying: 2 channels of 1,500,000,000 frames make 3,000,000,000 values,
    // more than a 32-bit int holds.
    const std::uint64_t valueCount =
        static_cast<std::uint64_t>(d.channelCount) * static_cast<std::uint64_t>(d.sampleCount);
    // A null pointer is accepted when there is nothing to copy, so an empty sample passes this
    // check.
    if (valueCount > 0 && !d.data) {
        logRefusedSample("no data", d);
        return nullptr;
    }
    auto buffer = std::make_unique<SampleBuffer>();
    if (!buffer->init(d.sampleRate, d.channelCount, d.sampleCount)) {
        logRefusedSample("size does not fit in memory", d);
        return nullptr;
    }

    const std::size_t frames = static_cast<std::size_t>(d.sampleCount);
    const std::size_t channels = static_cast<std::size_t>(d.channelCount);
    if (d.isInterleaved && valueCount > 0) {
        // Channels 0 and 1 of each frame; further channels of the data are skipped.
        float* out = buffer->samples;
        // The buffer holds one channel after another, so interleaved frames are pulled apart: L0
        // R0 L1 R1 L2 R2 becomes L0 L1 L2 R0 R1 R2, with the second channel starting at
        // out[frames].
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = d.data[i * channels];
            if (channels >= 2) out[frames + i] = d.data[i * channels + 1];
        }
        // The skipped channels still have room in the buffer, which is silenced here: with 4
        // channels of 100 frames, the 200 values from out[200] on become 0.
        if (channels > 2) std::memset(out + 2 * frames, 0, (channels - 2) * frames * sizeof(float));
    } else if (valueCount > 0) {
        // Data that is not interleaved already has the buffer's layout, channel after channel, and
        // is copied in one piece.
        std::memcpy(buffer->samples, d.data, static_cast<std::size_t>(valueCount) * sizeof(float));
    }

    applyMap(*buffer, d.sampleDescriptor, d.sampleCount);
    return buffer;
}

std::unique_ptr<SampleBuffer> TWCoreSampler::makeSharedSampleBuffer(TWSampleDescriptor& map,
                                                                    std::shared_ptr<const SampleAudio> audio) {
    if (!audio) return nullptr;
    auto buffer = std::make_unique<SampleBuffer>();
    // Read before audio is moved into the buffer, since the moved-from pointer can no longer be
    // relied on.
    const int frames = audio->sampleCount;
    if (!buffer->share(std::move(audio))) return nullptr;
    applyMap(*buffer, map, frames);
    return buffer;
}

// Start and end points of 0 or less leave the buffer's own values in place. The end point has to
// be settled before the loop points, which are scaled by it and limited to it.
void TWCoreSampler::applyMap(SampleBuffer& buffer, TWSampleDescriptor& map, int frames) {
    buffer.minimumNoteNumber = map.minimumNoteNumber;
    buffer.maximumNoteNumber = map.maximumNoteNumber;
    buffer.minimumVelocity = map.minimumVelocity;
    buffer.maximumVelocity = map.maximumVelocity;
    buffer.noteNumber = map.noteNumber;
    buffer.noteFrequency = map.noteFrequency;

    // Happens whether or not the sample loops, and changes the caller's descriptor: for 1000
    // frames, a loop end of 0 becomes 999.
    if (map.loopEndPoint == 0) map.loopEndPoint = static_cast<float>(frames - 1);
    if (map.startPoint > 0) buffer.startPoint = map.startPoint;
    if (map.endPoint > 0) buffer.endPoint = map.endPoint;

    buffer.isLooping = map.isLooping;
    if (buffer.isLooping) {
        buffer.loopStartPoint = map.loopStartPoint;
        // A loop point of at most 1 is a fraction of the end point, counted from frame 0 and not
        // from the start point: with an end point of 1000, 0.25 becomes frame 250 and 1 becomes
        // 1000. Larger values are frame positions already.
        if (buffer.loopStartPoint <= 1) buffer.loopStartPoint *= buffer.endPoint;
        buffer.loopEndPoint = map.loopEndPoint;
        if (buffer.loopEndPoint <= 1) buffer.loopEndPoint *= buffer.endPoint;
        // Limited after the scaling, so fractions and frame positions are both kept between start
        // and end: a loop start of 0 with a start point of 200 becomes 200.
        if (buffer.loopStartPoint < buffer.startPoint) buffer.loopStartPoint = buffer.startPoint;
        if (buffer.loopEndPoint > buffer.endPoint) buffer.loopEndPoint = buffer.endPoint;
    }
}

// Clears the sample pointers of free voices as well, so none is left pointing to a buffer about to
// be freed. The maySound_ bits stay set; a later chunk finds these voices free and drops them.
void TWCoreSampler::endAllVoices() {
    for (SamplerVoice& voice : data->voice) {
        if (!voice.isFree()) voice.stop();
        voice.sampleBuffer = nullptr;
        voice.newSampleBuffer = nullptr;
    }
}

void TWCoreSampler::unloadAllSamples() {
    // No voice may keep a pointer into the samples that go now.
    endAllVoices();
    // The key map holds raw pointers to buffers that sampleList owns, so both are emptied
    // together, and play refuses notes until a map is built again.
    keyMapValid = false;
    data->sampleList.clear();
    for (auto& list : data->keyMap) list.clear();
}

// Takes effect on the choice of samples at the next key map build; a map already built stays as it
// is. Note numbers outside 0 to 127 are ignored.
void TWCoreSampler::setNoteFrequency(int noteNumber, float noteFrequency) {
    if (noteNumber >= 0 && noteNumber < kMidiNoteNumbers) data->noteFrequency[noteNumber] = noteFrequency;
}

// Works in two passes per note: the smallest distance, then every sample at that distance. Samples
// with the same note number, such as velocity layers, therefore all land in the list, in loading
// order, for lookupSample to choose from.
void TWCoreSampler::buildSimpleKeyMap() {
    keyMapValid = false;
    for (auto& list : data->keyMap) list.clear();
    if (!data->sampleList.empty()) {
        for (int n = 0; n < kMidiNoteNumbers; ++n) {
            const float noteFrequency = data->noteFrequency[n];
            float minDistance = 1000000.0f;
            for (const auto& buffer : data->sampleList) {
                // The distance is in Hz, not semitones, which favours the lower sample. With
                // samples at 60 (261.6 Hz) and 72 (523.3 Hz), note 67 (392.0 Hz) is 130.4 from the
                // lower and 131.3 from the upper, so it takes 60 although 72 is fewer semitones
                // away. The second pass repeats this same calculation, which is what lets it
                // compare with ==.
                const float distance = std::fabs(equalTemperedFrequency(buffer->noteNumber) - noteFrequency);
                minDistance = std::min(minDistance, distance);
            }
            for (const auto& buffer : data->sampleList)
                if (std::fabs(equalTemperedFrequency(buffer->noteNumber) - noteFrequency) == minDistance)
                    data->keyMap[n].push_back(buffer.get());
        }
    }
    // Set even when no sample is loaded; play checks for an empty sample list on its own.
    keyMapValid = true;
}

// Compares pitches, not note numbers, so a note retuned through setNoteFrequency falls into the
// range that holds its new frequency. Both ends of a range are included. A note outside every
// range gets an empty list and stays silent.
void TWCoreSampler::buildKeyMap() {
    keyMapValid = false;
    for (auto& list : data->keyMap) list.clear();
    for (int n = 0; n < kMidiNoteNumbers; ++n) {
        const float noteFrequency = data->noteFrequency[n];
        for (const auto& buffer : data->sampleList) {
            const float low = equalTemperedFrequency(buffer->minimumNoteNumber);
            const float high = equalTemperedFrequency(buffer->maximumNoteNumber);
            if (noteFrequency >= low && noteFrequency <= high) data->keyMap[n].push_back(buffer.get());
        }
    }
    keyMapValid = true;
}

// A sole candidate is returned whatever the velocity. Among several, the earliest loaded one that
// fits wins, and a negative velocity limit fits everything. With layers 0–63 and 64–127, velocity
// 100 gives the second; a velocity in a gap between layers gives null, and play then starts
// nothing.
SampleBuffer* TWCoreSampler::lookupSample(unsigned noteNumber, unsigned velocity) {
    if (noteNumber >= kMidiNoteNumbers) return nullptr;
    const auto& list = data->keyMap[noteNumber];
    if (list.size() == 1) return list.front();
    const int v = static_cast<int>(velocity);
    for (SampleBuffer* buffer : list) {
        if (buffer->minimumVelocity < 0 || buffer->maximumVelocity < 0) return buffer;
        if (buffer->minimumVelocity <= v && v <= buffer->maximumVelocity) return buffer;
    }
    return nullptr;
}

void TWCoreSampler::playNote(unsigned noteNumber, unsigned velocity, double noteFrequencyAdjustment) {
    if (noteNumber >= kMidiNoteNumbers) return;
    // Has to be asked before keyDownAction, or the new key would count as the other key and a
    // first note would look like a legato one.
    const bool anotherKeyWasDown = data->pedalLogic.isAnyKeyDown();
    data->pedalLogic.keyDownAction(noteNumber);
    play(noteNumber, velocity, anotherKeyWasDown, noteFrequencyAdjustment);
}

unsigned TWCoreSampler::voicesInUse() const {
    return std::min(polyphony.load(), static_cast<unsigned>(kMaxPolyphony));
}

// At 44100 Hz, 0.005 s is about 13.8 control steps, before controlSteps makes a whole number of
// it. The minimum of 1 also lets renderChunkPart use 0 for "not yet worked out".
int TWCoreSampler::stopFadeSteps() const {
    return std::max(1, controlSteps(static_cast<double>(sampleRate) / kChunkSize * kStopFadeSeconds));
}

void TWCoreSampler::play(unsigned noteNumber, unsigned velocity, bool anotherKeyWasDown,
                         double noteFrequencyAdjustment) {
    if (stoppingAllVoices || !keyMapValid || data->sampleList.empty()) return;

    // The note's distance from 69 and the adjustment are both in semitones, and their factors
    // multiply: note 57 with an adjustment of 12 at a tuning of 440 gives 2 × 0.5 × 440 = 440 Hz.
    const float frequency = static_cast<float>(std::pow(2.0, noteFrequencyAdjustment / 12.0) *
                                               (std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0) *
                                                static_cast<double>(keyATuning.load())));
    const float volume = static_cast<float>(velocity) / 127.0f;
    // In oscillator mode oscWidth replaces velocity for choosing the sample only; the volume still
    // follows the key's real velocity.
    const unsigned sampleVelocity = isOSC ? oscWidth.load() : velocity;
    const bool glideOn = isGlideOn;
    const bool juno = isJunoFilter;
    const bool legato = isLegato;

    // Monophonic mode uses voice 0 alone. A legato note on a sounding voice changes its pitch and
    // passes no new sample or volume; other notes start or retrigger the voice with the sample
    // looked up.
    if (isMonophonic) {
        SamplerVoice& voice = data->voice[0];
        // A voice fading out to a stop is retriggered, not bent to the new pitch as it fades.
        if (legato && anotherKeyWasDown && !voice.isFadingOutToStop()) {
            if (voice.isFree()) {
                SampleBuffer* buffer = lookupSample(noteNumber, sampleVelocity);
                if (!buffer) return;
                voiceToStart(0).start(noteNumber, sampleRate, frequency, volume, buffer, true, glideOn, juno);
            } else {
                // Needs no voiceToStart: a voice that is not free still has its maySound_ bit from
                // when it was started.
                voice.restartNewNoteLegato(noteNumber, sampleRate, frequency, glideOn, juno);
            }
            return;
        }
        // Looked up before the voice is touched, so a note without a sample leaves the current one
        // sounding.
        SampleBuffer* buffer = lookupSample(noteNumber, sampleVelocity);
        if (!buffer) return;
        if (voice.isFree())
            voiceToStart(0).start(noteNumber, sampleRate, frequency, volume, buffer, legato, glideOn, juno);
        else
            voiceToStart(0).restartNewNote(noteNumber, sampleRate, frequency, volume, buffer, isOSC, legato, glideOn,
                                           juno);
        return;
    }

    const unsigned count = voicesInUse();
    // A voice already on this note is reused before a free one is sought, so repeating a key does
    // not pile up voices.
    for (unsigned i = 0; i < count; ++i) {
        SamplerVoice& voice = data->voice[i];
        if (voice.noteNumber == static_cast<int>(noteNumber)) {
            SampleBuffer* buffer = lookupSample(noteNumber, sampleVelocity);
            if (!buffer) return;
            voiceToStart(i).restartSameNote(volume, buffer, isOSC);
            return;
        }
    }
    // Takes the lowest free voice. When none is free the note is dropped; no sounding voice is
    // taken over.
    for (unsigned i = 0; i < count; ++i) {
        SamplerVoice& voice = data->voice[i];
        if (voice.isFree()) {
            SampleBuffer* buffer = lookupSample(noteNumber, sampleVelocity);
            if (!buffer) return;
            voiceToStart(i).start(noteNumber, sampleRate, frequency, volume, buffer, legato, glideOn, juno);
            return;
        }
    }
}

// Has to run before the voice's start, because it asks whether the voice is still free; afterwards
// the answer would always be no. A sounding voice that is retriggered keeps its prepared_ bit and
// finishes the chunk on the values of its last control step. The index must be below 64 for the
// shift.
SamplerVoice& TWCoreSampler::voiceToStart(unsigned index) {
    const std::uint64_t bit = std::uint64_t{1} << index;
    maySound_ |= bit;
    SamplerVoice& voice = data->voice[index];
    // A free voice starting inside a chunk takes its control step when the chunk goes on.
    if (voice.isFree()) prepared_ &= ~bit;
    voice.restartVoiceLFO = restartVoiceLFO;
    return voice;
}

void TWCoreSampler::stopNote(unsigned noteNumber, bool immediate) {
    if (noteNumber >= kMidiNoteNumbers) return;
    if (immediate || data->pedalLogic.keyUpAction(noteNumber)) stop(noteNumber, immediate);
}

void TWCoreSampler::stop(unsigned noteNumber, bool immediate) {
    if (noteNumber >= kMidiNoteNumbers) return;
    SamplerVoice* voice = nullptr;
    // Every voice: one held above a lowered polyphony still hears its note-off (and releases once
    // the polyphony is raised), so no note sticks.
    for (unsigned i = 0; i < static_cast<unsigned>(kMaxPolyphony) && !voice; ++i)
        if (data->voice[i].noteNumber == static_cast<int>(noteNumber)) voice = &data->voice[i];
    // Normal for a note that got no voice, for example because all were busy.
    if (!voice) return;

    if (immediate) {
        voice->stop();
        return;
    }
    // In monophonic mode, letting go of one key while another is held moves the voice to the held
    // key instead of releasing it: with 60 and 64 down and the voice on 64, the note-off for 64
    // takes it to 60. stopNote has by then run keyUpAction for the released key.
    const int heldKey = data->pedalLogic.firstKeyDown();
    if (isMonophonic && heldKey >= 0) {
        const unsigned key = static_cast<unsigned>(heldKey);
        const float frequency = data->noteFrequency[heldKey];
        if (isLegato) {
            voice->restartNewNoteLegato(key, sampleRate, frequency, isGlideOn, isJunoFilter);
            return;
        }
        // The held key's own velocity is not at hand here, so a fixed 100 picks the sample and
        // sets the volume, 100/127 or about 0.79.
        SampleBuffer* buffer = lookupSample(key, isOSC ? oscWidth.load() : 100u);
        if (!buffer) return;
        voice->restartNewNote(key, sampleRate, frequency, 100.0f / 127.0f, buffer, isOSC, false, isGlideOn,
                              isJunoFilter);
        return;
    }
    voice->release(loopThruRelease);
}

void TWCoreSampler::sustainPedal(bool down) {
    if (down) {
        data->pedalLogic.pedalDown();
        return;
    }
    // Sustained notes are gathered while the pedal state still stands, and pedalUp follows last.
    // It calls stop and not stopNote, since their keys have been let go already.
    for (unsigned n = 0; n < kMidiNoteNumbers; ++n)
        if (data->pedalLogic.isNoteSustaining(n)) stop(n, false);
    data->pedalLogic.pedalUp();
}

void TWCoreSampler::releaseAllVoices() {
    // Forgets held keys and the pedal. The voices are then released directly rather than through
    // stop, which in monophonic mode could move to a held key.
    data->pedalLogic = {};
    for (SamplerVoice& voice : data->voice)
        if (!voice.isFree()) voice.release(loopThruRelease);
}

void TWCoreSampler::fadeOutAllVoices() {
    data->pedalLogic = {};
    const int steps = stopFadeSteps();
    for (SamplerVoice& voice : data->voice)
        if (!voice.isFree()) voice.fadeOutToStop(steps);
}

// Parts of a chunk already begun keep the old value, which they take from chunkVibratoPhase_; the
// new phase counts from the next chunk.
void TWCoreSampler::restartGlobalVibratoLFO() { data->vibratoLFO.phase = 0; }

void TWCoreSampler::render(unsigned /*channelCount*/, unsigned sampleCount, float** outBuffers) {
    float* left = outBuffers[0];
    float* right = outBuffers[1];
    // Each call starts a new chunk: 40 frames become 16, 16 and 8. The short last one still costs
    // a whole control step, so envelopes and vibrato run true to time when calls are multiples of
    // 16 frames.
    for (unsigned offset = 0; offset < sampleCount; offset += kChunkSize) {
        const unsigned n = std::min(kChunkSize, sampleCount - offset);
        renderChunkPart(true, n, n, left + offset, right + offset);
    }
}

// Renders in three stages: the pitch and settings common to all voices, a control step for each
// marked voice that has not had one in this chunk, and the mixing in groups. The alignment
// concerns only where the function's code sits in memory, not its results.
[[gnu::aligned(64)]]
void TWCoreSampler::renderChunkPart(bool startsChunk, unsigned chunkFramesLeft, unsigned frames, float* left,
                                    float* right) {
    // The global vibrato's value is the one at the chunk's control step, for a voice that starts
    // later in the chunk too.
    if (startsChunk) {
        data->vibratoLFO.setFrequency(vibratoFrequency);
        // Saved before the oscillator moves on, so later parts of this chunk can look up the same
        // vibrato value. The phase advances even when nothing sounds, which keeps the vibrato's
        // timing independent of the notes.
        chunkVibratoPhase_ = data->vibratoLFO.phase;
        prepared_ = 0;
        if (maySound_ == 0) {
            data->vibratoLFO.advance();
            return;
        }
    } else if (maySound_ == 0) {
        return;
    }
    // A depth of 0 only moves the vibrato's phase (the product's zero sign cannot change a pitch factor).
    const float depth = vibratoDepth;
    float pitch = pitchOffset;
    if (startsChunk) {
        if (depth == 0.0f) data->vibratoLFO.advance();
        else pitch += depth * data->vibratoLFO.getSample();
    } else if (depth != 0.0f) {
        // Reads the table at the saved phase without advancing, so a chunk split into parts moves
        // the vibrato just once.
        pitch += depth * data->vibratoLFO.waveTable.interp(chunkVibratoPhase_);
    }
    // A negative cutoff tells the voices that the filter is off.
    const float cutoff = isFilterEnabled ? cutoffMultiple.load() : -1.0f;
    // A voice whose samples run out is then not ended, so it stays in use and the next legato note
    // can bend it.
    const bool legatoHold = isMonophonic && isLegato;
    // A part never runs past its chunk, nor a chunk past kChunkSize frames.
    const int n = static_cast<int>(std::min(frames, kChunkSize));
    // The control step spans the rest of the chunk, not just this part. If a note starts 10 frames
    // in and the remaining 6 are rendered as 4 and 2, its step is prepared for 6 frames during the
    // part of 4.
    const int prepFrames = static_cast<int>(std::clamp(chunkFramesLeft, std::min(frames, kChunkSize), kChunkSize));
    const unsigned inUse = voicesInUse();
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for all voices. A
    // polyphony of 4 gives binary 1111, and 0 gives an empty mask.
    const std::uint64_t inUseMask = inUse >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inUse) - 1;
    const auto index = [&](const SamplerVoice* voice) { return static_cast<int>(voice - data->voice); };
    // Leaves the prepared_ bit set; voiceToStart clears it if the voice is started again within
    // the same chunk.
    const auto ended = [&](int i) {
        data->voice[i].stop();
        maySound_ &= ~(std::uint64_t{1} << i);
    };

    // Voices above a lowered polyphony stay silent and unchanged until it is raised again; stopping
    // all voices ends them at once (they are silent).
    const bool stopping = stoppingAllVoices;
    if (stopping && startsChunk) {
        // Takes the lowest set bit and clears it each round: binary 10100 yields voices 2 and 4.
        for (std::uint64_t above = maySound_ & ~inUseMask; above != 0; above &= above - 1) {
            const int i = std::countr_zero(above);
            if (!data->voice[i].isFree()) ended(i);
        }
    }
    // Voices whose control-rate work is done render in groups, their filters stepping side by
    // side; each adds into the outputs in the voices' order, as one after another would. A voice
    // touches only its own state, so its render and stop may wait for the next voices' preparation.
    static_assert(kChunkSize <= SamplerVoice::kReadBlock, "a group renders one chunk at a time");
    SamplerVoice* group[SamplerVoice::kGroup];
    bool groupJuno[SamplerVoice::kGroup];
    int grouped = 0;
    // Empties the group, so it can run whenever the group is full and once more at the end; with
    // nothing grouped it does nothing.
    auto renderGroup = [&] {
        // A group renders with one filter kind; a change of kind between voices splits it.
        for (int from = 0; from < grouped;) {
            int to = from + 1;
            while (to < grouped && groupJuno[to] == groupJuno[from]) ++to;
            bool finished[SamplerVoice::kGroup];
            SamplerVoice::getSamplesOfGroup(group + from, to - from, n, left, right, groupJuno[from], finished);
            for (int v = from; v < to; ++v)
                if (finished[v - from] && !legatoHold) ended(index(group[v]));
            from = to;
        }
        grouped = 0;
    };
    // The settings as the chunk takes them up, once for all its voices.
    const bool restartLFO = restartVoiceLFO;
    const bool juno = isJunoFilter;
    const float volume = masterVolume, tracking = keyTracking, strength = cutoffEnvelopeStrength;
    const float velocityScaling = filterEnvelopeVelocityScaling, resonance = linearResonance;
    const float pitchSemitones = pitchADSRSemitones, voiceDepth = voiceVibratoDepth;
    const float voiceRate = voiceVibratoFrequency, vintage = isVintageFilterADSR ? 1.0f : 0.0f;
    const float glide = isGlideOn ? 1.0f : 0.0f, user = static_cast<float>(userCutoff.load());
    int fadeSteps = 0;
    // Walks a copy of the mask, so clearing maySound_ bits on the way does not disturb the loop.
    // Voices come in ascending order.
    for (std::uint64_t pending = maySound_ & inUseMask; pending != 0; pending &= pending - 1) {
        const int i = std::countr_zero(pending);
        SamplerVoice& voice = data->voice[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        // Later in a chunk, a voice prepared at its control step goes on with what that gave.
        const bool prepare = startsChunk || (prepared_ & bit) == 0;
        if (prepare) {
            ++voiceVisits_;
            voice.restartVoiceLFO = restartLFO;
        }
        // Catches voices stopped outside rendering, as by an immediate stop or endAllVoices, which
        // leave the bit set.
        if (voice.isFree()) {
            maySound_ &= ~bit;
            continue;
        }
        if (prepare) {
            // A finished voice stops itself: another voice may hold the same note.
            if (stopping) {
                // Worked out for the first voice that needs it and shared by the rest. The call
                // below comes at every control step while the stop lasts, so it relies on
                // fadeOutToStop letting a running fade go on.
                if (fadeSteps == 0) fadeSteps = stopFadeSteps();
                voice.fadeOutToStop(fadeSteps);
            }
            // A voice started after the control step takes its first one for the rest of the chunk.
            if (voice.prepToGetSamples(prepFrames, volume, pitch, cutoff, tracking, strength, velocityScaling,
                                       resonance, pitchSemitones, voiceDepth, voiceRate, vintage, juno ? 1.0f : 0.0f,
                                       glide, user)) {
                ended(i);
                continue;
            }
            // Set only after a successful step, so later parts of this chunk skip the preparation
            // and just render on.
            prepared_ |= bit;
        }
        group[grouped] = &voice;
        groupJuno[grouped] = juno;
        if (++grouped == SamplerVoice::kGroup) renderGroup();
    }
    // Renders the last, partly filled group.
    renderGroup();
}

// A template because the amplitude envelope and the other two have different types; the argument
// is a pointer to the SamplerVoice member to refresh. Free voices are refreshed too.
template <typename Member>
void TWCoreSampler::updateVoiceEnvelopes(Member envelope) {
    for (SamplerVoice& voice : data->voice) {
        (voice.*envelope).updateParams();
        voice.forgetPreparation();
    }
}

// Durations are stored as a count of control steps, and the getter divides back to seconds: at
// 2756.25 steps per second, 0.1 s is kept as 275.625. A value of -1 becomes 0 and 5000 becomes
// 1000. The finite check has to come first, since clamp lets NaN through and would turn infinity
// into the maximum.
#define KX_ENVELOPE_DURATION(Name, record, field, member)                                                           \
    void TWCoreSampler::set##Name(float value) {                                                                    \
        if (!std::isfinite(value)) return;                                                                          \
        data->record.field = std::clamp(value, 0.0f, kMaxEnvelopeSeconds) * data->record.sampleRateHz;              \
        updateVoiceEnvelopes(&SamplerVoice::member);                                                                \
    }                                                                                                               \
    float TWCoreSampler::get##Name() const { return data->record.field / data->record.sampleRateHz; }

// A level has no time in it, so it is stored without the rate: 1.5 becomes 1 and -0.2 becomes 0.
#define KX_ENVELOPE_FRACTION(Name, record, member)                                                                  \
    void TWCoreSampler::set##Name(float value) {                                                                    \
        if (!std::isfinite(value)) return;                                                                          \
        data->record.sustainFraction = std::clamp(value, 0.0f, 1.0f);                                               \
        updateVoiceEnvelopes(&SamplerVoice::member);                                                                \
    }                                                                                                               \
    float TWCoreSampler::get##Name() const { return data->record.sustainFraction; }

// In each line the parameter record and the voice member must belong together; a mismatched pair
// would change one envelope's settings and refresh another. The hold stages exist for the
// amplitude envelope only.
KX_ENVELOPE_DURATION(ADSRAttackDurationSeconds, adsrEnvelopeParameters, attackSamples, ampEnvelope)
KX_ENVELOPE_DURATION(ADSRHoldDurationSeconds, adsrEnvelopeParameters, holdSamples, ampEnvelope)
KX_ENVELOPE_DURATION(ADSRDecayDurationSeconds, adsrEnvelopeParameters, decaySamples, ampEnvelope)
KX_ENVELOPE_FRACTION(ADSRSustainFraction, adsrEnvelopeParameters, ampEnvelope)
KX_ENVELOPE_DURATION(ADSRReleaseHoldDurationSeconds, adsrEnvelopeParameters, releaseHoldSamples, ampEnvelope)
KX_ENVELOPE_DURATION(ADSRReleaseDurationSeconds, adsrEnvelopeParameters, releaseSamples, ampEnvelope)
KX_ENVELOPE_DURATION(FilterAttackDurationSeconds, filterEnvelopeParameters, attackSamples, filterEnvelope)
KX_ENVELOPE_DURATION(FilterDecayDurationSeconds, filterEnvelopeParameters, decaySamples, filterEnvelope)
KX_ENVELOPE_FRACTION(FilterSustainFraction, filterEnvelopeParameters, filterEnvelope)
KX_ENVELOPE_DURATION(FilterReleaseDurationSeconds, filterEnvelopeParameters, releaseSamples, filterEnvelope)
KX_ENVELOPE_DURATION(PitchAttackDurationSeconds, pitchEnvelopeParameters, attackSamples, pitchEnvelope)
KX_ENVELOPE_DURATION(PitchDecayDurationSeconds, pitchEnvelopeParameters, decaySamples, pitchEnvelope)
KX_ENVELOPE_FRACTION(PitchSustainFraction, pitchEnvelopeParameters, pitchEnvelope)
KX_ENVELOPE_DURATION(PitchReleaseDurationSeconds, pitchEnvelopeParameters, releaseSamples, pitchEnvelope)

#undef KX_ENVELOPE_DURATION
#undef KX_ENVELOPE_FRACTION
