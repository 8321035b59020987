#pragma once
// The older file player: plays one audio file, or a section of it, from a PCM buffer held in
// memory, with reversal and fades baked into the buffer. Loops, starts at a scheduled time, stops
// at the end of the current loop pass, pauses and resumes, reloads or replaces its file, and calls
// a completion handler when a non-looping buffer has played out or the stop at a loop's end fires.
// Player node → mixer (the node's output).
//
// Threads: driven from the main thread. A non-looping buffer's completion arrives on the player
// node's worker thread and is handed to the main queue; one of a buffer that a stop or a later
// schedule dropped is ignored there. Times whose frame at the file's rate is not a finite number
// of 0 … 2^32 − 1 are logged and change nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class MixerNode;
class PlayerNode;
} // namespace platform
class TWAudioFile;
class TWScheduledAction;

class TWAudioPlayer : public TWNode, public TWToggleable {
public:
    using Completion = std::function<void()>;

    /// Opens the file's path again for reading; throws its error (after logging "TWAudioPlayer
    /// Error: cannot open file <name> for reading" and "Error: <error>"). Without lazy buffering
    /// the buffer is read at once.
    static std::shared_ptr<TWAudioPlayer> make(const std::shared_ptr<TWAudioFile>& file, bool looping = false,
                                               bool lazyBuffering = false, Completion completionHandler = {});
    ~TWAudioPlayer() override;

    /// The buffer played; read (and processed) first when missing: still none for an empty file.
    std::shared_ptr<platform::PCMBuffer> audioFileBuffer();
    void setAudioFileBuffer(std::shared_ptr<platform::PCMBuffer> buffer) { audioFileBuffer_ = std::move(buffer); }
    const Completion& completionHandler() const { return completionHandler_; }
    void setCompletionHandler(Completion handler) { completionHandler_ = std::move(handler); }
    bool looping() const { return looping_; }
    /// While playing, on: the buffer loops once the current pass ends; off: stops at its end.
    void setLooping(bool value);
    bool reversed() const { return reversed_; }
    void setReversed(bool value);
    double fadeInTime() const { return fadeInTime_; }
    /// A value that is not finite is logged and ignored.
    void setFadeInTime(double seconds);
    double fadeOutTime() const { return fadeOutTime_; }
    void setFadeOutTime(double seconds);
    const std::shared_ptr<TWAudioFile>& audioFile() const { return internalAudioFile_; }
    std::filesystem::path path() const;
    double duration() const;
    double volume() const { return volume_; }
    /// ≤ 0 (or NaN) is stored as 0.
    void setVolume(double value);
    double pan() const { return pan_; }
    /// Clamped to −1 … 1; NaN is ignored.
    void setPan(double value);
    bool isStarted() const override;
    /// Seconds since the player node started while playing; the remembered time otherwise.
    double currentTime() const;
    double playhead() const;
    double startTime() const;
    void setStartTime(double seconds);
    double endTime() const;
    /// 0 restores the whole file without reading it again.
    void setEndTime(double seconds);
    double scheduledTime() const { return scheduledTime_; }
    /// The next buffer starts this many seconds after now.
    void setScheduledTime(double seconds);
    const std::optional<platform::AudioTime>& scheduledAVTime() const { return scheduledAVTime_; }
    void setScheduledAVTime(std::optional<platform::AudioTime> time) { scheduledAVTime_ = std::move(time); }
    bool isPlaying() const { return playing_; }
    bool isPaused() const { return paused_; }
    std::uint32_t framesToPlayCount() const { return framesToPlayCount_; }
    const std::shared_ptr<platform::PlayerNode>& playerNode() const { return internalPlayer_; }

    void start() override { play(std::optional<platform::AudioTime>{}); }
    void play(std::optional<platform::AudioTime> at);
    /// Remembers 0 as the current time; while paused it stays paused.
    void stop() override;
    void pause();
    void resume();
    /// Opens the file's path again; throws its error (the old file stays, a playing player stays
    /// stopped).
    void reloadFile();
    /// Reports no failure: a failed reload is logged.
    void replace(const std::shared_ptr<TWAudioFile>& file);
    void play();
    void play(double from);
    void play(double from, double to);
    void play(double from, double to, double when);
    void play(double from, double to, std::optional<platform::AudioTime> avTime);
    void schedule(double from, double to, std::optional<platform::AudioTime> avTime);
    double getPeakTime();
    static platform::AudioTime secondsToAVAudioTime(std::uint64_t hostTime, double time);
    void stopAtNextLoopEnd();
    /// Detaches the mixer and the player node from the shared engine.
    void detach() override;

protected:
    void scheduleAudioFileBuffer(std::optional<platform::AudioTime> at, std::uint32_t options);
    void updatePCMBuffer();
    void bufferPlaybackCompleted(std::uint64_t generation);

private:
    TWAudioPlayer(std::shared_ptr<platform::PlayerNode> player, std::shared_ptr<platform::MixerNode> mixer);
    /// The open file's rate, 0 for none.
    double sampleRate() const;
    /// seconds × rate truncated, when it is a finite frame of 0 … 2^32 − 1.
    std::optional<std::uint32_t> frameOf(double seconds) const;
    void resetSection();

    std::shared_ptr<TWAudioFile> internalAudioFile_;
    std::shared_ptr<platform::PlayerNode> internalPlayer_;
    std::shared_ptr<platform::MixerNode> internalMixer_;
    std::uint32_t totalFrameCount_ = 0;
    std::uint32_t startingFrame_ = 0;
    std::uint32_t endingFrame_ = 0;
    std::uint32_t framesToPlayCount_ = 0;
    double lastCurrentTime_ = 0;
    bool paused_ = false;
    bool playing_ = false;
    double internalStartTime_ = 0;
    double internalEndTime_ = 0;
    std::shared_ptr<TWScheduledAction> scheduledStopAction_;
    std::shared_ptr<platform::PCMBuffer> audioFileBuffer_;
    Completion completionHandler_;
    bool looping_ = false;
    bool reversed_ = false;
    double fadeInTime_ = 0;
    double fadeOutTime_ = 0;
    double volume_ = 1;
    double pan_ = 0;
    double scheduledTime_ = 0;
    std::optional<platform::AudioTime> scheduledAVTime_;
    bool updating_ = false;           // a buffer update is running: no lazy read from inside it
    std::uint64_t generation_ = 0;    // bumped by every schedule and stop; older completions are dropped
};
