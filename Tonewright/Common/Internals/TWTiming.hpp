#pragma once
// A time position (seconds from the start of the material) that advances along the engine's
// clock: the interface TWTiming, starting several timings on one sample and aligning one with
// another, and TWNodeTiming, which follows the render time of a node's output.
//
// Times are platform::AudioTime values; the arithmetic is TWAudioTime's. Everything here runs
// on the thread that drives the players (the main thread); the engine's last render time is
// read as the render thread last published it.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"

class TWOutput;

class TWTiming {
public:
    virtual ~TWTiming() = default;

    virtual bool isStarted() const = 0;
    /// Starts so that the current position is reached at `time`.
    virtual void start(std::optional<platform::AudioTime> time) = 0;
    /// Stops advancing and keeps the position.
    virtual void stop() = 0;
    virtual void setPosition(double position) = 0;
    /// The position at `time` (now when absent).
    virtual double position(std::optional<platform::AudioTime> time) const = 0;
    /// When `position` is (or was) reached; none when it cannot be told.
    virtual std::optional<platform::AudioTime> audioTime(double position) const = 0;
    /// Makes ready to start without delay; nothing by default.
    virtual void prepare() {}

    /// The engine's last render time (now, on the host clock, before it has rendered) moved one
    /// I/O buffer later.
    static platform::AudioTime commonStartTime();
    /// Stops every timing, sets it to `position`, prepares it, and starts all at one common
    /// start time, which is returned.
    static platform::AudioTime syncStart(const std::vector<std::shared_ptr<TWTiming>>& timings, double position);
    /// Stops this timing; when `other` is started, starts this one at `time` (the common start
    /// time when absent) from `other`'s position there.
    void synchronizeWith(const TWTiming& other, std::optional<platform::AudioTime> time = std::nullopt);
};

/// The position of a node against the render time of its output node. Does not keep the node
/// alive; once it is gone the timing cannot start.
class TWNodeTiming : public TWTiming {
public:
    explicit TWNodeTiming(const std::shared_ptr<TWOutput>& node);

    std::shared_ptr<TWOutput> node() const { return node_.lock(); }
    void setNode(const std::shared_ptr<TWOutput>& node) { node_ = node; }

    bool isStarted() const override { return baseTime_.has_value(); }
    bool isNotStarted() const { return !isStarted(); }
    /// Nothing while started, without the node, or before the node's output has rendered. With
    /// a time, the position held is reached at that time; without one the position counts from
    /// 0 one I/O buffer after the output's last render.
    void start(std::optional<platform::AudioTime> time) override;
    void start() { start(std::nullopt); }
    void stop() override;
    /// Stops, then holds `position` (a NaN is ignored).
    void setPosition(double position) override;
    /// While started, seconds from the base time to `time` (now when absent); the held position
    /// while stopped or when the two times share no clock.
    double position(std::optional<platform::AudioTime> time) const override;
    std::optional<platform::AudioTime> audioTime(double position) const override;

    double currentTime() const { return position(std::nullopt); }
    void setCurrentTime(double seconds) { setPosition(seconds); }

private:
    std::weak_ptr<TWOutput> node_;
    double idleTime_ = 0;
    std::optional<platform::AudioTime> baseTime_;
};
