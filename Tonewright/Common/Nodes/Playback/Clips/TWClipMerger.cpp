/*
 * Inserts a clip into a list by giving it priority over whatever it overlaps, and maintains a list
 * of file clips on top of that. The merger works out the values of the remaining pieces and asks
 * its delegate to make them; the sequence is that delegate and reuses the clip's audio file in
 * each piece. Replacing the whole list goes through validation, while adding one clip goes through
 * the merge.
 */
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipMerger.hpp"

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// The piece the delegate made, when it holds exactly the values asked for.
void appendPiece(const std::shared_ptr<ClipMergeDelegate>& delegate, const std::shared_ptr<TWClip>& existing,
                 double time, double offset, double duration, TWClipMerger::Clips& result) {
    if (!delegate) {
        TWLog("No mergeDelegate");
        return;
    }
    const auto piece = delegate->newClip(existing, time, offset, duration);
    if (!piece) {
        TWLog(" No clip returned from mergeDelegate");
        return;
    }
    // The comparison is exact, so a delegate has to pass the doubles on unchanged; one that rounds
    // them loses the piece.
    if (piece->isValid() && piece->time() == time && piece->offset() == offset && piece->duration() == duration) {
        result.push_back(piece);
    } else {
        TWLog("mergeDelegate not setting correct values, existing clip was removed");
    }
}

} // namespace

TWClipMerger::Clips TWClipMerger::merge(const std::shared_ptr<TWClip>& clip, const Clips& clips) const {
    if (!clip || !clip->isValid()) {
        TWLog("AudioSequence.add - clip invalid");
        return clips;
    }
    const auto delegate = mergeDelegate();
    Clips result{clip};
    for (const auto& existing : clips) {
        if (!existing || !clip->overlaps(*existing)) {
            result.push_back(existing);
        } else if (clip->time() <= existing->time() && clip->endTime() >= existing->endTime()) {
            if (delegate) delegate->clipWillBeRemoved(existing);
        } else {
            // An existing clip at 0 with offset 1 and duration 10, cut by a new one from 4 to 6,
            // gives cut = 6: the right piece has time 6, offset 7, duration 4, the left one time
            // 0, offset 1, duration 4.
            if (existing->endTime() > clip->endTime()) {
                const double cut = clip->endTime() - existing->time();
                appendPiece(delegate, existing, existing->time() + cut, existing->offset() + cut,
                            existing->duration() - cut, result);
            }
            if (clip->time() > existing->time()) {
                appendPiece(delegate, existing, existing->time(), existing->offset(), clip->time() - existing->time(),
                            result);
            }
        }
    }
    // Needed because the new clip was put first and a right piece is added before its left one.
    sortByTime(result);
    return result;
}

std::shared_ptr<TWFileClipSequence> TWFileClipSequence::make(const FileClips& clips) {
    std::shared_ptr<TWFileClipSequence> sequence(new TWFileClipSequence());
    // The merger keeps only a weak reference, so the sequence does not own itself through its
    // member.
    sequence->clipMerger_.setMergeDelegate(sequence);
    sequence->setClips(clips);
    return sequence;
}

void TWFileClipSequence::setClips(const FileClips& clips) {
    try {
        clips_ = TWClipMerger::validateClips(clips);
    } catch (const ClipMergeError& error) {
        TWLog(error.localizedDescription());
    }
}

void TWFileClipSequence::add(const std::shared_ptr<TWFileClip>& clip) {
    const TWClipMerger::Clips current(clips_.begin(), clips_.end());
    FileClips merged;
    for (const auto& item : clipMerger_.merge(clip, current)) {
        if (auto fileClip = std::dynamic_pointer_cast<TWFileClip>(item)) merged.push_back(std::move(fileClip));
    }
    clips_ = std::move(merged);
}

std::shared_ptr<TWClip> TWFileClipSequence::newClip(const std::shared_ptr<TWClip>& clip, double time, double offset,
                                                    double duration) {
    const auto fileClip = std::dynamic_pointer_cast<TWFileClip>(clip);
    if (!fileClip) return nullptr;
    return std::make_shared<TWFileClip>(fileClip->audioFile(), time, offset, duration);
}
