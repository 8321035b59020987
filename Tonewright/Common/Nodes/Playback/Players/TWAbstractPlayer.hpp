#pragma once
// The base of the file players: fade-in and fade-out settings turned into gain automation on a
// fader node, a loop range, the start, end and offset times of the part to play, and the playing
// and looping flags. A subclass makes the fader, stores it in faderNode and wires its source in.
//
// Threads: driven from the main thread; the automation points go to the fader's automation,
// which the render thread plays.

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/TWScheduledAction.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWFader;

class TWAbstractPlayer : public TWNode {
public:
    struct TaperPair {
        double in;
        double out;
    };

    /// Fade settings. Changing inTime, inTaper, outTime or outTaper to another value raises
    /// needsUpdate; maximumGain and the skews never do.
    struct Fade {
        /// Class-wide values, shared by every player; main thread.
        static TaperPair& linearTaper();
        static TaperPair& audioTaper();
        static TaperPair& reverseAudioTaper();
        static double& minimumGain();

        /// Tapers from audioTaper() as it is now.
        Fade();

        double maximumGain = 1;
        double inSkew = 0.3333;
        double outSkew = 1;
        bool needsUpdate = false;
        TWSettings::RampType inRampType = TWSettings::RampType::linear;
        TWSettings::RampType outRampType = TWSettings::RampType::linear;

        double inTime() const { return inTime_; }
        void setInTime(double value) { assign(inTime_, value); }
        double inTaper() const { return inTaper_; }
        void setInTaper(double value) { assign(inTaper_, value); }
        double outTime() const { return outTime_; }
        void setOutTime(double value) { assign(outTime_, value); }
        double outTaper() const { return outTaper_; }
        void setOutTaper(double value) { assign(outTaper_, value); }

    private:
        void assign(double& field, double value) {
            if (field != value) needsUpdate = true;
            field = value;
        }
        double inTime_ = 0;
        double inTaper_;
        double outTime_ = 0;
        double outTaper_;
    };

    /// A loop range in seconds; changing start or end raises needsUpdate.
    struct Loop {
        bool needsUpdate = false;
        double start() const { return start_; }
        void setStart(double value) {
            if (start_ != value) needsUpdate = true;
            start_ = value;
        }
        double end() const { return end_; }
        void setEnd(double value) {
            if (end_ != value) needsUpdate = true;
            end_ = value;
        }

    private:
        double start_ = 0;
        double end_ = 0;
    };

    enum class RenderingMode { realtime, offline };

    ~TWAbstractPlayer() override;

    /// Offline when the output node's engine renders offline by hand, else realtime.
    virtual RenderingMode renderingMode() const;

    Fade& fade() { return fade_; }
    const Fade& fade() const { return fade_; }
    virtual void setFade(const Fade& value) { fade_ = value; }
    Loop& loop() { return loop_; }
    const Loop& loop() const { return loop_; }
    virtual void setLoop(const Loop& value) { loop_ = value; }
    std::shared_ptr<TWFader> faderNode() const { return faderNode_; }
    virtual void setFaderNode(std::shared_ptr<TWFader> fader) { faderNode_ = std::move(fader); }

    double stopEnvelopeTime() const { return stopEnvelopeTime_; }
    /// Above 0 starts the fader. Not finite or negative: logged and ignored.
    virtual void setStopEnvelopeTime(double seconds);

    /// fade().maximumGain. Setting 1 bypasses a started fader, another value starts a stopped one.
    double gain() const { return fade_.maximumGain; }
    virtual void setGain(double value);

    double startTime() const { return startTime_; }
    /// Stored clamped below at 0; NaN is logged and ignored.
    virtual void setStartTime(double value);
    /// loop().end() while looping, else the stored end.
    virtual double endTime() const;
    /// 0 stands for duration(); stored no later than duration(). NaN or negative: logged, ignored.
    virtual void setEndTime(double value);
    double offsetTime() const { return offsetTime_; }
    /// NaN or negative: logged and ignored.
    virtual void setOffsetTime(double value);

    virtual bool isPlaying() const { return isPlaying_; }
    virtual bool isLooping() const { return isLooping_; }
    virtual void setLooping(bool value) { isLooping_ = value; }
    virtual bool isFaded() const { return fade_.inTime() > 0 || fade_.outTime() > 0; }
    virtual double duration() const { return 0; }
    virtual double sampleRate() const;
    virtual double playbackRate() const { return 1; }
    /// The rate the fader renders at, which fades are counted in; sampleRate() unless a
    /// subclass's source runs at another rate than its fader.
    virtual double faderSampleRate() const { return sampleRate(); }

    virtual void initialize(bool /*restartIfPlaying*/) {}
    virtual void play() {}
    virtual void stop() {}

    virtual void startFader();
    virtual void bypassFader();
    virtual void resetFader();
    /// Ramps the fader to minimumGain from now over `seconds`, with `taper` or fade().outTaper().
    virtual void fadeOut(double seconds, std::optional<double> taper = std::nullopt);

    /// Detaches the player's node, then the fader, and drops the fader.
    void detach() override;

    /// Replaces the fader's automation with the fade-in and fade-out from `audioTime`; the caller
    /// starts it. Nothing without a time or a fader.
    void scheduleFader(std::optional<platform::AudioTime> audioTime, std::int64_t frameOffset);

protected:
    TWAbstractPlayer();
    TWAbstractPlayer(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach);

    Fade fade_;
    Loop loop_;
    std::shared_ptr<TWFader> faderNode_;
    double stopEnvelopeTime_ = 0;
    double startTime_ = 0;
    double endTime_ = 0;
    double offsetTime_ = 0;
    bool isPlaying_ = false;
    bool isLooping_ = false;
    std::shared_ptr<TWScheduledAction> stopEnvelopeTimer_;
};
