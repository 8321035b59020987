#pragma once
// Plays one audio file: a range of it streamed from disk, or a PCM buffer read from it (reversed,
// normalized, with fades baked in while it loops by itself), through a player node, a mixer when
// the file's format is not the framework's (the mixer converts the rate), and the base class's
// fader. Plays, pauses, resumes, loops, fades, and calls a completion handler when a play ends.
//
// Threads: driven from the main thread. The player node's completions arrive on its worker thread
// and are handed to the main queue before they touch the player or call a handler; a completion
// of a play that a later play replaced is dropped there. Times from outside (NaN, negative, past
// the range a frame count holds) are logged and ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tonewright/Common/Internals/TWTiming.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWAbstractPlayer.hpp"

namespace platform {
class AudioFile;
class MixerNode;
class PCMBuffer;
class PlayerNode;
} // namespace platform

class TWPlayer : public TWAbstractPlayer, public TWTiming {
public:
    enum class BufferingType { dynamic, always };
    using Callback = std::function<void()>;

    /// A player without a file.
    static std::shared_ptr<TWPlayer> make();
    /// None when no file exists at the path (nothing logged) or it cannot be read ("ERROR loading
    /// <path> <error>").
    static std::shared_ptr<TWPlayer> make(const std::filesystem::path& url);
    /// With `reopenFile`, the file is opened again from its path (a failure keeps the given one).
    static std::shared_ptr<TWPlayer> make(std::shared_ptr<platform::AudioFile> audioFile, bool reopenFile);
    /// Logs "* { TWPlayer }".
    ~TWPlayer() override;

    const std::shared_ptr<platform::PlayerNode>& playerNode() const { return playerNode_; }
    const std::shared_ptr<platform::MixerNode>& mixerNode() const { return mixerNode_; }
    const Callback& completionHandler() const { return completionHandler_; }
    void setCompletionHandler(Callback handler) { completionHandler_ = std::move(handler); }
    const Callback& loopCompletionHandler() const { return loopCompletionHandler_; }
    void setLoopCompletionHandler(Callback handler) { loopCompletionHandler_ = std::move(handler); }
    const std::shared_ptr<platform::PCMBuffer>& buffer() const { return buffer_; }
    BufferingType buffering() const { return buffering_; }
    void setBuffering(BufferingType value) { buffering_ = value; }
    const std::shared_ptr<platform::AudioFile>& audioFile() const { return audioFile_; }
    TWSettings::RampType rampType() const { return rampType_; }
    void setRampType(TWSettings::RampType value) { rampType_ = value; }
    /// The player node's volume and pan; NaN is ignored.
    double volume() const;
    void setVolume(double value);
    double pan() const;
    void setPan(double value);
    std::uint32_t frameCount() const { return frameCount_; }
    std::optional<std::int64_t> startingFrame() const { return startingFrame_; }
    std::optional<std::int64_t> endingFrame() const { return endingFrame_; }

    /// The player time's sample time at the player node's last render; 0 (logged) without one.
    std::int64_t currentFrame() const;
    /// Seconds into the file: the pause offset, startTime and the time played, wrapped at the
    /// range's length; startTime when there is no length to wrap at.
    double currentTime() const;
    std::optional<double> pauseTime() const { return pauseTime_; }
    /// Also sets isPaused to whether a value is given.
    void setPauseTime(std::optional<double> value);
    bool isPaused() const { return isPaused_; }
    bool isNormalized() const { return isNormalized_; }
    /// Rebuilds the buffer at once.
    void setNormalized(bool value);
    bool isReversed() const { return isReversed_; }
    /// Stops a playing player, marks the fade for rebaking when faded, rebuilds the buffer.
    void setReversed(bool value);
    /// The buffer is played instead of the stream.
    bool isBuffered() const { return isNormalized_ || isReversed_ || buffering_ == BufferingType::always; }
    /// The buffer loops by itself, with the fades baked in.
    bool isBufferFaded() const { return buffering_ == BufferingType::always && isLooping(); }
    std::optional<platform::AudioFormat> processingFormat() const;

    RenderingMode renderingMode() const override;
    double duration() const override;
    double sampleRate() const override;
    /// The fader's output rate: the framework's when a mixer converts the file's.
    double faderSampleRate() const override;

    /// Opens the path (its error is thrown as it is) and loads it.
    void load(const std::filesystem::path& url);
    /// A file of another processing format throws (domain "Processing format doesn't match",
    /// code 0) and changes nothing.
    virtual void load(std::shared_ptr<platform::AudioFile> audioFile);

    void initialize(bool restartIfPlaying) override;
    /// Wires player node → (mixer →) fader.
    virtual void connectNodes();

    void play() override;
    /// An end of 0 stands for endTime.
    void play(double from, double to);
    /// A host time in the past plays now ("Scheduled time is in the past so playing now...").
    void play(std::optional<platform::AudioTime> at);
    void play(std::optional<platform::AudioTime> at, std::optional<std::uint64_t> hostTime);
    void play(double when, std::optional<std::uint64_t> hostTime);
    void play(double from, double to, double when, std::optional<std::uint64_t> hostTime);
    /// The one play path.
    virtual void play(double from, double to, std::optional<platform::AudioTime> at,
                      std::optional<std::uint64_t> hostTime);
    /// Sets the range and prepares the buffer and the fader without playing.
    virtual void preroll(double from, double to);

    void stop() override;
    void pause();
    void resume();
    /// Ramps the fader down over `seconds` and stops when it is done; at once offline.
    void fadeOutAndStop(double seconds);

    /// Stops, detaches every node and drops the file and the buffer.
    void detach() override;

    // TWTiming
    bool isStarted() const override { return isPlaying(); }
    void start(std::optional<platform::AudioTime> time) override { play(time); }
    void setPosition(double position) override;
    double position(std::optional<platform::AudioTime> time) const override;
    std::optional<platform::AudioTime> audioTime(double position) const override;
    void prepare() override { preroll(startTime(), endTime()); }

    /// The file opened for reading; none when it does not exist (nothing logged) or cannot be
    /// read ("ERROR loading <path> <error>").
    static std::shared_ptr<platform::AudioFile> openFile(const std::filesystem::path& url);

protected:
    explicit TWPlayer(std::shared_ptr<TWFader> fader);
    /// What construction with a file does: the file (opened again with `reopenFile`), a mixer
    /// when its format is not the framework's, the wiring.
    void setUp(std::shared_ptr<platform::AudioFile> audioFile, bool reopenFile);
    /// The node that carries the file's sound onward and its format.
    struct Source {
        std::shared_ptr<platform::AudioNode> node;
        platform::AudioFormat format;
    };
    /// Connects player node → mixer when there is a mixer; the mixer (framework format) or the
    /// player node (file format). None, logged, without a file.
    std::optional<Source> connectSource();
    /// "<AVAudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>", "nil" for none.
    static std::string describeFormat(const std::optional<platform::AudioFormat>& format);

    /// The immediate stop: the player node stops, the fade automation too, isPlaying clears.
    void stopCompletion();
    void autoFadeOutCompletion();
    /// The end of a play: stops, then loops or calls the completion handler.
    void handleComplete();
    /// True while handleComplete stops the player: the source has played its last frame (a stop
    /// from outside cuts it short).
    bool isEndingPlay() const { return endingPlay_; }
    void handleCallbackComplete(std::uint64_t generation);

    // Buffering.
    void updateBuffer(bool force);
    void transformBuffer(const std::function<std::shared_ptr<platform::PCMBuffer>(
                             const std::shared_ptr<platform::PCMBuffer>&)>& operation);
    void fadeBuffer(double inTime, double outTime);

    std::shared_ptr<platform::PlayerNode> playerNode_;
    std::shared_ptr<platform::MixerNode> mixerNode_;

private:
    /// Whether anything was scheduled.
    bool schedule(std::optional<platform::AudioTime> at, std::uint64_t reference);
    bool scheduleBuffer(std::optional<platform::AudioTime> at);
    bool scheduleSegment(std::optional<platform::AudioTime> at);
    std::function<void()> completion();
    void placeMixerIfNeeded();

    std::optional<std::int64_t> startingFrame_;
    std::optional<std::int64_t> endingFrame_;
    Callback completionHandler_;
    Callback loopCompletionHandler_;
    std::shared_ptr<platform::PCMBuffer> buffer_;
    BufferingType buffering_ = BufferingType::dynamic;
    std::shared_ptr<platform::AudioFile> audioFile_;
    TWSettings::RampType rampType_ = TWSettings::RampType::linear;
    std::uint32_t frameCount_ = 0;
    std::optional<double> pauseTime_;
    bool isNormalized_ = false;
    bool isPaused_ = false;
    bool isReversed_ = false;
    bool endingPlay_ = false;
    std::uint64_t generation_ = 0; // bumped by every play; completions of older plays are dropped
};
