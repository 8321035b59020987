/*
 * Drives a sampler audio unit and its kernel from a node. make builds the node, then setUp creates
 * the unit and sends it the stored values; after that each setter goes through setProperty, which
 * filters the value, stores it and forwards it by its route. Notes, voice control and loading skip
 * that path and call the kernel's functions on the unit's dsp. Without a unit those calls do
 * nothing, while setters still store their value. Loaded samples need a key map built afterwards,
 * and stopAllVoices has to be paired with restartVoices before notes play again.
 */
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Nodes/TWOwnUnitSetUp.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"
#include "Tonewright/Native/Kernels/TWSamplerDSP.hpp"

namespace {

// Valid note numbers are 0 to 127. The methods that take a note check this before they touch the
// unit, because a uint8_t can hold up to 255.
constexpr std::uint8_t kNoteCount = 128;

// The position in this list is the kernel address, 0 for masterVolume up to 9 for glideRate.
// setProperty indexes treeParameters_ by address, so a changed order would send values to the
// wrong parameter.
const char* const kTreeIdentifiers[10] = {
    "masterVolume",      "pitchBend",    "vibratoDepth",   "vibratoFrequency", "voiceVibratoDepth",
    "voiceVibratoFrequency", "filterCutoff", "filterStrength", "filterResonance", "glideRate",
};

/// A finite value that stays finite when sent to the kernel as a 32-bit float.
bool isFiniteFloat(double value) { return std::fabs(value) <= std::numeric_limits<float>::max(); }

/// An initial value that is not a finite float is replaced by the parameter's default.
void keepFinite(double& value, double fallback) {
    // NaN fails the comparison in isFiniteFloat just as infinities do. A double such as 1e39 is
    // finite but exceeds the float maximum of about 3.4e38, so it is replaced as well.
    if (!isFiniteFloat(value)) value = fallback;
}
// Lets the parameter macro expand to the same call for bool members, which have nothing to check.
void keepFinite(bool& /*value*/, bool /*fallback*/) {}

/// Why loading a sample stopped, for the log.
std::string loadFailure(const std::exception& error) {
    // A vector asked for more elements than it can ever hold throws length_error instead of
    // bad_alloc; both are logged as a lack of memory.
    if (dynamic_cast<const std::bad_alloc*>(&error) || dynamic_cast<const std::length_error*>(&error)) {
        return "not enough memory";
    }
    return error.what();
}

} // namespace

std::shared_ptr<TWSampler> TWSampler::make() { return make(Parameters{}); }

std::shared_ptr<TWSampler> TWSampler::make(const Parameters& parameters) {
    // The constructor is protected, so make_shared cannot call it. setUp has to wait until this
    // shared_ptr owns the node, which is why it is not part of the constructor.
    std::shared_ptr<TWSampler> node(new TWSampler(parameters));
    node->setUp();
    return node;
}

TWSampler::TWSampler(const Parameters& parameters) : values_(parameters), rampDuration_(TWSettings::rampDuration()) {
    const Parameters defaults;
#define TW_SAMPLER_KEEP_FINITE(type, argument, property, Property, address, route, unitProperty)                    \
    keepFinite(values_.argument, defaults.argument);
    // Expands to one keepFinite call per parameter, so a parameter added to the list is checked
    // without a change here.
    TW_SAMPLER_PARAMETERS(TW_SAMPLER_KEEP_FINITE)
#undef TW_SAMPLER_KEEP_FINITE
}

void TWSampler::setUp() {
    const std::shared_ptr<TWSamplerAudioUnit> unit = tw::setUpOwnUnit(*this, kTreeIdentifiers, treeParameters_);
    // With no unit the values stay in values_ and nothing is sent.
    if (unit) sendInitialValues(*unit);
}

void TWSampler::sendInitialValues(TWSamplerAudioUnit& unit) {
    const auto send = [&unit](std::uint64_t address, auto value) {
        unit.setParameterImmediatelyWithAddress(address, static_cast<float>(value));
    };
    const Parameters& v = values_;
    // The order the kernel receives them in: 0–8, 10–19, 20, 21, 22–26, 9, 27–29, 38, 39, 30–37.
    send(0, v.masterVolume);
    send(1, v.pitchBend);
    send(2, v.vibratoDepth);
    send(3, v.vibratoFrequency);
    send(4, v.voiceVibratoDepth);
    send(5, v.voiceVibratoFrequency);
    send(6, v.filterCutoff);
    send(7, v.filterStrength);
    send(8, v.filterResonance);
    send(10, v.attackDuration);
    send(11, v.holdDuration);
    send(12, v.decayDuration);
    send(13, v.sustainLevel);
    send(14, v.releaseHoldDuration);
    send(15, v.releaseDuration);
    send(16, v.filterAttackDuration);
    send(17, v.filterDecayDuration);
    send(18, v.filterSustainLevel);
    send(19, v.filterReleaseDuration);
    send(20, v.filterEnable ? 1 : 0);
    send(21, v.restartVoiceLFO ? 1 : 0);
    send(22, v.pitchAttackDuration);
    send(23, v.pitchDecayDuration);
    send(24, v.pitchSustainLevel);
    send(25, v.pitchReleaseDuration);
    send(26, v.pitchADSRSemitones);
    send(9, v.glideRate);
    send(27, v.loopThruRelease ? 1 : 0);
    send(28, v.isMonophonic ? 1 : 0);
    send(29, v.isLegato ? 1 : 0);
    send(38, v.keyTracking);
    send(39, v.filterEnvelopeVelocityScaling);
    send(30, v.isOSC ? 1 : 0);
    send(31, v.oscWidth);
    send(32, v.isVintageFilterADSR ? 1 : 0);
    send(33, v.isJunoFilter ? 1 : 0);
    send(34, v.isGlideOn ? 1 : 0);
    send(35, v.userCutoff);
    send(36, v.keyATuning);
    send(37, v.numberOfVoices);
}

// MARK: - Properties

template <typename T>
void TWSampler::setProperty(T& stored, T value, std::uint64_t address, Route route,
                            double TWSamplerAudioUnit::Properties::*unitProperty) {
    // NaN, infinities and values beyond a float's range leave the property, the unit and the
    // kernel as they were.
    if constexpr (std::is_floating_point_v<T>) {
        if (!isFiniteFloat(value)) return;
    }
    // The stored values are also read and written on a rendering thread (the software LFOs).
    std::atomic_ref<T> storedValue(stored);
    if (value == storedValue.load(std::memory_order_relaxed)) return;
    // Stored before the unit is looked up, so the getter returns the new value even when there is
    // no unit to receive it.
    storedValue.store(value, std::memory_order_relaxed);
    const std::shared_ptr<TWSamplerAudioUnit> unit = internalAU();
    if (!unit) return;
    // A bool becomes 1 or 0 here. A double may lose precision but cannot overflow, thanks to the
    // check above.
    const auto sent = static_cast<float>(value);
    switch (route) {
    case Route::Tree:
        // An address past the ten entries, or an entry that was never filled, is skipped: the
        // property has changed but the kernel is not told.
        if (address < std::size(treeParameters_) && treeParameters_[address]) {
            // A rendering thread takes the tree observer's own path to the kernel, past the tree's lock.
            if (platform::isRenderThread()) {
                unit->setParameterWithAddress(address, sent);
            } else {
                treeParameters_[address]->setValue(sent);
            }
        }
        break;
    case Route::Direct:
    case Route::Switch:
        // The unit's properties are doubles, so a switch is kept there as 1.0 or 0.0. The write is
        // atomic because a rendering thread may use the same field.
        std::atomic_ref<double>(unit->properties.*unitProperty).store(static_cast<double>(value), std::memory_order_relaxed);
        unit->setParameterWithAddress(address, sent);
        break;
    }
}

#define TW_SAMPLER_PROPERTY(type, argument, property, Property, address, route, unitProperty)                       \
    void TWSampler::set##Property(type value) {                                                                     \
        setProperty<type>(values_.argument, value, address, Route::route,                                           \
                          &TWSamplerAudioUnit::Properties::unitProperty);                                          \
    }
TW_SAMPLER_PARAMETERS(TW_SAMPLER_PROPERTY)
#undef TW_SAMPLER_PROPERTY

void TWSampler::setRampDuration(double value) {
    // The ramp duration is not in the parameter list, so it names its address and unit property
    // itself. It gets the same finite and unchanged checks as the others.
    setProperty<double>(rampDuration_, value, TWSamplerParameterRampDuration, Route::Direct,
                        &TWSamplerAudioUnit::Properties::rampDuration);
}

// MARK: - Notes and voice control

void TWSampler::playWithAdjustment(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t /*channel*/,
                                   double perNoteAdjustment) {
    if (noteNumber >= kNoteCount) return;
    // internalAU returns its own shared_ptr, which keeps the unit and its dsp alive until the
    // kernel call returns, even if the node's unit is replaced meanwhile.
    if (auto unit = internalAU()) doTWSamplerPlayNote(unit->dsp(), noteNumber, velocity, perNoteAdjustment);
}

void TWSampler::stop(std::uint8_t noteNumber) {
    if (noteNumber >= kNoteCount) return;
    if (auto unit = internalAU()) doTWSamplerStopNote(unit->dsp(), noteNumber, false);
}

void TWSampler::silence(std::uint8_t noteNumber) {
    if (noteNumber >= kNoteCount) return;
    // Same kernel call as stop; the last argument, true here, makes the note end at once instead
    // of being released.
    if (auto unit = internalAU()) doTWSamplerStopNote(unit->dsp(), noteNumber, true);
}

void TWSampler::sustainPedal(bool pedalDown) {
    if (auto unit = internalAU()) doTWSamplerSustainPedal(unit->dsp(), pedalDown);
}

void TWSampler::stopAllVoices() {
    if (auto unit = internalAU()) doTWSamplerStopAllVoices(unit->dsp());
}

void TWSampler::releaseAllVoices() {
    if (auto unit = internalAU()) doTWSamplerReleaseAllVoices(unit->dsp());
}

void TWSampler::fadeOutAllVoices() {
    if (auto unit = internalAU()) doTWSamplerFadeOutAllVoices(unit->dsp());
}

void TWSampler::restartGlobalVibrato() {
    if (auto unit = internalAU()) doTWSamplerRestartGlobalVibratoLFO(unit->dsp());
}

void TWSampler::restartVoices() {
    if (auto unit = internalAU()) doTWSamplerRestartVoices(unit->dsp());
}

void TWSampler::setNoteFrequency(std::uint8_t noteNumber, double frequency) {
    // The range is checked before the cast, since a double such as 1e39 has no finite float to
    // become.
    if (noteNumber >= kNoteCount || !isFiniteFloat(frequency)) return;
    if (auto unit = internalAU()) doTWSamplerSetNoteFrequency(unit->dsp(), noteNumber, static_cast<float>(frequency));
}

void TWSampler::setLoop(bool thruRelease) {
    // Goes past setProperty, so values_ is not updated. A later setLoopThruRelease still compares
    // with the old property and sends nothing if they match.
    if (auto unit = internalAU()) doTWSamplerSetLoopThruRelease(unit->dsp(), thruRelease);
}

// MARK: - Loading

void TWSampler::loadTWAudioFile(const TWSampleDescriptor& descriptor, TWAudioFile& file) {
    const std::shared_ptr<TWSamplerAudioUnit> unit = internalAU();
    if (!unit) return;
    const double rate = file.sampleRate();
    const std::int64_t length = file.samplesCount();
    const std::uint32_t channels = file.channelCount();
    // The descriptor given to the kernel holds both counts as 32-bit signed integers, so larger
    // ones are turned away before the casts below.
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max() ||
        channels > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return;
    }
    try {
        const std::optional<TWAudioFile::ChannelData>& channelData = file.floatChannelData();
        // Fewer channel arrays than the file claims would make the indexing below run past the
        // end.
        if (!channelData || channelData->size() < channels) return;

        // Sized by the frames read, never by the length the header claims; one channel after
        // another, a channel shorter than the longest ending in silence.
        std::size_t frames = 0;
        for (std::size_t c = 0; c < channels; ++c) frames = std::max(frames, (*channelData)[c].size());
        // With channels of 1000 and 900 frames and a header claiming 950, the longest gives 1000
        // and this line cuts it to 950.
        frames = std::min(frames, static_cast<std::size_t>(length));
        // Nothing was read although the header claims frames, so the file counts as unreadable. A
        // file that claims zero frames goes on.
        if (frames == 0 && length > 0) return;
        std::vector<float> samples(std::size_t{channels} * frames, 0.0f);
        for (std::size_t c = 0; c < channels; ++c) {
            const std::vector<float>& channel = (*channelData)[c];
            // Channel c starts at c * frames. In the example above the second starts at index 950
            // and copies 900 values, leaving its last 50 at the zeros the vector was filled with.
            std::copy_n(channel.begin(), std::min(frames, channel.size()),
                        samples.begin() + static_cast<std::ptrdiff_t>(c * frames));
        }
        TWSampleDataDescriptor data{.sampleDescriptor = descriptor,
                                    .sampleRate = static_cast<float>(rate),
                                    .isInterleaved = false,
                                    .channelCount = static_cast<std::int32_t>(channels),
                                    .sampleCount = static_cast<std::int32_t>(frames),
                                    .data = samples.data()};
        // The descriptor points into the local samples vector, which is freed when this block
        // ends.
        doTWSamplerLoadData(unit->dsp(), &data);
    } catch (const std::exception& error) {
        TWLog("Sample not loaded:", file.fileNamePlusExtension() + ":", loadFailure(error),
              TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
    }
}

void TWSampler::loadRawSampleData(const TWSampleDataDescriptor& descriptor) {
    if (auto unit = internalAU()) {
        // The kernel function takes a non-const pointer, so it gets a copy of the descriptor. The
        // copy is shallow: the sample data is still the caller's.
        TWSampleDataDescriptor copy = descriptor;
        doTWSamplerLoadData(unit->dsp(), &copy);
    }
}

void TWSampler::loadCompressedSampleFile(const TWSampleFileDescriptor& descriptor) {
    if (auto unit = internalAU()) {
        TWSampleFileDescriptor copy = descriptor;
        try {
            doTWSamplerLoadCompressedFile(unit->dsp(), &copy);
        } catch (const std::exception& error) {
            // Building a std::string from a null pointer is undefined, so a missing path gets a
            // placeholder in the log.
            const std::string path = descriptor.path ? descriptor.path : "(no path)";
            TWLog("Sample not loaded:", path + ":", loadFailure(error),
                  TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
        }
    }
}

void TWSampler::loadSharedAudio(const TWSampleDescriptor& descriptor,
                                std::shared_ptr<const TonewrightCore::SampleAudio> audio,
                                const std::filesystem::path& /*file*/) {
    // The caller's share of the audio is moved on to the kernel, so the samples are not copied.
    // The file path is not used here.
    if (auto unit = internalAU()) doTWSamplerLoadSharedAudio(unit->dsp(), descriptor, std::move(audio));
}

void TWSampler::unloadAllSamples() {
    if (auto unit = internalAU()) doTWSamplerUnloadAllSamples(unit->dsp());
}

void TWSampler::endAllVoices() {
    if (auto unit = internalAU()) doTWSamplerEndAllVoices(unit->dsp());
}

void TWSampler::buildSimpleKeyMap() {
    if (auto unit = internalAU()) doTWSamplerBuildSimpleKeyMap(unit->dsp());
}

void TWSampler::buildKeyMap() {
    if (auto unit = internalAU()) doTWSamplerBuildKeyMap(unit->dsp());
}
