#pragma once
// Plays a list of file clips on one timeline: each clip sounds at its time, playing its file
// from its offset for its duration, scheduled as file segments on one player node that feeds a
// mixer, the node's output. Keeps its own position, so it stops, moves anywhere and plays on from
// there, and starts in step with other timings.
//
// Threads: driven from the main thread. Clips that overlap are refused; a segment whose frame
// position, count or start does not fit its type (or is not a number) is logged and skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Tonewright/Common/Internals/TWTiming.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClip.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class MixerNode;
class PlayerNode;
} // namespace platform

class TWClipPlayer : public TWNode, public TWTiming {
public:
    using Clips = std::vector<std::shared_ptr<FileClip>>;
    using Completion = std::function<void()>;

    static std::shared_ptr<TWClipPlayer> make();
    /// None (the error logged) when the list does not validate; else the sorted list, nothing
    /// scheduled.
    static std::shared_ptr<TWClipPlayer> make(const Clips& clips);

    const std::shared_ptr<platform::PlayerNode>& playerNode() const { return playerNode_; }
    const std::shared_ptr<platform::MixerNode>& mixer() const { return mixer_; }
    double timeAtStart() const { return timeAtStart_; }
    bool isScheduled() const { return isScheduled_; }

    const Clips& clips() const { return clips_; }
    /// Validates and sorts; throws ClipMergeError and changes nothing for a bad list. Then stops.
    void setClips(const Clips& clips);
    /// What assigning the list does: setClips, a refusal logged and the list kept.
    void assignClips(const Clips& clips);

    double currentTime() const { return position(std::nullopt); }
    void setCurrentTime(double seconds) { setPosition(seconds); }
    bool isPlaying() const;

    /// Stops, then schedules every clip that has not ended at `position`, timed from it.
    void scheduleClips(double position);
    /// `duration` seconds of the file from `offset`, at `when` seconds of the player node's time.
    void scheduleSegment(const std::shared_ptr<TWAudioFile>& file, Completion completion, double when,
                         double offset, double duration);
    /// Schedules from the current position when not yet scheduled, then reads ahead.
    void prepare(std::uint32_t frameCount);
    void play() { play(std::nullopt); }
    void play(std::optional<platform::AudioTime> at);

    float volume() const;
    void setVolume(float value);
    float pan() const;
    void setPan(float value);

    void detach() override;

    // TWTiming
    bool isStarted() const override { return isPlaying(); }
    void start(std::optional<platform::AudioTime> time) override { play(time); }
    /// Keeps the position reached.
    void stop() override;
    /// Stops and holds `position`; the next play or prepare schedules from it. Not a finite
    /// position of 0 or more: logged, nothing changes.
    void setPosition(double position) override;
    /// timeAtStart plus the player node's time at `time` (now when absent; in offline rendering,
    /// which shares no clock with now, the end of the last cycle rendered); timeAtStart while
    /// the player node does not play.
    double position(std::optional<platform::AudioTime> time) const override;
    std::optional<platform::AudioTime> audioTime(double position) const override;
    void prepare() override { prepare(8192); }

private:
    TWClipPlayer(std::shared_ptr<platform::PlayerNode> playerNode, std::shared_ptr<platform::MixerNode> mixer);

    double timeAtStart_ = 0;
    std::shared_ptr<platform::PlayerNode> playerNode_;
    std::shared_ptr<platform::MixerNode> mixer_;
    bool isScheduled_ = false;
    Clips clips_;
};
