// Clips, merging a new clip into a list, validating lists and the file clip sequence.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <tuple>
#include <vector>

#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipMerger.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace clip_merger_test {

using ClipValues = std::tuple<double, double, double>;

// Builds clips over one silent file and compares lists by their times, offsets and durations.
// Merging is tested through the merger of `sequence`, which can already make the pieces of a cut
// clip, and through bare mergers with a RecordingDelegate, where the answers are controlled.
class Clips : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        const auto path = folder.path / "ten.wav";
        // 20000 frames at 1000 Hz are 20 seconds, whatever the name says. That length is what a
        // clip of duration 0 gets.
        kxtest::writeFloatFile(path, 1000, 1, 20000, [](std::uint32_t, std::uint32_t) { return 0.0f; });
        file = std::make_shared<TWAudioFile>(path);
        sequence = TWFileClipSequence::make({});
    }
    // `time` is the place in the sequence and `offset` the place in the file where reading starts,
    // both in seconds.
    std::shared_ptr<TWFileClip> clip(double time, double offset, double duration) {
        return std::make_shared<TWFileClip>(file, time, offset, duration);
    }
    template <typename T>
    static std::vector<ClipValues> values(const std::vector<std::shared_ptr<T>>& clips) {
        // Plain tuples let two lists be compared by content, since pieces of a cut clip are new
        // objects. It is a template because the merger gives TWClip pointers and the sequence
        // TWFileClip pointers.
        std::vector<ClipValues> out;
        for (const auto& c : clips) out.emplace_back(c->time(), c->offset(), c->duration());
        return out;
    }

    kxtest::PlayerTempFolder folder;
    std::shared_ptr<TWAudioFile> file;
    std::shared_ptr<TWFileClipSequence> sequence;
};

// A delegate that records removals and answers with what it is set to give.
struct RecordingDelegate : ClipMergeDelegate {
    // `asked` gives a clip with the requested values, `none` gives null, and `wrong` moves the
    // offset by half a second so that the merger can notice the mismatch.
    enum class Answer { asked, none, wrong } answer = Answer::asked;
    std::vector<std::shared_ptr<TWClip>> removed;
    // Has to be set before a merge, since the clips made here read from it.
    std::shared_ptr<TWAudioFile> file;
    std::shared_ptr<TWClip> newClip(const std::shared_ptr<TWClip>&, double time, double offset,
                                    double duration) override {
        if (answer == Answer::none) return nullptr;
        if (answer == Answer::wrong) return std::make_shared<TWFileClip>(file, time, offset + 0.5, duration);
        return std::make_shared<TWFileClip>(file, time, offset, duration);
    }
    void clipWillBeRemoved(const std::shared_ptr<TWClip>& clip) override { removed.push_back(clip); }
};

} // namespace clip_merger_test

using namespace clip_merger_test;

TEST_F(Clips, MergingCutsCoversAndKeepsTouchingClips) {
    struct Case {
        const char* what;
        ClipValues incoming, existing;
        std::vector<ClipValues> expected;
    };
    // In the first case the old clip fills 0 to 10 and reads from second 10, and the new one takes
    // 2 to 4. The head keeps offset 10 for 2 seconds; the tail starts at 4, so its offset is 10 +
    // 4 = 14 and 6 seconds are left. Spans do not include their end, so clips that only touch are
    // both kept unchanged.
    const std::vector<Case> cases{
        {"inside: head, new, tail", {2, 0, 2}, {0, 10, 10}, {{0, 10, 2}, {2, 0, 2}, {4, 14, 6}}},
        {"tail only", {0, 0, 5}, {3, 1, 5}, {{0, 0, 5}, {5, 3, 3}}},
        {"head only", {5, 0, 5}, {3, 1, 4}, {{3, 1, 2}, {5, 0, 5}}},
        {"same span replaces", {3, 0, 4}, {3, 1, 4}, {{3, 0, 4}}},
        {"ends where the old starts", {0, 0, 3}, {3, 1, 4}, {{0, 0, 3}, {3, 1, 4}}},
        {"starts where the old ends", {7, 0, 1}, {3, 1, 4}, {{3, 1, 4}, {7, 0, 1}}},
        {"new first at the same start", {3, 0, 1}, {3, 1, 4}, {{3, 0, 1}, {4, 2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [t, o, d] = c.incoming;
        const auto [et, eo, ed] = c.existing;
        const auto merged = sequence->clipMerger().merge(clip(t, o, d), {clip(et, eo, ed)});
        EXPECT_EQ(values(merged), c.expected);
    }
}

TEST_F(Clips, ACoveredClipIsDroppedAfterTheDelegateHearsOfItAndACutOneIsNot) {
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->file = file;
    TWClipMerger merger;
    merger.setMergeDelegate(delegate);
    const auto covered = clip(2, 0, 3);
    // The clip at 2 to 5 lies wholly under the new one. The clip at 9 to 13 loses its first second
    // and goes on at 10 with offset 1 and duration 3.
    const auto merged = merger.merge(clip(0, 0, 10), {covered, clip(9, 0, 4)});
    EXPECT_EQ(values(merged), (std::vector<ClipValues>{{0, 0, 10}, {10, 1, 3}}));
    ASSERT_EQ(delegate->removed.size(), 1u);
    EXPECT_EQ(delegate->removed[0], covered);

    // The merger holds its delegate weakly.
    delegate.reset();
    // The test held the only strong reference, so the merger's getter now gives null.
    EXPECT_FALSE(merger.mergeDelegate());
}

TEST_F(Clips, PiecesTheDelegateCannotMakeAreLostWithTheirOwnLogLine) {
    struct Case {
        const char* what;
        // Empty means that no delegate is set on the merger at all, which differs from one that
        // answers with null.
        std::optional<RecordingDelegate::Answer> answer;
        const char* line;
    };
    const std::vector<Case> cases{
        {"no delegate", std::nullopt, "No mergeDelegate"},
        {"delegate gives none", RecordingDelegate::Answer::none, " No clip returned from mergeDelegate"},
        {"delegate gives other values", RecordingDelegate::Answer::wrong,
         "mergeDelegate not setting correct values, existing clip was removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture.clear();
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->file = file;
        TWClipMerger merger;
        if (c.answer) {
            delegate->answer = *c.answer;
            merger.setMergeDelegate(delegate);
        }
        // The new clip sits inside the old one, so two pieces are asked for and both fail. The new
        // clip is kept all the same.
        const auto merged = merger.merge(clip(2, 0, 2), {clip(0, 10, 10)});
        EXPECT_EQ(values(merged), (std::vector<ClipValues>{{2, 0, 2}}));
        EXPECT_EQ(logCount(c.line), 2u); // the head and the tail
        // The removal call is for covered clips. A clip that was cut is not reported, even when
        // its pieces are lost.
        EXPECT_TRUE(delegate->removed.empty());
    }
}

TEST_F(Clips, AnInvalidNewClipReturnsTheListAsItCame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The order matters: getting it back unchanged shows that an invalid clip is turned away
    // before the list is sorted.
    const std::vector<std::shared_ptr<TWClip>> list{clip(5, 0, 1), clip(0, 0, 2)}; // not sorted
    // In the last case each value is finite, but the end, 1e308 + 1e308, is past the range of a
    // double.
    for (const auto& [t, o, d] : std::vector<ClipValues>{
             {-1, 0, 1}, {0, -1, 1}, {0, 0, -1}, {nan, 0, 1}, {0, nan, 1}, {0, 0, nan}, {inf, 0, 1}, {0, 0, inf}, {1e308, 0, 1e308}}) {
        SCOPED_TRACE(testing::Message() << t << " " << o << " " << d);
        capture.clear();
        // Made with a plain duration of 1 and then overwritten, so the merger gets exactly the
        // value listed, untouched by the constructor.
        auto incoming = std::make_shared<TWFileClip>(file, t, o, 1);
        incoming->setDuration(d);
        EXPECT_FALSE(incoming->isValid());
        EXPECT_EQ(values(sequence->clipMerger().merge(incoming, list)), values(list));
        EXPECT_EQ(logCount("AudioSequence.add - clip invalid"), 1u);
    }
}

TEST_F(Clips, ValidatingSortsAndRefusesTheFirstBadClipInTimeOrder) {
    const auto sorted = TWClipMerger::validateClips(std::vector{clip(5, 0, 1), clip(0, 0, 5)});
    EXPECT_EQ(values(sorted), (std::vector<ClipValues>{{0, 0, 5}, {5, 0, 1}}));
    EXPECT_TRUE(TWClipMerger::validateClips(std::vector<std::shared_ptr<TWFileClip>>{}).empty());

    struct Case {
        std::vector<ClipValues> clips;
        ClipMergeError::Code code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each clip is checked for validity before overlap: the zero duration at 3 is reported as
    // invalid although it also lies inside the first clip. In the last case sorting puts the clip
    // at 4 before the one at 7, so the overlap is found before the negative duration.
    for (const auto& c : std::vector<Case>{{{{0, 0, 5}, {4, 0, 1}}, ClipMergeError::clipsOverlap},
                                           {{{0, 0, 5}, {3, 0, -0.0}}, ClipMergeError::clipInvalid},
                                           {{{0, 0, 5}, {nan, 0, 1}}, ClipMergeError::clipInvalid},
                                           {{{0, 0, 5}, {7, 0, -1}, {4, 0, 1}}, ClipMergeError::clipsOverlap}}) {
        std::vector<std::shared_ptr<TWFileClip>> clips;
        for (const auto& [t, o, d] : c.clips) {
            // The constructor replaces a duration of zero with the file's, which would hide the
            // -0.0 case, so the duration is set afterwards.
            clips.push_back(clip(t, o, 1));
            clips.back()->setDuration(d);
        }
        try {
            TWClipMerger::validateClips(clips);
            ADD_FAILURE() << "accepted";
        } catch (const ClipMergeError& error) {
            EXPECT_EQ(error.kind(), c.code);
            EXPECT_EQ(error.domain(), ClipMergeError::kDomain);
        }
    }
}

TEST_F(Clips, FileClipsTakeTheFilesDurationForZeroAndTheSequenceKeepsItsListOnBadInput) {
    // Only zero stands for the file's length. A negative duration is kept as given and left for
    // validation to refuse.
    EXPECT_DOUBLE_EQ(clip(1, 0, 0)->duration(), 20.0);
    EXPECT_DOUBLE_EQ(clip(1, 0, -3)->duration(), -3.0);

    const auto whole = TWFileClip::make(folder.path / "ten.wav");
    ASSERT_TRUE(whole);
    EXPECT_EQ(values(std::vector{whole}), (std::vector<ClipValues>{{0, 0, 20}}));
    // A missing file gives null without a log line, while a file that exists but cannot be read
    // gives null and one message.
    EXPECT_FALSE(TWFileClip::make(folder.path / "missing.wav"));
    EXPECT_TRUE(capture.messages().empty());
    {
        std::ofstream(folder.path / "junk.wav") << "not a sound file";
    }
    EXPECT_FALSE(TWFileClip::make(folder.path / "junk.wav"));
    EXPECT_EQ(capture.messages().size(), 1u);

    sequence->setClips({clip(5, 0, 1), clip(0, 0, 5)});
    EXPECT_EQ(values(sequence->clips()), (std::vector<ClipValues>{{0, 0, 5}, {5, 0, 1}}));
    // The clips overlap between 4 and 5, so the whole new list is refused and the one set before
    // stays. `make` with such a list gives a sequence without clips, not null.
    sequence->setClips({clip(0, 0, 5), clip(4, 0, 1)});
    EXPECT_EQ(values(sequence->clips()), (std::vector<ClipValues>{{0, 0, 5}, {5, 0, 1}}));
    EXPECT_FALSE(TWFileClipSequence::make({clip(0, 0, 5), clip(4, 0, 1)})->clips().size());

    // Unlike `setClips`, adding resolves an overlap by merging: the clip at 4 to 6 cuts the first
    // to 0 to 4 and fully covers the one at 5 to 6, which goes.
    sequence->add(clip(4, 0, 2));
    EXPECT_EQ(values(sequence->clips()), (std::vector<ClipValues>{{0, 0, 4}, {4, 0, 2}}));
    EXPECT_EQ(sequence->clips()[0]->audioFile(), file);
}
