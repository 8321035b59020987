/*
 * Turns sound files and sample vectors into numbers that a test can compare, and makes recordings
 * by running jack_rec. The check of a recording chains the helpers: the file is split into
 * channels, each channel is cut to the stretch that carries signal, and that stretch is measured
 * cycle by cycle as a sine. The functions share no state, so the sample rate has to travel beside
 * the samples. A file that cannot be opened shows as an empty result or false, not as an
 * exception.
 */
#include "tests/support/AudioMeasure.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace kxtest {

SineMeasure measureSine(const std::vector<float>& samples, double sampleRate) {
    std::vector<double> crossings;
    // The crossing lies where the straight line between the two samples meets zero: -0.25 at index
    // 0 and 0.75 at index 1 give 0 + 0.25. The divisor cannot be zero, since the first sample is
    // strictly negative.
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    SineMeasure result;
    // Fewer than two whole cycles give the all-zero result, which also keeps the median from an
    // empty vector.
    if (crossings.size() < 3) return result;
    std::vector<double> lengths;
    std::vector<double> levels;
    for (std::size_t k = 1; k < crossings.size(); ++k) {
        lengths.push_back(crossings[k] - crossings[k - 1]);
        // Rounding both ends up gives each sample to one cycle: crossings at 3.25 and 7.5 cover
        // samples 4 to 7.
        const auto begin = static_cast<std::size_t>(std::ceil(crossings[k - 1]));
        const auto end = static_cast<std::size_t>(std::ceil(crossings[k]));
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
        levels.push_back(std::sqrt(sum / double(end - begin)));
    }
    auto median = [](std::vector<double> values) {
        // For an even count this picks the upper of the two middle values.
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double length = median(lengths);
    result.frequency = sampleRate / length;
    result.rms = median(levels);
    result.steadyShare = double(std::count_if(lengths.begin(), lengths.end(),
                                              [&](double l) { return std::fabs(l - length) < 0.005 * length; })) /
                         double(lengths.size());
    return result;
}

std::vector<std::vector<float>> readChannels(const std::filesystem::path& path, double& sampleRate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    // The count really read bounds the copy below, as it can be less than the header promised.
    const auto frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    sampleRate = info.samplerate;
    std::vector<std::vector<float>> channels(info.channels);
    for (int c = 0; c < info.channels; ++c)
        for (sf_count_t f = 0; f < frames; ++f) channels[c].push_back(interleaved[f * info.channels + c]);
    return channels;
}

bool writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, double sampleRate,
              int bits) {
    if (channels.empty()) return false;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | (bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const std::size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[f * channels.size() + c] = channels[c][f];
    const bool written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)) ==
                         static_cast<sf_count_t>(frames);
    sf_close(file);
    return written;
}

std::vector<float> trimSilence(const std::vector<float>& samples, float threshold) {
    auto loud = [&](float x) { return std::fabs(x) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // base() of the reverse iterator points one past the last loud sample, so the range includes
    // it. Without a loud sample, first is the end and last the beginning, hence the comparison.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

ProgramResult recordOneSecond(const platform::SessionRoute& route, const std::filesystem::path& path) {
    return runProgram(
        {"jack_rec", "-f", path.string(), "-d", "1", "-b", "16", route.outputs[0].uid, route.outputs[1].uid}, 20.0);
}

void expectRecordedSine(const std::filesystem::path& path, double sampleRate) {
    double fileRate = 0;
    const auto channels = readChannels(path, fileRate);
    // ASSERT leaves this function on failure, so the loop never indexes a missing channel.
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(fileRate, sampleRate);
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto signal = trimSilence(channels[c]);
        ASSERT_GT(signal.size(), std::size_t(0.9 * fileRate)) << "recorded " << channels[c].size() << " frames";
        const auto measure = measureSine(signal, fileRate);
        EXPECT_NEAR(measure.frequency, 440, 1);
        EXPECT_NEAR(measure.rms, 0.5 / std::sqrt(2.0), 0.02 * 0.5 / std::sqrt(2.0));
        EXPECT_GT(measure.steadyShare, 0.9);
    }
}

float largestStep(const std::vector<std::vector<float>>& channels, std::size_t from, std::size_t to) {
    float step = 0;
    for (const auto& channel : channels) {
        // Starting at 1 or later keeps i - 1 valid.
        for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, channel.size()); ++i)
            step = std::max(step, std::fabs(channel[i] - channel[i - 1]));
    }
    return step;
}

} // namespace kxtest
