/*
 * Plays a looping bar of beats by sending note-ons to a sampler from a timeline tap on its own
 * unit. Control methods work under mutex_, change state_ and publish a copy; render takes the
 * newest copy through an atomic slot exchange, so it never waits for the lock. Tempo is kept as
 * beats per sample, which ties it to the output rate: when that rate changes, the tap is made anew
 * and the position and beats are converted. Sounds arrive as a two-zone preset, with generated
 * beeps when neither given file exists at set-up. Methods that load presets take the mutex
 * themselves and are called with it released.
 */
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWSamplerMetronome.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWPresetManager.hpp"

namespace {

constexpr double kDefaultTempo = 120;
constexpr int kDefaultBeats = 4;
// The bar length is passed to TWTimelineSetState as a 32-bit frame count, so a longer bar would
// not fit.
constexpr double kLongestBar = std::numeric_limits<std::uint32_t>::max();
// Timeline times stay integers a double holds exactly.
constexpr double kLongestTime = 0x1p53;

constexpr double kBeepRate = 44100;
// About 39 ms at 44.1 kHz. The fade-out start and length add up to exactly this count (396 + 1323
// = 1719); the fade loop indexes by that sum, so the three have to change together.
constexpr std::uint32_t kBeepFrames = 1719;
constexpr std::uint32_t kBeepFadeIn = 176;
constexpr std::uint32_t kBeepFadeOutStart = 396;
constexpr std::uint32_t kBeepFadeOut = 1323;

// The error_code overload does not throw, so a path that cannot be examined counts as absent, as
// does an empty one.
bool soundExists(const std::filesystem::path& sound) {
    std::error_code error;
    return !sound.empty() && std::filesystem::exists(sound, error);
}

platform::AudioTimeStamp hostNow() {
    platform::AudioTimeStamp now;
    now.hostTime = platform::HostTime::now();
    // Only the host time is marked valid, since the other fields are not filled in.
    now.flags = platform::TimeStampFlag::HostTimeValid;
    return now;
}

/// A sine of frequency / 2 with a linear fade-in and a squared fade-out, in single precision.
std::vector<float> beepSamples(float frequency, float amplitude) {
    std::vector<float> samples(kBeepFrames);
    // This is half a cycle, as the sine advances by pi over it. For 2093 it is about 21 samples,
    // which gives a tone of 1046.5 Hz.
    const float period = static_cast<float>(kBeepRate) / frequency;
    for (std::uint32_t i = 0; i < kBeepFrames; ++i) {
        samples[i] = amplitude * std::sin(std::numbers::pi_v<float> * static_cast<float>(i) / period);
    }
    for (std::uint32_t i = 0; i < kBeepFadeIn; ++i) {
        samples[i] *= static_cast<float>(i) / static_cast<float>(kBeepFadeIn);
    }
    for (std::uint32_t k = 0; k < kBeepFadeOut; ++k) {
        const float x = static_cast<float>(k) / static_cast<float>(kBeepFadeOut);
        // Equals (1 - x) squared: 1 at the start of the fade, 0.25 half-way and close to 0 at the
        // last sample, so the beep ends without a click.
        samples[kBeepFadeOutStart + k] *= x * (x - 2) + 1;
    }
    return samples;
}

/// Mono 32-bit float CAF at 44.1 kHz; a failure is logged.
void writeBeep(const std::filesystem::path& path, float frequency, float amplitude) {
    try {
        const platform::AudioFormatSettings settings{
            {platform::kFormatIDKey, std::int64_t{platform::AudioFormatID::LinearPCM}},
            {platform::kSampleRateKey, kBeepRate},
            {platform::kNumberOfChannelsKey, std::int64_t{1}},
            {platform::kLinearPCMBitDepthKey, std::int64_t{32}},
            {platform::kLinearPCMIsFloatKey, true}};
        const auto file =
            platform::AudioFile::openForWriting(path, settings, platform::CommonFormat::PCMFloat32, true);
        const auto buffer = platform::PCMBuffer::make(file->processingFormat(), kBeepFrames);
        const std::vector<float> samples = beepSamples(frequency, amplitude);
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        buffer->setFrameLength(kBeepFrames);
        file->write(*buffer);
    } catch (const platform::Error& error) {
        TWLog(error.description(), TWLogOptions{.type = OSLogType::Error});
    }
}

} // namespace

std::shared_ptr<TWSamplerMetronome> TWSamplerMetronome::make(const std::filesystem::path& sound,
                                                             const std::filesystem::path& downBeatSound) {
    std::shared_ptr<TWSamplerMetronome> metronome(new TWSamplerMetronome());
    metronome->setUp(sound, downBeatSound);
    return metronome;
}

TWSamplerMetronome::TWSamplerMetronome() = default;

TWSamplerMetronome::~TWSamplerMetronome() {
    // The listener was registered with a plain pointer to this object, so it has to go before the
    // object does. The flag skips the removal when set-up never reached the registration.
    if (listening_) unit()->removePropertyListener(platform::AudioUnitProperty::SampleRate, &outputRateChanged, this);
}

void TWSamplerMetronome::setUp(const std::filesystem::path& sound, const std::filesystem::path& downBeatSound) {
    // Read first, because the tempo calculations below divide by it.
    sampleRate_ = (*unit()->outputBusses())[0].format().sampleRate();
    sound_ = sound;
    downBeatSound_ = downBeatSound;
    logMissing(sound);
    logMissing(downBeatSound);
    // Called without the lock, as both methods take mutex_ themselves.
    if (!setPresetWithSound(sound, downBeatSound)) loadDefaultSounds();
    tap_ = TWTimelineTap::make(unit(), timelineBlock());
    if (tap_) tap_->setPreRender(true);
    {
        const std::lock_guard lock(mutex_);
        // Seeds the old tempo with the new one, so that changeTempoAndBeats, which converts the
        // timeline's position from old to new, has a valid ratio of 1 to work with.
        beatsPerSample_ = kDefaultTempo / 60 / sampleRate_;
        changeTempoAndBeats(kDefaultTempo, kDefaultBeats, nullptr);
    }
    unit()->addPropertyListener(platform::AudioUnitProperty::SampleRate, &outputRateChanged, this);
    listening_ = true;
}

void TWSamplerMetronome::outputRateChanged(void* metronome, platform::AudioUnit*, platform::AudioUnitPropertyID,
                                           platform::AudioUnitScope scope, platform::AudioUnitElement element) {
    // Only output bus 0 matters, the one whose format sets sampleRate_.
    if (scope == platform::AudioUnitScopeID::Output && element == 0) {
        static_cast<TWSamplerMetronome*>(metronome)->followOutputRate();
    }
}

void TWSamplerMetronome::followOutputRate() {
    // The format only changes while the unit is not allocated, so nothing renders meanwhile.
    const double rate = (*unit()->outputBusses())[0].format().sampleRate();
    bool reloadBeeps = false;
    {
        const std::lock_guard lock(mutex_);
        // An unusable rate is ignored, and a notification without a real change does not disturb
        // the running timeline.
        if (!(std::isfinite(rate) && rate > 0) || rate == sampleRate_) return;
        const int beats = state_.beatCount;
        // Tempo and position are worked out before the tap and sampleRate_ are replaced, as both
        // depend on the old rate. Beats are the unit that survives: frame 22050 at 120 bpm and
        // 44.1 kHz is beat 1, which becomes frame 24000 at 48 kHz.
        const double bpm = beatsPerSample_ * sampleRate_ * 60;
        bool running = false;
        double position = 0;  // in beats
        if (tap_) {
            running = TWTimelineIsStarted(tap_->timeline());
            position = TWTimelineTimeAtTime(tap_->timeline(), nullptr) * beatsPerSample_;
        }
        // The timeline converts host times at its format's rate: a new one for the new rate.
        tap_.reset();
        tap_ = TWTimelineTap::make(unit(), timelineBlock());
        if (tap_) tap_->setPreRender(true);
        sampleRate_ = rate;

        // The same tempo, unless a beat would be under a frame or the bar past 32 bits.
        const double framesPerBeat = std::clamp(60 * rate / bpm, 1.0, kLongestBar / beats);
        if (framesPerBeat != 60 * rate / bpm) TWLog("Tempo out of range at", rate, "Hz, now", 60 * rate / framesPerBeat);
        const double beatsPerSample = 1 / framesPerBeat;
        // Multiplying back can round to just above the limit, hence the second bound.
        const double barLength = std::min(beats * framesPerBeat, kLongestBar);
        double time = std::round(position / beatsPerSample);
        // Written as a negated range test so that NaN also falls back to the start of the bar.
        if (!(time >= 0 && time < kLongestTime)) time = 0;
        if (tap_) {
            TWTimeline* timeline = tap_->timeline();
            TWTimelineSetLoop(timeline, 0, barLength);
            if (running) {
                const platform::AudioTimeStamp now = hostNow();
                TWTimelineSetTimeAtTime(timeline, static_cast<std::int64_t>(time), &now);
            } else {
                TWTimelineSetTime(timeline, static_cast<std::int64_t>(time));
            }
        }
        placeBeats(beatsPerSample, beats);
        reloadBeeps = beeps_;
    }
    // The sampler builds its instrument again from its files, and the beeps' are gone.
    if (reloadBeeps) loadDefaultSounds();
}

double TWSamplerMetronome::sampleRate() const {
    const std::lock_guard lock(mutex_);
    return sampleRate_;
}

void TWSamplerMetronome::logMissing(const std::filesystem::path& sound) const {
    if (!sound.empty() && !soundExists(sound)) TWLog("File doesn't exist at " + sound.string());
}

double TWSamplerMetronome::tempo() const {
    const std::lock_guard lock(mutex_);
    // The tempo is not stored but derived: 1/22050 beats per sample at 44100 Hz gives 120. Both
    // factors are read under one lock because a rate change replaces both.
    return beatsPerSample_ * sampleRate_ * 60;
}

void TWSamplerMetronome::setTempo(double bpm, const platform::AudioTimeStamp* audioTime) {
    const std::lock_guard lock(mutex_);
    changeTempoAndBeats(bpm, state_.beatCount, audioTime);
}

int TWSamplerMetronome::beatCount() const {
    const std::lock_guard lock(mutex_);
    return state_.beatCount;
}

void TWSamplerMetronome::setBeatCount(int beats, const platform::AudioTimeStamp* audioTime) {
    const std::lock_guard lock(mutex_);
    changeTempoAndBeats(beatsPerSample_ * sampleRate_ * 60, beats, audioTime);
}

bool TWSamplerMetronome::setTempoAndBeats(double bpm, int beats, const platform::AudioTimeStamp* audioTime) {
    const std::lock_guard lock(mutex_);
    return changeTempoAndBeats(bpm, beats, audioTime);
}

// The caller must hold mutex_. The tempo and beat count are stored only at the end, by placeBeats,
// so each failing return leaves them as they were.
bool TWSamplerMetronome::changeTempoAndBeats(double bpm, int beats, const platform::AudioTimeStamp* audioTime) {
    if (beats > kMaximumBeats) {
        TWLog("Beats must be <= 32");
        return false;
    }
    if (beats < 1) {
        TWLog("Beats must be >= 1");
        return false;
    }
    const double beatsPerSample = bpm / 60 / sampleRate_;
    const double barLength = beats / beatsPerSample;
    // A bar of at least as many frames as beats means a frame or more per beat, so at 44.1 kHz the
    // tempo can go up to about 2646000 bpm. NaN fails the comparisons and is refused too.
    if (!(std::isfinite(bpm) && bpm > 0 && barLength >= beats && barLength <= kLongestBar)) {
        TWLog("Tempo out of range:", bpm);
        return false;
    }
    if (tap_) {
        // The same position in beats at the new tempo.
        TWTimeline* timeline = tap_->timeline();
        // The same time stamp serves to read the position and to set the new state, so time
        // passing between the two calls does not shift the beat.
        platform::AudioTimeStamp at = audioTime ? *audioTime : hostNow();
        double current = TWTimelineTimeAtTime(timeline, &at);
        if (current > barLength) current -= barLength;
        // Old frames become beats and then new frames: going from 120 to 240 bpm at 44.1 kHz,
        // frame 22050 is beat 1 and turns into about frame 11025.
        const double time = std::trunc(beatsPerSample_ * current / beatsPerSample);
        if (!(std::fabs(time) < kLongestTime)) {
            TWLog("TWSamplerMetronome cannot place the timeline at", time, TWLogOptions{.type = OSLogType::Error});
            return false;
        }
        // A running timeline gets its position and loop in one call for one moment, and a refusal
        // ends the change before anything is stored.
        if (TWTimelineIsStarted(timeline)) {
            if (!TWTimelineSetState(timeline, static_cast<std::int64_t>(time), 0,
                                    static_cast<std::uint32_t>(barLength), &at)) {
                return false;
            }
        } else {
            TWTimelineSetTime(timeline, static_cast<std::int64_t>(time));
            TWTimelineSetLoop(timeline, 0, barLength);
        }
    }
    placeBeats(beatsPerSample, beats);
    return true;
}

// The caller must hold mutex_, which publish relies on. Beat times are frames from the start of
// the bar and may be fractional; at 120 bpm and 44.1 kHz four beats fall on 0, 22050, 44100 and
// 66150. Unused entries stay 0 and do not sound, because render stops at beatCount.
void TWSamplerMetronome::placeBeats(double beatsPerSample, int beats) {
    beatsPerSample_ = beatsPerSample;
    state_.beatCount = beats;
    state_.triggers.fill(0);
    for (int i = 0; i < beats; ++i) state_.triggers[static_cast<std::size_t>(i)] = i / beatsPerSample;
    publish();
}

bool TWSamplerMetronome::play() {
    const std::lock_guard lock(mutex_);
    // Without a tap there is no timeline, so this reports false.
    return tap_ && TWTimelineStart(tap_->timeline());
}

void TWSamplerMetronome::playAt(const platform::AudioTimeStamp& audioTime) {
    const std::lock_guard lock(mutex_);
    if (tap_) TWTimelineStartAtTime(tap_->timeline(), &audioTime);
}

void TWSamplerMetronome::stop() {
    const std::lock_guard lock(mutex_);
    if (tap_) TWTimelineStop(tap_->timeline());
}

bool TWSamplerMetronome::isPlaying() const {
    const std::lock_guard lock(mutex_);
    return tap_ && TWTimelineIsStarted(tap_->timeline());
}

double TWSamplerMetronome::beatTimeAtTime(platform::AudioTimeStamp* audioTime) {
    const std::lock_guard lock(mutex_);
    if (!tap_) return 0;
    return TWTimelineTimeAtTime(tap_->timeline(), audioTime) * beatsPerSample_;
}

void TWSamplerMetronome::setBeatTime(double beats, const platform::AudioTimeStamp* audioTime) {
    const std::lock_guard lock(mutex_);
    const double samples = std::trunc(beats / beatsPerSample_);
    // Catches NaN as well as values outside the range, and protects the integer conversions below.
    if (!(samples >= 0 && samples < kLongestTime)) {
        TWLog("Beat time out of range:", beats);
        return;
    }
    if (!tap_) return;
    if (audioTime) {
        TWTimelineSetTimeAtTime(tap_->timeline(), static_cast<std::int64_t>(samples), audioTime);
    } else {
        TWTimelineSetTime(tap_->timeline(), static_cast<std::int64_t>(samples));
    }
}

std::filesystem::path TWSamplerMetronome::sound() const {
    const std::lock_guard lock(mutex_);
    return sound_;
}

void TWSamplerMetronome::setSound(const std::filesystem::path& sound) { replaceSound(sound_, sound); }

// The field is one of the two sound members, so it is written under the lock. Both paths are
// copied there too: the preset holds both sounds and has to be rebuilt whole, which happens after
// the lock is released.
void TWSamplerMetronome::replaceSound(std::filesystem::path& field, const std::filesystem::path& sound) {
    std::filesystem::path beatSound;
    std::filesystem::path downBeatSound;
    {
        const std::lock_guard lock(mutex_);
        field = sound;
        beatSound = sound_;
        downBeatSound = downBeatSound_;
    }
    logMissing(sound);
    setPresetWithSound(beatSound, downBeatSound);
}

std::filesystem::path TWSamplerMetronome::downBeatSound() const {
    const std::lock_guard lock(mutex_);
    return downBeatSound_;
}

void TWSamplerMetronome::setDownBeatSound(const std::filesystem::path& sound) { replaceSound(downBeatSound_, sound); }

double TWSamplerMetronome::beatVolume() const {
    const std::lock_guard lock(mutex_);
    return beatVolume_ / 255.0;
}

void TWSamplerMetronome::setBeatVolume(double volume) { setVolumeByte(beatVolume_, volume); }

double TWSamplerMetronome::downBeatVolume() const {
    const std::lock_guard lock(mutex_);
    return downBeatVolume_ / 255.0;
}

void TWSamplerMetronome::setDownBeatVolume(double volume) { setVolumeByte(downBeatVolume_, volume); }

void TWSamplerMetronome::setVolumeByte(std::uint8_t& byte, double volume) {
    if (std::isnan(volume)) {
        TWLog("Volume must be a number");
        return;
    }
    const std::lock_guard lock(mutex_);
    // The fraction is cut off: 0.5 gives 127, which beatVolume reads back as about 0.498.
    byte = static_cast<std::uint8_t>(std::clamp(volume, 0.0, 1.0) * 255);
    publish();
}

std::uint8_t TWSamplerMetronome::velocity(std::uint8_t volume) {
    // Maps 0 to 255 onto the MIDI range 0 to 127, rounding to nearest: 127 gives 63. A volume byte
    // of 1 rounds to 0 and is therefore silent.
    return static_cast<std::uint8_t>(std::lround(volume * 127.0 / 255.0));
}

bool TWSamplerMetronome::setPresetWithSound(const std::filesystem::path& sound,
                                            const std::filesystem::path& downBeatSound) {
    const bool beat = soundExists(sound);
    const bool downBeat = soundExists(downBeatSound);
    if (beat || downBeat) {
        // When one file is missing, the other stands in for it on both keys. The order matters:
        // the first path lands on key 0 and the second on key 1.
        const std::filesystem::path& first = beat ? sound : downBeatSound;
        const std::filesystem::path& second = downBeat ? downBeatSound : first;
        const auto preset = TWPresetManager::presetWithFilePaths({first.string(), second.string()}, true);
        TWSamplerPreset::setPreset(*this, preset);
    }
    const std::lock_guard lock(mutex_);
    // With neither file present the sampler's preset is not touched; this flag is what makes
    // render send no notes.
    state_.hasSound = beat || downBeat;
    if (state_.hasSound) beeps_ = false;
    publish();
    return state_.hasSound;
}

void TWSamplerMetronome::loadDefaultSounds() {
    // A folder of its own, so that metronomes made at once never share the files.
    std::filesystem::path folder;
    try {
        folder = platform::Paths::temporary() / ("metronome-" + platform::makeUUID());
        std::filesystem::create_directory(folder);
    } catch (const platform::Error& error) {
        TWLog(error.description(), TWLogOptions{.type = OSLogType::Error});
        return;
    } catch (const std::filesystem::filesystem_error& error) {
        TWLog(error.what(), TWLogOptions{.type = OSLogType::Error});
        return;
    }
    const std::filesystem::path high = folder / "highBeep.caf";
    const std::filesystem::path low = folder / "lowBeep.caf";
    writeBeep(high, 2093.0F, 1.0F);
    writeBeep(low, 1046.5F, 0.75F);
    if (setPresetWithSound(low, high)) {
        const std::lock_guard lock(mutex_);
        // Has to come after setPresetWithSound, which clears the flag whenever it finds a file.
        // followOutputRate reads it to know that the beeps must be generated again.
        beeps_ = true;
    }
    std::error_code ignored;
    // The files go before the folder, since remove only deletes an empty directory. Failures are
    // ignored.
    std::filesystem::remove(high, ignored);
    std::filesystem::remove(low, ignored);
    std::filesystem::remove(folder, ignored);
}

TWTimelineBlock TWSamplerMetronome::timelineBlock() {
    // The block holds a plain pointer to this object, so it must not be called once the object is
    // gone.
    return [this](TWTimeline*, const platform::AudioTimeStamp* timeStamp, std::uint32_t bufferOffset,
                  std::uint32_t frameCount, platform::AudioBufferList*) {
        if (timeStamp) render(*timeStamp, bufferOffset, frameCount);
    };
}

void TWSamplerMetronome::render(const platform::AudioTimeStamp& stretch, std::uint32_t bufferOffset,
                                std::uint32_t frames) noexcept {
    if (waitingSlot_.load(std::memory_order_relaxed) & kFresh) {
        // Trades the slot last read for the newest one. The returned slot goes back without
        // kFresh, so the next call keeps its current slot until something new is published. The
        // exchange's acquire makes the slot's contents visible, which is why the check before it
        // can be relaxed.
        readSlot_ = waitingSlot_.exchange(readSlot_, std::memory_order_acq_rel) & kSlotMask;
    }
    const RenderState& state = slots_[readSlot_];
    if (!state.hasSound) return;
    const double start = stretch.sampleTime;
    const double end = start + frames;
    for (std::int32_t i = 0; i < state.beatCount; ++i) {
        const double trigger = state.triggers[static_cast<std::size_t>(i)];
        // The end is excluded, so a beat exactly between two stretches sounds once, in the later
        // one.
        if (!(start <= trigger && trigger < end)) continue;
        const std::uint8_t velocity = i == 0 ? state.downBeatVelocity : state.beatVelocity;
        // Velocity 0 would be a note-off.
        if (velocity == 0) continue;
        // For a stretch starting at frame 22000 and a beat at 22050 the note comes 50 frames in,
        // plus the stretch's own place in the buffer. A fractional beat time is rounded down.
        const auto offset = static_cast<std::uint32_t>(trigger - start) + bufferOffset;
        sendNoteOn(i == 0 ? kDownBeatNote : kBeatNote, velocity, offset);
    }
}

void TWSamplerMetronome::sendNoteOn(std::uint8_t note, std::uint8_t velocity, std::uint32_t offset) noexcept {
    // 0x90 is a MIDI note-on on the first channel.
    platform::MusicDeviceMIDIEvent(unit().get(), 0x90, note, velocity, offset);
}

void TWSamplerMetronome::publish() {
    state_.beatVelocity = velocity(beatVolume_);
    state_.downBeatVelocity = velocity(downBeatVolume_);
    // The caller must hold mutex_, since writeSlot_ and state_ have no other protection. The slot
    // is filled before the exchange, whose release lets render see it complete. The slot that
    // comes back may hold a state render never took; it is simply overwritten next time, as only
    // the newest state counts.
    slots_[writeSlot_] = state_;
    writeSlot_ = waitingSlot_.exchange(static_cast<std::uint8_t>(writeSlot_ | kFresh), std::memory_order_acq_rel) &
                 kSlotMask;
}
