#include "Tonewright/Native/Core/SamplerVoice.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Native/Core/SampleBuffer.hpp"

namespace TonewrightCore {

namespace {

constexpr float kMiddleC = 261.626f;
constexpr float kVintageKeyTrackBase = 130.81f;
constexpr float kNyquist44k = 22050.0f;

/// A frame of one channel block; frames outside the data read 0.
inline float frameAt(const float* channel, int index, int count) {
    return (index >= 0 && index < count) ? channel[index] : 0.0f;
}

} // namespace

void SamplerVoice::init(double newSampleRate) {
    sampleRate = static_cast<float>(newSampleRate);
    leftFilter.init(newSampleRate);
    rightFilter.init(newSampleRate);
    leftFilter2.init(newSampleRate);
    rightFilter2.init(newSampleRate);
    ampEnvelope.init(analogLike);
    filterEnvelope.init(analogLike);
    pitchEnvelope.init(analogLike);
    vibratoLFO.waveTable.init(256);
    vibratoLFO.waveTable.sinusoid(1.0f);
    vibratoLFO.init(newSampleRate / 16.0, 5.0f, 256);
    restartVoiceLFO = false;
    tempGain = 0;
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;
}

void SamplerVoice::setSampleIncrement(const SampleBuffer* buffer, float frequency) {
    if (!buffer) return;
    increment = (static_cast<double>(buffer->sampleRate) / sampleRate) *
                (static_cast<double>(frequency) / buffer->noteFrequency);
}

void SamplerVoice::setFilterSampleRate(bool isJunoFilter) {
    if (isJunoFilter) {
        leftFilter2.updateSampleRate(sampleRate);
        rightFilter2.updateSampleRate(sampleRate);
    } else {
        leftFilter.sampleRateHz = sampleRate;
        rightFilter.sampleRateHz = sampleRate;
    }
}

void SamplerVoice::setUpGlide(float newFrequency) {
    glideSemitones = 0;
    if (glideSecPerOctave && glideSecPerOctave->load() != 0.0f && noteFrequency != 0.0f &&
        noteFrequency != newFrequency) {
        glideSemitones = -12.0f * std::log2(newFrequency / noteFrequency);
        if (std::fabs(glideSemitones) < 0.01f) glideSemitones = 0;
    }
}

void SamplerVoice::applyVibratoPhaseRule() {
    if (restartVoiceLFO || !hasStartedLFO) {
        vibratoLFO.phase = 0;
        hasStartedLFO = true;
    }
}

void SamplerVoice::start(unsigned note, float newSampleRate, float frequency, float volume, SampleBuffer* buffer,
                         bool isLegato, bool isGlideOn, bool isJunoFilter) {
    sampleBuffer = buffer;
    sampleRate = newSampleRate;
    setSampleIncrement(buffer, frequency);
    indexPoint = buffer ? buffer->startPoint : 0;
    multiplier = 1;
    isLooping = buffer && buffer->isLooping;
    noteVolume = volume;

    ampEnvelope.start();
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;

    setFilterSampleRate(isJunoFilter);

    filterEnvelope.start();
    pitchEnvelope.start();
    vibratoSemitones = glideSemitones = pitchEnvelopeSemitones = 0;

    if (isGlideOn && !isLegato) setUpGlide(frequency);

    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);
    applyVibratoPhaseRule();
}

void SamplerVoice::restartNewNote(unsigned note, float newSampleRate, float frequency, float volume,
                                  SampleBuffer* buffer, bool /*isOSC*/, bool isLegato, bool isGlideOn,
                                  bool isJunoFilter) {
    sampleRate = newSampleRate;
    setFilterSampleRate(isJunoFilter);
    setSampleIncrement(sampleBuffer, frequency);
    if (!isLegato || isGlideOn) setUpGlide(frequency);
    pitchEnvelopeSemitones = vibratoSemitones = 0;
    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);

    tempNoteVolume = noteVolume;
    newSampleBuffer = buffer;
    ampEnvelope.restart();
    noteVolume = volume;
    filterEnvelope.restart();
    pitchEnvelope.restart();
    applyVibratoPhaseRule();
}

void SamplerVoice::restartNewNoteLegato(unsigned note, float newSampleRate, float frequency, bool isGlideOn,
                                        bool isJunoFilter) {
    sampleRate = newSampleRate;
    setFilterSampleRate(isJunoFilter);
    setSampleIncrement(sampleBuffer, frequency);
    if (isGlideOn) setUpGlide(frequency);
    noteFrequency = frequency;
    noteNumber = static_cast<int>(note);
}

void SamplerVoice::restartSameNote(float volume, SampleBuffer* buffer, bool /*isOSC*/) {
    tempNoteVolume = noteVolume;
    newSampleBuffer = buffer;
    ampEnvelope.restart();
    noteVolume = volume;
    filterEnvelope.restart();
    pitchEnvelope.restart();
    applyVibratoPhaseRule();
}

void SamplerVoice::release(bool loopThruRelease) {
    if (!loopThruRelease) isLooping = false;
    ampEnvelope.release();
    filterEnvelope.release();
    pitchEnvelope.release();
}

void SamplerVoice::stop() {
    noteNumber = -1;
    ampEnvelope.reset();
    gainRampValue = gainRampTarget = gainRampIncrement = 0;
    gainRampCount = 0;
    filterEnvelope.reset();
    pitchEnvelope.reset();
}

void SamplerVoice::setGainRamp(int sampleCount, float value) {
    gainRampCount = sampleCount;
    gainRampTarget = value;
    if (sampleCount >= 1) {
        gainRampIncrement = (value - gainRampValue) / static_cast<float>(sampleCount);
    } else {
        gainRampValue = value;
        gainRampIncrement = 0;
    }
}

bool SamplerVoice::prepToGetSamples(int sampleCount, float masterVolume, float pitchOffset, float cutoffMultiple,
                                    float keyTracking, float cutoffEnvelopeStrength,
                                    float cutoffEnvelopeVelocityScaling, float resLinear, float pitchADSRSemitones,
                                    float voiceLFODepth, float voiceLFOFrequency, float isVintageFilterADSR,
                                    float isJunoFilter, float /*isGlideOn*/, float userCutoff) {
    if (ampEnvelope.isIdle()) return true;

    if (ampEnvelope.isPreStarting()) {
        tempGain = tempNoteVolume * masterVolume;
        setGainRamp(sampleCount, ampEnvelope.getSample());
        if (!ampEnvelope.isPreStarting()) {
            tempGain = noteVolume * masterVolume;
            setGainRamp(sampleCount, ampEnvelope.getSample());
            sampleBuffer = newSampleBuffer;
            if (sampleBuffer) {
                setSampleIncrement(sampleBuffer, noteFrequency);
                indexPoint = sampleBuffer->startPoint;
                isLooping = sampleBuffer->isLooping;
            }
        }
    } else {
        tempGain = noteVolume * masterVolume;
        float value = ampEnvelope.getSample();
        if (ampEnvelope.isSustaining()) value = ampEnvelope.pParameters->sustainFraction;
        setGainRamp(sampleCount, value);
    }

    const float glideRate = glideSecPerOctave ? glideSecPerOctave->load() : 0.0f;
    if (glideRate != 0.0f && glideSemitones != 0.0f) {
        const float step = 12.0f * (static_cast<float>(sampleCount) / sampleRate) / glideRate;
        if (glideSemitones < 0.0f)
            glideSemitones = std::min(glideSemitones + step, 0.0f);
        else
            glideSemitones = std::max(glideSemitones - step, 0.0f);
    }

    pitchEnvelopeSemitones = pitchEnvelope.getSample() * pitchADSRSemitones;

    vibratoLFO.setFrequency(voiceLFOFrequency);
    vibratoSemitones = vibratoLFO.getSample() * voiceLFODepth;

    const float semitones = glideSemitones + pitchOffset + pitchEnvelopeSemitones + vibratoSemitones;
    const float pitchFactor = std::pow(2.0f, semitones / 12.0f);
    multiplier = pitchFactor;

    const float velocityFactor =
        (1.0f - cutoffEnvelopeVelocityScaling) + cutoffEnvelopeVelocityScaling * noteVolume;
    float cutoff;
    if (isVintageFilterADSR == 0.0f) {
        if (cutoffMultiple < 0.0f) {
            isFilterEnabled = false;
            return false;
        }
        isFilterEnabled = true;
        const float base = kMiddleC + keyTracking * (noteFrequency * pitchFactor - kMiddleC);
        const float e = filterEnvelope.getSample();
        cutoff = base * (cutoffMultiple + 1.0f + cutoffEnvelopeStrength * velocityFactor * e);
    } else {
        isFilterEnabled = cutoffMultiple >= 0.0f;
        const float pitched = pitchFactor * noteFrequency;
        float e = filterEnvelope.getSample();
        if (filterEnvelope.isSustaining()) e = filterEnvelope.pParameters->sustainFraction;
        const float range = kNyquist44k - userCutoff;
        cutoff = userCutoff + range * (velocityFactor * cutoffEnvelopeStrength * e);
        if (pitched > kVintageKeyTrackBase) {
            const float ratio = pitched / kVintageKeyTrackBase;
            const float x = std::max(1.0f / (12.0f - std::log2(ratio)), 0.041666668f);
            cutoff += range * (std::pow(ratio, x) - 1.0f) * keyTracking / 3.33f;
        }
        cutoff = std::min(cutoff, kNyquist44k);
    }

    if (isJunoFilter != 0.0f) {
        leftFilter2.setParameters(cutoff, resLinear);
        rightFilter2.setParameters(cutoff, resLinear);
    } else {
        leftFilter.setParameters(cutoff, resLinear);
        rightFilter.setParameters(cutoff, resLinear);
    }
    return false;
}

bool SamplerVoice::getSamples(int sampleCount, float* leftOutput, float* rightOutput, bool isJunoFilter) {
    for (int f = 0; f < sampleCount; ++f) {
        if (gainRampCount >= 1) {
            gainRampValue += gainRampIncrement;
            --gainRampCount;
        }
        const SampleBuffer* buffer = sampleBuffer;
        if (!buffer) return true;
        if (indexPoint > buffer->endPoint) return true;

        float left = 0, right = 0;
        if (buffer->samples && buffer->sampleCount > 0 && indexPoint >= 0.0 && indexPoint < buffer->sampleCount) {
            const float gain = tempGain * gainRampValue;
            const int count = buffer->sampleCount;
            const int i = static_cast<int>(indexPoint);
            const float t = static_cast<float>(indexPoint - i);
            const float* channel0 = buffer->samples;
            left = ((1.0f - t) * frameAt(channel0, i, count) + t * frameAt(channel0, i + 1, count)) * gain;
            if (buffer->channelCount < 2) {
                right = left;
            } else {
                const float* channel1 = buffer->samples + count;
                right = ((1.0f - t) * frameAt(channel1, i, count) + t * frameAt(channel1, i + 1, count)) * gain;
            }
        }

        indexPoint += multiplier * increment;
        if (buffer->isLooping && isLooping && indexPoint > buffer->loopEndPoint)
            indexPoint = indexPoint - buffer->loopEndPoint + buffer->loopStartPoint;

        if (isFilterEnabled) {
            if (isJunoFilter) {
                left = leftFilter2.process(left);
                right = rightFilter2.process(right);
            } else {
                left = leftFilter.process(left);
                right = rightFilter.process(right);
            }
        }
        leftOutput[f] += left;
        rightOutput[f] += right;
    }
    return false;
}

} // namespace TonewrightCore
