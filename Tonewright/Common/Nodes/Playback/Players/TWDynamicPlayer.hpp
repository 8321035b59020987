#pragma once
// The file player with its speed and pitch set apart: a time-pitch node between the player's
// source (its player node, or the mixer after it) and its fader, present only while the rate or
// the pitch is away from neutral (1, 0 cents). Scheduling and fades follow the rate. At the end
// of a play the time-pitch node stops once its tail has been played; a stop from outside stops
// it at once.
//
// Threads: driven from the main thread, as the player.

#include <memory>

#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"

class TWTimePitch;

class TWDynamicPlayer : public TWPlayer {
public:
    static std::shared_ptr<TWDynamicPlayer> make();
    static std::shared_ptr<TWDynamicPlayer> make(const std::filesystem::path& url);
    static std::shared_ptr<TWDynamicPlayer> make(std::shared_ptr<platform::AudioFile> audioFile, bool reopenFile);

    const std::shared_ptr<TWTimePitch>& timePitchNode() const { return timePitchNode_; }

    /// The time-pitch node's rate (1/32 … 32), 1 without one. NaN is ignored.
    double rate() const;
    void setRate(double value);
    /// The time-pitch node's pitch in cents (−2400 … 2400), 0 without one. NaN is ignored.
    double pitch() const;
    void setPitch(double cents);

    double playbackRate() const override { return rate(); }

    void initialize(bool restartIfPlaying) override;
    void connectNodes() override;
    void play(double from, double to, std::optional<platform::AudioTime> at,
              std::optional<std::uint64_t> hostTime) override;
    using TWPlayer::play;
    void stop() override;
    void detach() override;

protected:
    explicit TWDynamicPlayer(std::shared_ptr<TWFader> fader) : TWPlayer(std::move(fader)) {}

    virtual void createTimePitch();
    virtual void removeTimePitch();

private:
    std::shared_ptr<TWTimePitch> timePitchNode_;
};
