/*
 * Measures the tempo of an incoming MIDI clock and feeds the listeners that depend on it. A clock
 * byte runs clockStep, which stores the time stamp, lets analyze measure the interval from the
 * previous tick and then passes the tick to the clock listener. Usable intervals become a raw
 * tempo, which goes through a fitted line and a running average before observers hear of it. Other
 * transport bytes adjust the stored ticks or the song position. Any non-empty command then goes on
 * to the real-time listener.
 */
#include "Tonewright/Common/MIDI/Listeners/TWMIDITempoListener.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/MIDI/Listeners/TWMIDIClockListener.hpp"

namespace {

// Mean and sample deviation of the last window values; window must lie between 1 and
// values.size(). For 118, 120, 122 and a window of 2 the mean is 121 and the deviation is the
// square root of 2 / 1, about 1.41.
BPMHistoryStatistics::MeanAndDeviation windowStats(const std::vector<double>& values, std::size_t window) {
    const auto first = values.end() - static_cast<std::ptrdiff_t>(window);
    double sum = 0;
    for (auto it = first; it != values.end(); ++it) sum += *it;
    const double mean = sum / static_cast<double>(window);
    if (window < 2) return {mean, 0};
    double squares = 0;
    for (auto it = first; it != values.end(); ++it) squares += (*it - mean) * (*it - mean);
    return {mean, std::sqrt(squares / static_cast<double>(window - 1))};
}

// Callers trim before they append, so a full history holds limit + 1 values afterwards.
// BPMHistoryStatistics::record needs that extra value, since it asks for more values than the
// window holds.
template <typename T>
void dropOldestBeyond(std::vector<T>& values, std::size_t limit) {
    if (values.size() > limit) values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(limit));
}

/// "%3.2f" without the locale.
std::string tempoText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string text(buffer, result.ptr);
    if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
    return text;
}

} // namespace

// ---- statistics -------------------------------------------------------------------------------

void BPMHistoryAveraging::record(double value) {
    // Even with a limit of 0 the new value is appended after trimming, so the window passed to
    // windowStats is never 0.
    dropOldestBeyond(bpmHistory, countLimit);
    bpmHistory.push_back(value);
    results = {};
    const auto stats = windowStats(bpmHistory, bpmHistory.size());
    results.avg = stats.mean;
    results.std = stats.std;
}

void BPMHistoryStatistics::record(double bpm, std::uint64_t time) {
    // The last entry is taken as the longest window, so historyCounts has to stay in ascending
    // order. That order also makes a position in the stats lists match the same position in
    // historyCounts while the history is still filling.
    const std::size_t longest = historyCounts[std::size(historyCounts) - 1];
    dropOldestBeyond(bpmHistory, longest);
    dropOldestBeyond(timeHistory, longest);
    dropOldestBeyond(actualTimeHistory, longest);
    bpmHistory.push_back(bpm);
    timeHistory.push_back(static_cast<double>(time));
    actualTimeHistory.push_back(time);
    bpmStats.clear();
    timeStats.clear();
    for (const std::size_t window : historyCounts) {
        if (bpmHistory.size() > window) bpmStats.push_back(windowStats(bpmHistory, window));
        if (timeHistory.size() > window) timeStats.push_back(windowStats(timeHistory, window));
    }
    // Until enough windows have filled there is no fit, and lineFn keeps what it held.
    if (timeStats.size() < regressionCountIndex || bpmStats.size() < regressionCountIndex) return;
    const double tm = timeStats[4].mean;
    const double bm = bpmStats[4].mean;
    const std::size_t count = std::min(timeHistory.size(), bpmHistory.size());
    double sxy = 0;
    double sxx = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sxy += (timeHistory[i] - tm) * (bpmHistory[i] - bm);
        sxx += (timeHistory[i] - tm) * (timeHistory[i] - tm);
    }
    // The line is placed to pass through (tm, bm), which gives the constant bm − tm * slope. When
    // the slope is not finite, a line found earlier stays in use.
    const double slope = sxy / sxx;
    // Time stamps too close for a double to tell apart give no line.
    if (std::isfinite(slope)) lineFn = Line{slope, bm - tm * slope};
}

std::uint64_t BPMHistoryStatistics::predictionTime() const {
    const std::size_t n = timeHistory.size();
    if (n == 0) return 0;
    if (n == 1) return static_cast<std::uint64_t>(timeHistory[0]);
    const std::size_t window = historyCounts[regressionCountIndex];
    // Picks a time 80% of the way from the window's first stamp to the latest: between 1000 and
    // 2000 that is 1800. With fewer values than the window, the whole history is used.
    const std::size_t start = n > window ? n - window : 0;
    const double factor = 0.8f;
    const double t = timeHistory[start] + (timeHistory[n - 1] - timeHistory[start]) * factor;
    return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// ---- the listener -----------------------------------------------------------------------------

TWMIDITempoListener::TWMIDITempoListener(double smoothing, std::size_t bpmHistoryLimit)
    : tickSmoothing{0, smoothing, 1 - smoothing}, bpmSmoothing{0, smoothing, 1 - smoothing} {
    bpmAveraging_.countLimit = bpmHistoryLimit;
}

// The object must be owned by a shared_ptr before the clock listener is made, because that
// listener registers with it and keeps a weak pointer to it. The real-time listener comes first
// since the clock listener takes it.
std::shared_ptr<TWMIDITempoListener> TWMIDITempoListener::make(double smoothing, std::size_t bpmHistoryLimit) {
    std::shared_ptr<TWMIDITempoListener> listener(new TWMIDITempoListener(smoothing, bpmHistoryLimit));
    listener->srtListener = std::make_shared<TWMIDISystemRealTimeListener>();
    listener->clockListener = TWMIDIClockListener::make(listener->srtListener, BEAT_TICKS, listener);
    listener->timebaseNumer_ = platform::HostTime::timebaseNumer();
    listener->timebaseDenom_ = platform::HostTime::timebaseDenom();
    // The callback holds a weak pointer: a strong one would let the timeout, which the listener
    // owns, keep its owner alive for ever.
    std::weak_ptr<TWMIDITempoListener> weak = listener;
    listener->clockTimeout_ = std::make_unique<TWMIDITimeout>(clockTimeoutInterval, true, nullptr, [weak] {
        if (const auto owner = weak.lock()) owner->clockStopped();
    });
    listener->tempoObservers_.forEach([](TWMIDITempoObserver& observer) { observer.midiClockLeaderEnabled(); });
    return listener;
}

TWMIDITempoListener::~TWMIDITempoListener() {
    // The timeout goes first, as the steps it performs use the clock listener. The clock
    // listener's destructor then finds its weak pointer to this object expired.
    clockTimeout_.reset();
    clockListener.reset();
}

std::string TWMIDITempoListener::tempoString() const {
    // Returns a copy made under the lock, because analyze may replace the text while another
    // thread reads it.
    std::lock_guard lock(tempoStringMutex_);
    return tempoString_;
}

void TWMIDITempoListener::setTempoString(std::string text) {
    std::lock_guard lock(tempoStringMutex_);
    tempoString_ = std::move(text);
}

void TWMIDITempoListener::receivedMIDISystemCommand(const std::vector<MIDIByte>& data, std::optional<MIDIUniqueID>,
                                                    MIDITimeStamp offset) {
    if (data.empty()) return;
    switch (data[0]) {
    case TWMIDISystemCommand::stop:
        resetClockEventsLeavingNone();
        // The tempo may differ after a stop, so old intervals must not judge the new ones.
        recentIntervals_.clear();
        break;
    case TWMIDISystemCommand::start:
        resetClockEventsLeavingOne();
        break;
    case TWMIDISystemCommand::songPosition:
        // The position comes as two 7-bit halves, low half first: bytes 0x08 and 0x01 give 8 + 128
        // = 136 MIDI beats. A message cut short is not used for locating.
        if (data.size() >= 3 && clockListener)
            clockListener->locate(static_cast<std::uint64_t>(data[1] & 0x7F) |
                                  static_cast<std::uint64_t>(data[2] & 0x7F) << 7);
        break;
    case TWMIDISystemCommand::clock:
        if (clockTimeout_) {
            clockTimeout_->succeed();
            clockTimeout_->perform([&] { clockStep(offset); });
        }
        break;
    default:
        break;
    }
    if (srtListener) srtListener->receivedMIDISystemCommand(data, offset);
}

void TWMIDITempoListener::clockStep(MIDITimeStamp time) {
    // The first tick after silence announces the incoming clock; later ticks skip this until
    // clockStopped resets the flag.
    if (!incomingClockActive_) {
        tempoObservers_.forEach([](TWMIDITempoObserver& observer) { observer.midiClockLeaderMode(); });
        incomingClockActive_ = true;
    }
    clockEvents_.push_back(time);
    // Runs before the tick is passed on, so a beat observer that asks for the tempo gets one that
    // already takes this tick into account.
    analyze();
    if (clockListener) clockListener->midiClockBeat(time);
}

void TWMIDITempoListener::clockStopped() {
    // Timeouts that come while no clock is active tell nobody.
    if (incomingClockActive_)
        tempoObservers_.forEach([](TWMIDITempoObserver& observer) { observer.midiClockLeaderEnabled(); });
    incomingClockActive_ = false;
}

bool TWMIDITempoListener::isOutlier(double interval) const {
    // Too few intervals give no dependable median, so early ones are accepted. The threshold must
    // be at least 1, since an empty list has no middle element to read.
    if (recentIntervals_.size() < intervalsBeforeJudging) return false;
    // nth_element reorders its input, while recentIntervals_ must stay in order of arrival for the
    // oldest to be dropped. For an even count the upper middle is used: 20, 20, 21, 22 gives 21.
    std::vector<double> sorted = recentIntervals_;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double median = *middle;
    return interval < median * (1 - intervalTolerance) || interval > median * (1 + intervalTolerance);
}

void TWMIDITempoListener::analyze() {
    if (clockEvents_.size() < 2) return;
    const MIDITimeStamp previous = clockEvents_[clockEvents_.size() - 2];
    const MIDITimeStamp latest = clockEvents_.back();
    // Stamps that are equal or run backwards are skipped, as the unsigned difference below would
    // be zero or wrap. The latest stamp stays and serves as reference for the next tick.
    if (previous == 0 || latest <= previous) return;
    if (timebaseDenom_ == 0) {
        timebaseNumer_ = platform::HostTime::timebaseNumer();
        timebaseDenom_ = platform::HostTime::timebaseDenom();
    }
    // Ticks times the timebase give nanoseconds, and the factor 1000 makes them microseconds. At a
    // timebase of 1/1, 20,000,000 ticks are 20,000 µs.
    const double interval = static_cast<double>((latest - previous) * timebaseNumer_) /
                            static_cast<double>(std::uint64_t{timebaseDenom_} * 1000);
    // A clock delivered late, bunched with its neighbour or missing makes intervals far from the
    // others': they are kept for the median but not measured, and the clock is the next one's
    // reference as any other.
    if (interval > clockTimeoutInterval * 1e6) {
        // The clock had stopped (the watchdog's time passed): a gap, not an interval, and the
        // tempo may be another now.
        recentIntervals_.clear();
        // Keeps the latest tick, from which the next interval is measured.
        resetClockEventsLeavingOne();
        ++refusedIntervals_;
        return;
    }
    // Judged before it is stored, so the interval does not influence the median it is compared
    // with. Storing outliers too lets a real tempo change through: once the new intervals hold the
    // middle of the window, they are accepted.
    const bool outlier = isOutlier(interval);
    recentIntervals_.push_back(interval);
    if (recentIntervals_.size() > intervalWindow)
        recentIntervals_.erase(recentIntervals_.begin(),
                               recentIntervals_.end() - static_cast<std::ptrdiff_t>(intervalWindow));
    resetClockEventsLeavingOne();
    if (outlier) {
        ++refusedIntervals_;
        return;
    }
    // With BEAT_TICKS at 24, an interval of 20,000 µs is 50 ticks a second, or 125 quarter notes a
    // minute, to which the constant is added: 125.055.
    const double raw = ((1000000 / interval) / BEAT_TICKS) * 60 + 0.055;
    bpmStats_.record(raw, latest);
    double estimate = 0;
    if (bpmStats_.lineFn)
        estimate = bpmStats_.lineFn->ct + bpmStats_.lineFn->slope * static_cast<double>(bpmStats_.predictionTime());
    // Without a line, or when the line gives zero or less, the raw tempo is averaged instead.
    bpmAveraging_.record(estimate > 0 ? estimate : raw);
    const double average = bpmAveraging_.results.avg;
    tempo_ = average;
    const std::string text = tempoText(average);
    {
        std::lock_guard lock(tempoStringMutex_);
        // Observers are told only when the two-decimal text changes, though tempo_ has been
        // updated already. The lock ends with this block, so an observer may call tempoString()
        // from its callback.
        if (text == tempoString_) return;
        tempoString_ = text;
    }
    tempoObservers_.forEach([&](TWMIDITempoObserver& observer) { observer.receivedTempo(average, text); });
}

void TWMIDITempoListener::resetClockEventsLeavingOne() {
    if (clockEvents_.size() > 1) clockEvents_.erase(clockEvents_.begin(), clockEvents_.end() - 1);
}

void TWMIDITempoListener::resetClockEventsLeavingHalf() {
    if (clockEvents_.size() > 1) {
        // For an odd count the larger half stays: of 5 events the latest 3 are kept.
        const std::size_t keep = clockEvents_.size() - clockEvents_.size() / 2;
        clockEvents_.erase(clockEvents_.begin(), clockEvents_.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

void TWMIDITempoListener::resetClockEventsLeavingNone() {
    if (clockEvents_.size() > 1) clockEvents_.clear();
}
