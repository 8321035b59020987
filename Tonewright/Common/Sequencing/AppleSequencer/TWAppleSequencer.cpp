/*
 * Drives a platform music sequence and the player that plays it, with a list of track wrappers
 * kept beside them. Tempo and time signatures live as events on the sequence's tempo track and are
 * read by walking it. Length is the longest wrapped track, and relative positions, quantising and
 * default looping derive from it. Loading clears the old contents, reads the file into the same
 * sequence and wraps its tracks again. Merging loads into a temporary sequencer and copies the
 * notes across. If the sequence or player cannot be created, the object still exists and its
 * operations fall back to defaults or do nothing.
 */
#include "Tonewright/Common/Sequencing/AppleSequencer/TWAppleSequencer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Sequencing/AppleSequencer/TWMusicSequenceFile.hpp"

using namespace platform;

namespace {

/// The floating remainder with the divisor's sign (0 … divisor for a positive divisor).
double wrap(double value, double divisor) {
    // std::fmod keeps the sign of the value, so a negative remainder is moved up by one divisor:
    // wrap(-7.6, 8) gives -7.6 + 8 = 0.4.
    const double remainder = std::fmod(value, divisor);
    return remainder < 0 ? remainder + divisor : remainder;
}

} // namespace

// Failure does not throw. The handle that could not be made is left null, and the other methods
// test for that before they use it.
TWAppleSequencer::TWAppleSequencer() {
    if (NewMusicSequence(&sequence) == 0 && sequence) sequencePointer = sequence;
    else sequence = nullptr;
    if (NewMusicPlayer(&musicPlayer_) == 0 && musicPlayer_) MusicPlayerSetSequence(musicPlayer_, sequence);
    else musicPlayer_ = nullptr;
}

std::shared_ptr<TWAppleSequencer> TWAppleSequencer::make() {
    return std::shared_ptr<TWAppleSequencer>(new TWAppleSequencer);
}

std::shared_ptr<TWAppleSequencer> TWAppleSequencer::make(const std::string& filename) {
    auto sequencer = make();
    sequencer->loadMIDIFile(filename);
    return sequencer;
}

std::shared_ptr<TWAppleSequencer> TWAppleSequencer::makeFromURL(const std::filesystem::path& fileURL) {
    auto sequencer = make();
    sequencer->loadMIDIFile(fileURL);
    return sequencer;
}

// The player goes first because it still refers to the sequence; the tracks follow, and the
// sequence that contains them goes last. Tracks whose handle was already cleared are skipped.
TWAppleSequencer::~TWAppleSequencer() {
    TWLog("deinit:");
    if (musicPlayer_) DisposeMusicPlayer(musicPlayer_);
    if (sequence) {
        for (const auto& track : tracks)
            if (track && track->internalMusicTrack) MusicSequenceDisposeTrack(sequence, track->internalMusicTrack);
        DisposeMusicSequence(sequence);
    }
}

// Asks the sequence each time instead of caching the handle. Null means there is no sequence or it
// gave no tempo track, and callers must check for it.
MusicTrack TWAppleSequencer::tempoTrack() const {
    MusicTrack track = nullptr;
    if (!sequence || MusicSequenceGetTempoTrack(sequence, &track) != 0) return nullptr;
    return track;
}

// MARK: Transport

void TWAppleSequencer::preroll() {
    if (musicPlayer_) MusicPlayerPreroll(musicPlayer_);
}
void TWAppleSequencer::play() {
    if (musicPlayer_) MusicPlayerStart(musicPlayer_);
}
void TWAppleSequencer::stop() {
    if (musicPlayer_) MusicPlayerStop(musicPlayer_);
}
void TWAppleSequencer::rewind() { setTime(0); }

void TWAppleSequencer::setTime(double time) {
    if (musicPlayer_ && MusicPlayerSetTime(musicPlayer_, time) != 0) TWLog("Refused player time", time);
}

bool TWAppleSequencer::isPlaying() const {
    bool playing = false;
    if (musicPlayer_) MusicPlayerIsPlaying(musicPlayer_, &playing);
    return playing;
}

void TWAppleSequencer::setRate(double rate) {
    if (musicPlayer_ && MusicPlayerSetPlayRateScalar(musicPlayer_, rate) != 0) TWLog("Refused play rate", rate);
}

// Reports 1.0, normal speed, when there is no player to ask.
double TWAppleSequencer::rate() const {
    double rate = 1.0;
    if (musicPlayer_) MusicPlayerGetPlayRateScalar(musicPlayer_, &rate);
    return rate;
}

TWDuration TWAppleSequencer::currentPosition() const {
    double time = 0;
    if (musicPlayer_) MusicPlayerGetTime(musicPlayer_, &time);
    return TWDuration(time);
}

// Folds the player's time into the sequence length, whether or not looping is switched on: at beat
// 19 of an 8 beat sequence the result is 3. With no length there is nothing to fold by and the
// absolute position is returned.
TWDuration TWAppleSequencer::currentRelativePosition() const {
    const double position = currentPosition().beats;
    const double loop = length().beats;
    return TWDuration(loop > 0 ? std::fmod(position, loop) : position);
}

// MARK: Conversion

TWDuration TWAppleSequencer::duration(double seconds) const {
    double beats = 0;
    // The conversion is done on the magnitude and the sign is put back afterwards, so -2 seconds
    // gives the negative of what 2 seconds gives. Infinite or NaN input skips the call and leaves
    // zero.
    if (sequence && std::isfinite(seconds)) MusicSequenceGetBeatsForSeconds(sequence, std::fabs(seconds), &beats);
    return TWDuration(seconds > 0 ? beats : -beats);
}

// Mirrors duration(): magnitude in, sign restored, and zero for a length that is not finite.
double TWAppleSequencer::seconds(TWDuration duration) const {
    double seconds = 0;
    if (sequence && std::isfinite(duration.beats))
        MusicSequenceGetSecondsForBeats(sequence, std::fabs(duration.beats), &seconds);
    return duration.beats > 0 ? seconds : -seconds;
}

// MARK: Tempo

void TWAppleSequencer::deleteTempoTrackEvents(std::uint32_t type, std::optional<std::uint8_t> metaType) {
    const MusicTrack tempo = tempoTrack();
    if (!tempo) return;
    iterateMusicTrack(tempo, [&](MusicEventIterator iterator, double, std::uint32_t eventType, const void* data,
                                 std::uint32_t size) {
        if (eventType != type) return true;
        if (metaType && !(data && size > 0 && *static_cast<const std::uint8_t*>(data) == *metaType)) return true;
        MusicEventIteratorDeleteEvent(iterator);
        return false;
    });
}

void TWAppleSequencer::setTempo(double bpm) {
    // NaN fails both comparisons of the limit below and would reach the track unchanged, so it is
    // refused here.
    if (std::isnan(bpm)) {
        TWLog("Refused tempo", bpm);
        return;
    }
    // Limits the tempo to 10 through 280: 5 becomes 10, 300 becomes 280, and infinity also ends at
    // 280.
    const double tempo = bpm <= 10 ? 10 : bpm > 280 ? 280 : bpm;
    const MusicTrack track = tempoTrack();
    if (!track) return;
    // The clear reaches only as far as the longest track, which is nothing at all when there are
    // no tracks. The removal by type after it catches tempo events beyond that, so the event added
    // at beat 0 is the only tempo left.
    MusicTrackClear(track, 0, length().beats);
    deleteTempoTrackEvents(kMusicEventType_ExtendedTempo, std::nullopt);
    MusicTrackNewExtendedTempoEvent(track, 0, tempo);
}

// Adds to the existing tempo events instead of replacing them, which is how a tempo change partway
// through is made. The limits are the same as in setTempo.
void TWAppleSequencer::addTempoEventAt(double tempo, TWDuration position) {
    if (std::isnan(tempo)) {
        TWLog("Refused tempo", tempo);
        return;
    }
    const MusicTrack track = tempoTrack();
    if (track && MusicTrackNewExtendedTempoEvent(track, position.beats, std::clamp(tempo, 10.0, 280.0)) != 0)
        TWLog("Refused tempo position", position.beats);
}

double TWAppleSequencer::tempo() const {
    const MusicTrack track = tempoTrack();
    if (!track) return 0;
    MusicEventIterator iterator = nullptr;
    if (NewMusicEventIterator(track, &iterator) != 0 || !iterator) return 0;
    // This default stands when no event precedes the playhead, or when the one just before it is
    // not a tempo event. Only that single event is examined.
    double result = 120;
    MusicEventIteratorSeek(iterator, currentPosition().beats);
    bool hasPrevious = false;
    MusicEventIteratorHasPreviousEvent(iterator, &hasPrevious);
    if (hasPrevious && MusicEventIteratorPreviousEvent(iterator) == 0) {
        MusicEventType type = 0;
        const void* data = nullptr;
        std::uint32_t size = 0;
        MusicEventIteratorGetEventInfo(iterator, nullptr, &type, &data, &size);
        // The size is checked before the copy, and memcpy is used because the event data comes as
        // an untyped pointer with no promised alignment for a double.
        if (type == kMusicEventType_ExtendedTempo && data && size >= sizeof(ExtendedTempoEvent))
            std::memcpy(&result, data, sizeof result);
    }
    DisposeMusicEventIterator(iterator);
    return result;
}

std::vector<std::pair<double, double>> TWAppleSequencer::allTempoEvents() const {
    std::vector<std::pair<double, double>> events;
    const MusicTrack track = tempoTrack();
    if (!track) return events;
    iterateMusicTrack(track, [&](MusicEventIterator, double time, std::uint32_t type, const void* data,
                                 std::uint32_t size) {
        if (type == kMusicEventType_ExtendedTempo && data && size >= sizeof(ExtendedTempoEvent)) {
            double bpm = 0;
            std::memcpy(&bpm, data, sizeof bpm);
            events.emplace_back(time, bpm);
        }
        return true;
    });
    return events;
}

// Keeps the last event at or before the given beat, relying on the track holding its events in
// time order. With 100 at beat 0 and 140 at beat 4, beat 3.9 gives 100 and beat 4 gives 140.
// Before the first event the answer is 120.
double TWAppleSequencer::getTempo(double at) const {
    double result = 120;
    for (const auto& [time, bpm] : allTempoEvents())
        if (time <= at) result = bpm;
    return result;
}

// MARK: Time signatures

std::vector<std::pair<double, TWTimeSignature>> TWAppleSequencer::allTimeSignatureEvents() const {
    std::vector<std::pair<double, TWTimeSignature>> events;
    const MusicTrack track = tempoTrack();
    if (!track) {
        TWLog("Couldn't get tempo track");
        return events;
    }
    iterateMusicTrack(track, [&](MusicEventIterator, double time, std::uint32_t type, const void* data,
                                 std::uint32_t size) {
        // The record must reach at least to the start of its data before the type and length
        // fields are read.
        if (type != kMusicEventType_Meta || !data || size < offsetof(MIDIMetaEvent, data)) return true;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // 0x58 is the time signature type in Standard MIDI Files; other meta events on the tempo
        // track are passed over.
        if (bytes[0] != 0x58) return true;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes + offsetof(MIDIMetaEvent, dataLength), sizeof length);
        const std::uint8_t top = length > 0 ? bytes[offsetof(MIDIMetaEvent, data)] : 0;
        const std::uint8_t bottom = length > 1 ? bytes[offsetof(MIDIMetaEvent, data) + 1] : 0;
        const auto bottomValue = TWTimeSignature::bottomValueFromRawValue(bottom);
        // An event whose denominator has no matching value is logged and left out, and the walk
        // goes on to the later ones.
        if (!bottomValue) {
            TWLog("Inavlid time signature bottom value");
            return true;
        }
        events.emplace_back(time, TWTimeSignature{top, *bottomValue});
        return true;
    });
    return events;
}

// Picks like getTempo: the last signature at or before the beat, or a default constructed one when
// none comes that early.
TWTimeSignature TWAppleSequencer::getTimeSignature(double at) const {
    TWTimeSignature result;
    for (const auto& [time, signature] : allTimeSignatureEvents())
        if (time <= at) result = signature;
    return result;
}

void TWAppleSequencer::addTimeSignatureEvent(double at, TWTimeSignature timeSignature,
                                             std::uint8_t ticksPerMetronomeClick,
                                             std::uint8_t thirtySecondNotesPerQuarter, bool clearExistingEvents) {
    const MusicTrack track = tempoTrack();
    if (!track) {
        TWLog("Couldn't get tempo track");
        return;
    }
    // Clearing must come before the new event is added, or the new signature would be removed with
    // the old ones.
    if (clearExistingEvents) deleteTempoTrackEvents(kMusicEventType_Meta, 0x58);
    // The platform's struct ends in a variable-length data field declared with one byte, so the
    // event is built in a buffer with room for the header and the four data bytes.
    std::uint8_t record[offsetof(MIDIMetaEvent, data) + 4] = {};
    auto* meta = reinterpret_cast<MIDIMetaEvent*>(record);
    meta->metaEventType = 0x58;
    meta->dataLength = 4;
    const std::uint8_t data[4] = {timeSignature.topValue, static_cast<std::uint8_t>(timeSignature.bottomValue),
                                  ticksPerMetronomeClick, thirtySecondNotesPerQuarter};
    std::memcpy(record + offsetof(MIDIMetaEvent, data), data, sizeof data);
    if (MusicTrackNewMetaEvent(track, at, meta) != 0) TWLog("Unable to set time signature");
}

// MARK: Looping and length

void TWAppleSequencer::setLoopInfo(TWDuration duration, int numberOfLoops) {
    // Applies to the tracks present now. A track created later has no loop until this runs again,
    // which is why loading and merging call enableLooping() when looping is on.
    for (const auto& track : tracks) track->setLoopInfo(duration, numberOfLoops);
    loopEnabled_ = true;
}

void TWAppleSequencer::enableLooping() {
    // Uses the length at the moment of the call; the loop does not follow later changes in track
    // length.
    setLoopInfo(length(), 0);
    loopEnabled_ = true;
}

void TWAppleSequencer::enableLooping(TWDuration loopLength) {
    setLoopInfo(loopLength, 0);
    loopEnabled_ = true;
}

void TWAppleSequencer::disableLooping() {
    setLoopInfo(TWDuration(0), 0);
    // Must follow setLoopInfo, which sets the flag to true even for a zero duration.
    loopEnabled_ = false;
}

void TWAppleSequencer::toggleLoop() {
    if (loopEnabled_) disableLooping();
    else enableLooping();
}

void TWAppleSequencer::setLength(TWDuration length) {
    // Written as a negated condition so that NaN is refused together with infinities and negative
    // values. Zero is accepted.
    if (!(std::isfinite(length.beats) && length.beats >= 0)) {
        TWLog("Refused sequence length", length.beats);
        return;
    }
    for (const auto& track : tracks) track->setLength(length);
    // The tempo track is not in the tracks list, so it gets the same length separately.
    if (const MusicTrack tempo = tempoTrack())
        MusicTrackSetProperty(tempo, kSequenceTrackProperty_TrackLength, &length.beats, 0);
}

TWDuration TWAppleSequencer::length() const {
    double longest = 0;
    for (const auto& track : tracks) longest = std::max(longest, track->length());
    TWDuration result(longest);
    // The tempo at the playhead goes along with the beats. tempo() reads the player position and
    // not length(), so the two do not call each other in a circle.
    result.tempo = tempo();
    return result;
}

// MARK: Tracks and loading

int TWAppleSequencer::trackCount() const {
    std::uint32_t count = 0;
    if (sequence) MusicSequenceGetTrackCount(sequence, &count);
    return static_cast<int>(count);
}

int TWAppleSequencer::timeResolution() const {
    if (!sequence) {
        TWLog("Couldn't get sequence for time resolution");
        return 0;
    }
    // The platform keeps the sequence's time resolution as a property of its tempo track, so it is
    // read there and not from a music track.
    const MusicTrack tempo = tempoTrack();
    if (!tempo) {
        TWLog("No tempo track for time resolution");
        return 0;
    }
    std::int16_t value = 0;
    std::uint32_t size = 0;
    MusicTrackGetProperty(tempo, kSequenceTrackProperty_TimeResolution, &value, &size);
    return value;
}

void TWAppleSequencer::loadMIDIFile(const std::string& filename) {
    const std::filesystem::path name(filename);
    // The name must stay inside the resources folder. An absolute path would replace the folder
    // when joined with /, and a ".." part could climb out of it; "songs/theme" passes and becomes
    // songs/theme.mid there.
    const bool leaves = name.is_absolute() || name.has_root_name() ||
                        std::any_of(name.begin(), name.end(), [](const auto& part) { return part == ".."; });
    const auto path = Paths::resources() / (filename + ".mid");
    std::error_code error;
    // The error_code form keeps a failing file check from throwing. Returning here leaves the
    // current contents untouched, because clearing happens only in the path overload.
    if (filename.empty() || leaves || !std::filesystem::is_regular_file(path, error)) {
        TWLog("No midi file found");
        return;
    }
    loadMIDIFile(path);
}

void TWAppleSequencer::loadMIDIFile(const std::filesystem::path& fileURL) {
    // Clearing first is required: collectSequenceTracks appends, so old wrappers would otherwise
    // stay in the list. It also means that a file that fails to load does not bring the previous
    // contents back.
    clearSequenceContents();
    if (sequence) {
        if (const OSStatus status = TWMusicSequenceFileLoad(sequence, fileURL); status != 0)
            TWLog("error reading midi file url: " + fileURL.string() + ", read status: " + std::to_string(status));
    }
    collectSequenceTracks();
}

void TWAppleSequencer::addMIDIFileTracks(const std::string& filename, bool useExistingSequencerLength) {
    // The file goes into a separate sequencer, so this one keeps its tracks and tempo. Only note
    // data is copied, and the temporary is released on return.
    auto temporary = make();
    temporary->loadMIDIFile(filename);
    addMusicTrackNoteData(*temporary, useExistingSequencerLength);
}

void TWAppleSequencer::addMIDIFileTracks(const std::filesystem::path& fileURL, bool useExistingSequencerLength) {
    auto temporary = make();
    temporary->loadMIDIFile(fileURL);
    addMusicTrackNoteData(*temporary, useExistingSequencerLength);
}

// The source must be a different sequencer, because newTrack grows this object's track list while
// the source's list is being walked.
void TWAppleSequencer::addMusicTrackNoteData(const TWAppleSequencer& from, bool useExistingSequencerLength) {
    if (isPlaying()) {
        TWLog("Can't add tracks during playback");
        return;
    }
    // Taken before any track is added, since the added tracks can make the sequence longer and the
    // old length would then be lost.
    const TWDuration oldLength = length();
    for (const auto& track : from.tracks) {
        const auto notes = track->getMIDINoteData();
        // Tracks without notes, such as ones carrying only names or controllers, do not produce an
        // empty track here.
        if (notes.empty()) continue;
        if (const auto added = newTrack("Unnamed")) {
            added->replaceMIDINoteData(notes);
            if (useExistingSequencerLength) added->setLength(oldLength);
        }
    }
    // Runs again over all tracks so that the new ones loop too, at the length the sequence has
    // now.
    if (loopEnabled_) enableLooping();
}

void TWAppleSequencer::collectSequenceTracks() {
    std::uint32_t count = 0;
    if (sequence) MusicSequenceGetTrackCount(sequence, &count);
    // Indexes cover the music tracks only; the platform does not count the tempo track among them.
    for (std::uint32_t i = 0; i < count; ++i) {
        MusicTrack track = nullptr;
        if (MusicSequenceGetIndTrack(sequence, i, &track) == 0 && track)
            tracks.push_back(TWMusicTrack::make(track, "InitializedTrack"));
    }
    if (loopEnabled_) enableLooping();
}

void TWAppleSequencer::clearSequenceContents() {
    if (sequence) {
        // The tempo track is cleared while the wrappers still exist, because length() is computed
        // from them and would be zero once the list is empty. The removals by type then reach
        // signatures and tempos beyond that length.
        if (const MusicTrack tempo = tempoTrack()) {
            MusicTrackClear(tempo, 0, length().beats);
            deleteTempoTrackEvents(kMusicEventType_Meta, 0x58);
            deleteTempoTrackEvents(kMusicEventType_ExtendedTempo, std::nullopt);
        }
        for (const auto& track : tracks)
            if (track && track->internalMusicTrack) MusicSequenceDisposeTrack(sequence, track->internalMusicTrack);
    }
    // The handles were disposed just above, so the wrappers must leave the list before anything
    // else walks it.
    tracks.clear();
}

// The wrapper joins the list only once the platform has made the track. On failure the result is
// null and the list is unchanged, so callers must test it.
std::shared_ptr<TWMusicTrack> TWAppleSequencer::newTrack(const std::string& name) {
    MusicTrack track = nullptr;
    if (!sequence || MusicSequenceNewTrack(sequence, &track) != 0 || !track) return nullptr;
    auto wrapped = TWMusicTrack::make(track, name);
    tracks.push_back(wrapped);
    return wrapped;
}

void TWAppleSequencer::deleteTrack(int trackIndex) {
    if (isPlaying()) {
        TWLog("Can't delete sequencer track during playback");
        return;
    }
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // value.
    if (trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= tracks.size() ||
        !tracks[static_cast<std::size_t>(trackIndex)]->internalMusicTrack) {
        TWLog("Can't get track for index");
        return;
    }
    if (!sequence) {
        TWLog("Can't get sequence");
        return;
    }
    const auto at = tracks.begin() + trackIndex;
    // The handle is set to null right after disposal because others may still share the wrapper;
    // they then find null instead of a handle to a disposed track.
    MusicSequenceDisposeTrack(sequence, (*at)->internalMusicTrack);
    (*at)->internalMusicTrack = nullptr;
    tracks.erase(at);
}

void TWAppleSequencer::clearRange(TWDuration start, TWDuration duration) {
    for (const auto& track : tracks) track->clearRange(start, duration);
}

// MARK: Output and export

void TWAppleSequencer::setGlobalMIDIOutput(MIDIEndpointRef midiEndpoint) {
    // Reaches only the tracks present at the time of the call; tracks added afterwards need it
    // again.
    for (const auto& track : tracks) track->setMIDIOutput(midiEndpoint);
}

// Callers get either a non-empty MIDI file image or nothing: a missing sequence, a failed export
// and an empty result all come back as nullopt.
std::optional<std::vector<std::uint8_t>> TWAppleSequencer::genData() const {
    if (!sequence) return std::nullopt;
    std::vector<std::uint8_t> data;
    if (MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 480,
                                    &data) != 0) {
        TWLog("error creating MusicSequence Data");
        return std::nullopt;
    }
    if (data.empty()) return std::nullopt;
    return data;
}

void TWAppleSequencer::debug() const {
    if (!sequencePointer) return;
    // The dump arrives as one text, so it is split and each line is logged as an entry of its own.
    std::istringstream lines(CAShow(static_cast<MusicSequence>(sequencePointer)));
    for (std::string line; std::getline(lines, line);) TWLog(std::string(line));
}

// MARK: Quantised positions

std::array<TWDuration, 2> TWAppleSequencer::quantizedNeighbours(double quantizationInBeats) const {
    const double r = currentRelativePosition().beats;
    const double q = quantizationInBeats;
    // A zero, negative or non-finite grid has no points, so both neighbours are the position
    // itself and the callers return it unchanged.
    if (!(std::isfinite(q) && q > 0)) return {TWDuration(r), TWDuration(r)};
    const double loop = length().beats;
    auto fold = [loop](double beats) { return loop > 0 ? std::fmod(beats, loop) : beats; };
    const double previous = fold(r - std::fmod(r, q));
    const double next = fold(previous + q);
    return {TWDuration(previous), TWDuration(next)};
}

TWDuration TWAppleSequencer::previousQuantizedPosition(double quantizationInBeats) const {
    return quantizedNeighbours(quantizationInBeats)[0];
}

TWDuration TWAppleSequencer::nextQuantizedPosition(double quantizationInBeats) const {
    return quantizedNeighbours(quantizationInBeats)[1];
}

// At 7.6 of 8 beats with a grid of 1, the previous point 7 is 0.6 away. The next is 0, and wrap(0
// - 7.6, 8) makes that 0.4, so 0 is chosen; a plain difference of -7.6 would not be a distance. An
// exact tie goes to the next point.
TWDuration TWAppleSequencer::nearestQuantizedPosition(double quantizationInBeats) const {
    const auto [previous, next] = quantizedNeighbours(quantizationInBeats);
    const double r = currentRelativePosition().beats;
    const double loop = length().beats;
    // The next point may have wrapped to the loop's start: measure along the loop.
    const double toNext = loop > 0 ? wrap(next.beats - r, loop) : next.beats - r;
    return r - previous.beats < toNext ? previous : next;
}
