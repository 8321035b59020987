#pragma once
// The tempo of an outside MIDI clock (24 clocks per quarter note), measured from the clocks' time
// stamps, refined by a regression over a long history and an average over a short one, and told
// to the tempo observers whenever its two-decimal text changes. An interval more than a quarter
// away from the median of the last 24 is not measured (a clock delivered late, bunched with the
// next, or missing gives two or one such intervals), so one odd clock moves the tempo not at
// all; a new tempo is taken up once it is the median, at most 12 clocks after it began; a gap
// longer than the watchdog's 1.6 s is not measured and starts the intervals afresh. It also
// tells the observers when a clock starts arriving and when none came for 1.6 s, passes start,
// stop and continue to its real-time listener, hands every clock to the clock listener it makes,
// and a song position pointer (0xF2) to the clock listener, so that a continue after a locate
// counts on from the new position.
//
// Clocks arrive on the MIDI receive thread, one at a time; the watchdog runs on the main queue.
// Observer lists may change on any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/MIDI/Listeners/TWMIDISystemRealTimeListener.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDITimeout.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWObserverList.hpp"

class TWMIDIClockListener;

/// Told about an outside clock. Every operation does nothing by default.
class TWMIDITempoObserver {
public:
    virtual ~TWMIDITempoObserver() = default;
    /// An outside clock has started arriving.
    virtual void midiClockLeaderMode() {}
    /// The outside clock has stopped (also once when the tempo listener is made).
    virtual void midiClockLeaderEnabled() {}
    virtual void receivedTempo(double bpm, const std::string& label) { (void)bpm, (void)label; }
};

struct ValueSmoothing {
    double smoothed = 0;
    double factor = 0;
    double priorDataFactor = 0;
};

/// A short history of tempos and its mean and sample standard deviation.
struct BPMHistoryAveraging {
    struct Results {
        double avg = 0;
        double std = 0;
    };
    std::vector<double> bpmHistory;
    std::size_t countLimit = 0;
    Results results;

    /// Keeps at most countLimit + 1 values.
    void record(double value);
};

/// A long history of tempos over time, the means of windows of it and the regression line of
/// tempo over time.
struct BPMHistoryStatistics {
    struct MeanAndDeviation {
        double mean = 0;
        double std = 0;
    };
    struct Line {
        double slope = 0;
        double ct = 0;
    };
    static constexpr std::size_t regressionCountIndex = 5;
    static constexpr std::size_t historyCounts[] = {3, 6, 12, 24, 48, 96, 192, 384};

    std::vector<double> bpmHistory;
    std::vector<std::uint64_t> actualTimeHistory;
    std::vector<double> timeHistory;
    std::vector<MeanAndDeviation> bpmStats;
    std::vector<MeanAndDeviation> timeStats;
    std::optional<Line> lineFn;

    void record(double bpm, std::uint64_t time);
    /// 80 % of the way from the start of the newest 96 times to the newest.
    std::uint64_t predictionTime() const;
};

class TWMIDITempoListener : public TWMIDIListener, public std::enable_shared_from_this<TWMIDITempoListener> {
public:
    static constexpr int BEAT_TICKS = 24;
    static constexpr std::size_t clockEventLimit = 2;
    static constexpr double clockTimeoutInterval = 1.6;
    /// Intervals whose median an interval is judged against.
    static constexpr std::size_t intervalWindow = 24;
    /// The most an interval measured may differ from that median, as a fraction of it; at least
    /// this many intervals must be known before any is refused.
    static constexpr double intervalTolerance = 0.25;
    static constexpr std::size_t intervalsBeforeJudging = 3;

    /// Makes its real-time listener, its clock listener (24 clocks per quarter note) and its
    /// 1.6 s watchdog, then tells its observers (the clock listener) midiClockLeaderEnabled().
    static std::shared_ptr<TWMIDITempoListener> make(double smoothing, std::size_t bpmHistoryLimit);
    ~TWMIDITempoListener() override;

    std::shared_ptr<TWMIDIClockListener> clockListener;
    std::shared_ptr<TWMIDISystemRealTimeListener> srtListener;
    /// Set from the smoothing argument; the measurement does not use them.
    ValueSmoothing tickSmoothing;
    ValueSmoothing bpmSmoothing;

    void addObserver(const std::shared_ptr<TWMIDITempoObserver>& observer) { tempoObservers_.add(observer); }
    void removeObserver(const TWMIDITempoObserver& observer) { tempoObservers_.remove(&observer); }
    void removeAllObserver() { tempoObservers_.removeAll(); }
    std::vector<std::shared_ptr<TWMIDITempoObserver>> tempoObservers() const { return tempoObservers_.observers(); }

    /// The last tempo reported, in beats per minute, and its text ("120.06").
    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    void setTempo(double bpm) { tempo_.store(bpm, std::memory_order_relaxed); }
    std::string tempoString() const;
    void setTempoString(std::string text);
    bool incomingClockActive() const { return incomingClockActive_.load(); }
    void setIncomingClockActive(bool active) { incomingClockActive_.store(active); }

    /// Stop forgets the held clocks (and the intervals judged against), start keeps the newest, a
    /// clock re-arms the watchdog and is measured, a song position pointer (0xF2, least and most
    /// significant seven bits) moves the clock listener; every message then goes to the real-time
    /// listener.
    void receivedMIDISystemCommand(const std::vector<MIDIByte>& data, std::optional<MIDIUniqueID> portID,
                                   MIDITimeStamp offset) override;
    /// Measures the interval between the two newest clocks, unless it is an outlier.
    void analyze();
    void resetClockEventsLeavingOne();
    void resetClockEventsLeavingHalf();
    void resetClockEventsLeavingNone();

    const std::vector<MIDITimeStamp>& clockEvents() const { return clockEvents_; }
    const BPMHistoryStatistics& bpmStats() const { return bpmStats_; }
    const BPMHistoryAveraging& bpmAveraging() const { return bpmAveraging_; }
    /// The latest intervals between clocks, in microseconds, outliers included (oldest first).
    const std::vector<double>& recentIntervals() const { return recentIntervals_; }
    /// Intervals not measured (outliers and gaps) since construction.
    std::uint64_t refusedIntervals() const { return refusedIntervals_; }

private:
    TWMIDITempoListener(double smoothing, std::size_t bpmHistoryLimit);
    void clockStep(MIDITimeStamp time);
    void clockStopped();
    /// More than intervalTolerance away from the median of the recent intervals (judged once
    /// intervalsBeforeJudging are known).
    bool isOutlier(double interval) const;

    TWObserverList<TWMIDITempoObserver> tempoObservers_;
    mutable std::mutex tempoStringMutex_;
    std::string tempoString_;
    std::atomic<double> tempo_{0};
    std::vector<MIDITimeStamp> clockEvents_;
    BPMHistoryStatistics bpmStats_;
    BPMHistoryAveraging bpmAveraging_;
    std::vector<double> recentIntervals_;
    std::uint64_t refusedIntervals_ = 0;
    std::uint32_t timebaseNumer_ = 0;
    std::uint32_t timebaseDenom_ = 0;
    std::unique_ptr<TWMIDITimeout> clockTimeout_;
    std::atomic<bool> incomingClockActive_{false};
};
