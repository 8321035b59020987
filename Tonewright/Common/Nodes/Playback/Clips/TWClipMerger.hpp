#pragma once
// Lists of clips kept free of overlaps and ordered by start time: TWClipMerger inserts a new clip
// into a list (the new clip wins; a clip it covers is dropped, one it cuts keeps the pieces a
// delegate makes) and validates whole lists; TWFileClipSequence is a list of file clips that is
// its own merger's delegate.

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClip.hpp"

class ClipMergeDelegate {
public:
    virtual ~ClipMergeDelegate() = default;
    /// A clip of the same source as `clip` with these values, or none.
    virtual std::shared_ptr<TWClip> newClip(const std::shared_ptr<TWClip>& clip, double time, double offset,
                                            double duration) = 0;
    /// Called before the merger drops a clip that the new clip covers.
    virtual void clipWillBeRemoved(const std::shared_ptr<TWClip>&) {}
};

/// Thrown by TWClipMerger::validateClips; domain "Tonewright.ClipMergeError", code the case.
class ClipMergeError : public platform::Error {
public:
    enum Code { clipInvalid, clipsOverlap };
    static constexpr const char* kDomain = "Tonewright.ClipMergeError";
    explicit ClipMergeError(Code code) : platform::Error(kDomain, code) {}
    Code kind() const { return static_cast<Code>(code()); }
};

class TWClipMerger {
public:
    using Clips = std::vector<std::shared_ptr<TWClip>>;

    /// Held weakly.
    std::shared_ptr<ClipMergeDelegate> mergeDelegate() const { return mergeDelegate_.lock(); }
    void setMergeDelegate(const std::shared_ptr<ClipMergeDelegate>& delegate) { mergeDelegate_ = delegate; }

    /// `clips` with `clip` merged in, sorted by time (stable: the new clip precedes an old one at
    /// the same time). An invalid new clip returns `clips` as it came. Never throws.
    Clips merge(const std::shared_ptr<TWClip>& clip, const Clips& clips) const;

    /// The list sorted by time; throws ClipMergeError (clipInvalid, clipsOverlap) for the first
    /// offending clip in that order.
    template <typename T>
    static std::vector<std::shared_ptr<T>> validateClips(std::vector<std::shared_ptr<T>> clips) {
        sortByTime(clips);
        double end = 0;
        for (const auto& clip : clips) {
            if (!clip || !clip->isValid()) throw ClipMergeError(ClipMergeError::clipInvalid);
            if (clip->time() < end) throw ClipMergeError(ClipMergeError::clipsOverlap);
            end = clip->endTime();
        }
        return clips;
    }

    /// Stable by time; a time that is not a number sorts last.
    template <typename T>
    static void sortByTime(std::vector<std::shared_ptr<T>>& clips);

private:
    std::weak_ptr<ClipMergeDelegate> mergeDelegate_;
};

class TWFileClipSequence : public ClipMergeDelegate, public std::enable_shared_from_this<TWFileClipSequence> {
public:
    using FileClips = std::vector<std::shared_ptr<TWFileClip>>;

    /// An invalid list leaves the sequence empty (logged).
    static std::shared_ptr<TWFileClipSequence> make(const FileClips& clips);

    const FileClips& clips() const { return clips_; }
    /// Validated and sorted; an invalid list is logged and the old one stays.
    void setClips(const FileClips& clips);
    void add(const std::shared_ptr<TWFileClip>& clip);
    const TWClipMerger& clipMerger() const { return clipMerger_; }

    /// A file clip on the same file for a file clip, none for any other.
    std::shared_ptr<TWClip> newClip(const std::shared_ptr<TWClip>& clip, double time, double offset,
                                    double duration) override;

private:
    TWFileClipSequence() = default;

    TWClipMerger clipMerger_;
    FileClips clips_;
};

template <typename T>
void TWClipMerger::sortByTime(std::vector<std::shared_ptr<T>>& clips) {
    std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) {
        const double ta = a ? a->time() : 0, tb = b ? b->time() : 0;
        if (ta != ta) return false;
        if (tb != tb) return true;
        return ta < tb;
    });
}
