/*
 * Measures and edits mono float buffers in memory, then writes results to disk. The editing
 * functions change the caller's buffer in place, and makeLoop returns frame numbers that hold only
 * for the buffer as it left it, so trimming belongs before it. playback follows such a loop to
 * show what is heard, without changing the sample. Failures to loop or write throw, while a pitch
 * that can't be measured comes back empty.
 */
#include "tools/soundsets/SampleShaping.hpp"

#include <kiss_fftr.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace soundsets {

namespace {

/// Normalised correlation of x[a…a+n) with x[b…b+n).
double correlation(const Samples& x, std::size_t a, std::size_t b, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double u = x[a + i], v = x[b + i];
        ab += u * v;
        aa += u * u;
        bb += v * v;
    }
    // Silence on either side counts as no match, rather than dividing by zero.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

/// Frames kept past a loop's end, repeating its start, for interpolators that read ahead.
constexpr std::size_t kLoopTail = 64;

} // namespace

std::optional<double> measureFrequency(const Samples& x, std::size_t from, std::size_t length, double expected) {
    if (from + length > x.size() || length < 2048) return std::nullopt;
    // A multiple of 1024, so that the transform splits into small factors.
    const std::size_t n = std::min<std::size_t>(length, 65536) / 1024 * 1024;
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<float>(x[from + i] * 0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(n))));
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr_cfg plan = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    if (!plan) return std::nullopt;
    kiss_fftr(plan, in.data(), out.data());
    kiss_fftr_free(plan);
    std::vector<double> magnitude(out.size());
    double loudest = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        magnitude[k] = std::hypot(double(out[k].r), double(out[k].i));
        loudest = std::max(loudest, magnitude[k]);
    }
    // The power-weighted mean frequency of the spectrum within 50 cents of the expected one
    // (the middle of a chorus of detuned layers), when a partial stands there within 40 dB of
    // the loudest.
    const double binWidth = kSampleRate / double(n);
    // Bin 0 is kept out, so a constant offset can't pull the mean. For 440 Hz and 65536 frames a
    // bin is 0.673 Hz wide and the range is bins 635 to 674.
    const auto low = static_cast<std::size_t>(std::max(1.0, std::floor(expected * std::pow(2.0, -50.0 / 1200) / binWidth)));
    const auto high = static_cast<std::size_t>(std::ceil(expected * std::pow(2.0, 50.0 / 1200) / binWidth));
    if (high >= magnitude.size()) return std::nullopt;
    double strongest = 0, power = 0, moment = 0;
    for (std::size_t k = low; k <= high; ++k) {
        strongest = std::max(strongest, magnitude[k]);
        power += magnitude[k] * magnitude[k];
        moment += double(k) * magnitude[k] * magnitude[k];
    }
    // An amplitude ratio of 0.01 is −40 dB. In pure silence both sides of that test are 0, so the
    // power test is what prevents 0 / 0.
    if (strongest < 0.01 * loudest || power <= 0) return std::nullopt;
    return moment / power * binWidth;
}

std::size_t onsetFrame(const Samples& x, float threshold) {
    // A crossing at frame 100 gives 92, keeping a little of the rise; one within the first nine
    // frames gives 0.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) >= threshold) return i > 8 ? i - 8 : 0;
    return 0;
}

double rms(const Samples& x, std::size_t from, std::size_t length) {
    // The range is cut to the buffer and the mean taken over the frames really there, so a short
    // sample isn't diluted by missing ones.
    const std::size_t to = std::min(x.size(), from + length);
    if (to <= from) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

float peak(const Samples& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

void trimTail(Samples& x, float threshold, std::size_t keep) {
    std::size_t last = x.size();
    while (last > 0 && std::fabs(x[last - 1]) < threshold) --last;
    // The minimum keeps `keep` from lengthening the sample with zeros; a sample wholly under the
    // threshold keeps its first `keep` frames.
    x.resize(std::min(x.size(), last + keep));
}

void fadeOut(Samples& x, std::size_t frames) {
    frames = std::min(frames, x.size());
    const std::size_t from = x.size() - frames;
    for (std::size_t i = 0; i < frames; ++i) {
        // Counting from i + 1 brings the very last frame to zero: four frames get gains of about
        // 0.85, 0.5, 0.15 and 0.
        const double u = double(i + 1) / double(frames);
        x[from + i] *= static_cast<float>(0.5 * (1 + std::cos(std::numbers::pi * u)));
    }
}

Loop makeLoop(Samples& x, double loopShare, double period, bool noise) {
    if (x.size() < 8 * kLoopTail) throw std::runtime_error("a sample too short to loop");
    // The end leaves exactly kLoopTail frames after it, which are overwritten below with the
    // loop's start.
    const std::size_t end = x.size() - 1 - kLoopTail;
    const auto length = static_cast<std::size_t>(loopShare * double(x.size()));
    const std::size_t fade = std::min<std::size_t>(length / 3, static_cast<std::size_t>(0.1 * kSampleRate));
    const std::size_t window = std::min<std::size_t>(fade, 1024);
    const auto reach = static_cast<std::size_t>(std::clamp(period, 16.0, 2000.0));
    const std::size_t nominal = end + 1 - length;
    std::size_t start = nominal;
    // Below any correlation, so the first candidate is always taken; of equal ones the earliest
    // stays.
    double best = -2;
    // No candidate lies below fade + 1, so the crossfade's reads at start − 1 − k stay inside the
    // buffer.
    const std::size_t first = nominal > reach + fade + 1 ? nominal - reach : fade + 1;
    for (std::size_t s = first; s <= nominal + reach; ++s) {
        // Compares the frames just before s with those up to and including the end: if they match,
        // frame s follows the end as naturally as it follows s − 1.
        const double c = correlation(x, s - window, end + 1 - window, window);
        if (c > best) {
            best = c;
            start = s;
        }
    }
    // Frame end − k becomes a mix of itself and frame start − 1 − k, wholly the latter at k = 0.
    for (std::size_t k = 0; k < fade; ++k) {
        const double u = double(k) / double(fade);
        // Matched waves add in amplitude, so linear gains sum to 1 (0.5 and 0.5 halfway);
        // unrelated noise adds in power, so the squares sum to 1 (0.71 and 0.71).
        const double keep = noise ? std::sin(0.5 * std::numbers::pi * u) : u;
        const double take = noise ? std::cos(0.5 * std::numbers::pi * u) : 1 - u;
        x[end - k] = static_cast<float>(keep * x[end - k] + take * x[start - 1 - k]);
    }
    x.resize(end + 1 + kLoopTail);
    // Copied after the crossfade, in rising order, so a loop shorter than the tail goes on
    // repeating from frames already copied.
    for (std::size_t t = 0; t < kLoopTail; ++t) x[end + 1 + t] = x[start + t];
    return Loop{start, end};
}

Samples playback(const Samples& x, const std::optional<Loop>& loop, std::size_t frames) {
    Samples out(frames, 0.0f);
    std::size_t at = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        // The end frame itself is played before the jump: a loop of 2 to 5 plays 0 1 2 3 4 5 2 3 4
        // 5, and the tail is never heard.
        if (loop && at > loop->end) at = loop->start;
        if (at >= x.size()) break;
        out[i] = x[at++];
    }
    return out;
}

void writeWav(const std::filesystem::path& path, const Samples& x, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // Samples beyond full scale are held at the 16-bit limits instead of wrapping round to the
    // opposite sign.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t written = sf_write_float(file, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(file);
    // Checked after closing, so the file handle is released even when the write fell short.
    if (written != static_cast<sf_count_t>(x.size())) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the test after it also catches an error that only shows at
    // the final write.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace soundsets
