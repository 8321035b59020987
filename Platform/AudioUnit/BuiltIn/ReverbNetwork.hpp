#pragma once
// The reverberator shared by the built-in reverbs: a feedback delay network of eight lines with a
// Householder feedback matrix. Line lengths run geometrically from the shortest to the longest
// delay (the inner six moved by a seeded jitter within their spacing); each line's loop has a
// one-pole filter whose gains at 0 Hz and at Nyquist give the two decay times (60 dB).
// One network per channel. configure() and run() run on the render thread and allocate nothing.
// ReverbNetworkChannels adds the wet/dry stage the built-in reverbs share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class ReverbNetwork {
public:
    static constexpr int kLines = 8;

    struct Settings {
        float minimumDelay = 0.008f;   // seconds
        float maximumDelay = 0.05f;    // seconds
        float decayAtZero = 1.0f;      // seconds to fall 60 dB at 0 Hz
        float decayAtNyquist = 0.5f;   // and at half the sample rate
        std::uint32_t seed = 1;        // chooses the jitter of the inner lines

        friend bool operator==(const Settings&, const Settings&) = default;
    };

    /// Off the render thread: sizes every line for `longestDelay` seconds at this rate. `salt`
    /// makes this network's jitter differ from its neighbours' (one per channel).
    void prepare(double sampleRate, double longestDelay, std::uint32_t salt);
    /// Line lengths and loop filters for these settings (delays within what prepare() allowed).
    void configure(const Settings& settings) noexcept;
    void clear() noexcept;

    /// Feeds `frames` samples of `input` in and writes the network's output to `wet`.
    void run(const float* input, float* wet, std::uint32_t frames) noexcept;

    /// The current length of line `k` in frames (line 0 is the shortest).
    std::size_t lineLength(int k) const { return lines_[static_cast<std::size_t>(k)].length; }
    /// The gain of line `k`'s loop filter, as its coefficients stand, at 0 Hz and at Nyquist.
    double loopGainAtZero(int k) const;
    double loopGainAtNyquist(int k) const;

private:
    static constexpr float kInputScale = 0.35f;
    static constexpr float kOutputScale = 0.35f;

    struct Line {
        std::vector<float> buffer;
        std::size_t length = 1;
        float a = 0;       // loop filter: state = b · delayed + a · state
        float b = 0;
        float state = 0;
    };

    double sampleRate_ = 44100;
    std::size_t capacity_ = 1;   // the longest length a line may take
    std::size_t mask_ = 0;      // of the ring the lines circulate in (within their buffers)
    std::size_t write_ = 0;
    std::uint32_t salt_ = 0;
    std::array<Line, kLines> lines_;
};

/// A network per channel and the built-in reverbs' output stage: out = x + mix·(gain·wet − x),
/// mix and gain moving linearly over each cycle from where the last one left them (the first cycle
/// after a clear starts on them); input samples as EffectLineLimits::boundedInput gives them.
class ReverbNetworkChannels {
public:
    /// Off the render thread: lines of `longestDelay` seconds for every channel. Throws
    /// platform::Error when they pass EffectLineLimits.
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames, double longestDelay);
    void clear() noexcept;
    /// Render thread: retunes every channel's network when the settings differ from the last.
    void configure(const ReverbNetwork::Settings& settings) noexcept;
    /// Render thread: channels past those prepared are copied through.
    void process(const float* const* input, float* const* output, std::uint32_t channels, std::uint32_t frames,
                 float mix, float gain) noexcept;

private:
    std::vector<ReverbNetwork> networks_;
    std::vector<float> clean_;   // a channel's bounded input
    std::vector<float> wet_;
    ReverbNetwork::Settings configured_;
    bool configuredOnce_ = false;
    bool snap_ = true;
    float lastMix_ = 0;
    float lastGain_ = 1;
};

} // namespace platform
