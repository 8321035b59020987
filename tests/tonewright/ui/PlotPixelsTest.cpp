// What the output plot's view draws of a 440 Hz sine rendered offline: the line where the
// samples say, with gain, fill and mirror as set; and the gallery's plots and layer.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "PlotTestSupport.hpp"
#include "Tonewright/Common/Taps/TWFFT.hpp"
#include "Tonewright/UI/TWNodeFFTPlot.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"
#include "Tonewright/UI/TWRollingOutputPlot.hpp"
#include "Tonewright/UI/TWWaveformLayer.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace plot_pixels_test {

const QColor kLine(20, 60, 230);

/// Whether a pixel within one of (x, y) is mostly the line colour.
bool lineNear(const QImage& image, double x, double y) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
            if (c.blue() > 150 && c.red() < 120 && c.green() < 140) return true;
        }
    }
    return false;
}

std::vector<float> sineBlock(std::size_t count, double frequency, double amplitude, double rate) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        samples[n] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(n) / rate));
    }
    return samples;
}

class PlotPixels : public plots::PlotTest {};

} // namespace plot_pixels_test

using namespace plot_pixels_test;

TEST_F(PlotPixels, TheLineOfARenderedSineLiesWhereItsSamplesSay) {
    const auto node = plots::source(plots::sine(440, 0.9));
    play(node);
    // 1024 points over 1023 pixels: sample i at x = i; zero at y = 100, full scale 100.
    TWNodeOutputPlot plot(node, QRect(0, 0, 1023, 200));
    plot.setLineColor(kLine);
    plots::render(1024);
    ASSERT_TRUE(plots::waitFor([&] { return plot.points().size() == 1024; }));
    const std::vector<float> expected = sineBlock(1024, 440, 0.9, TWSettings::sampleRate());
    // The peak of the first period and the zero crossing after it, from the formula.
    const double period = TWSettings::sampleRate() / 440;
    const auto peak = std::size_t(std::lround(period / 4));
    const auto crossing = std::size_t(std::lround(period / 2));
    ASSERT_NEAR(plot.points()[peak], expected[peak], 1e-6);

    struct Case {
        float gain;
        bool fill;
        bool mirror;
    };
    for (const Case c : {Case{1.0f, false, false}, Case{0.5f, false, true}, Case{0.8f, true, true}}) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " fill " << c.fill << " mirror " << c.mirror);
        plot.setGain(c.gain);
        plot.setFill(c.fill);
        plot.setMirror(c.mirror);
        const QImage image = plot.grab().toImage();
        const double top = 100 - 100.0 * c.gain * expected[peak];
        const double bottom = 100 + 100.0 * c.gain * expected[peak];
        EXPECT_TRUE(lineNear(image, double(peak), top)) << "peak";
        EXPECT_TRUE(lineNear(image, double(crossing), 100)) << "zero crossing";
        EXPECT_EQ(lineNear(image, double(peak), bottom), c.mirror) << "mirrored peak";
        EXPECT_EQ(lineNear(image, double(peak), (top + 100) / 2), c.fill) << "between peak and centre";
        EXPECT_EQ(image.pixelColor(int(peak), 199), QColor(Qt::white)) << "background";
    }
}

namespace plot_pixels_test {

constexpr double kGalleryRate = 44100;

KX_GALLERY_WIDGET(nodeOutputPlot, "node-output-plot", QSize(320, 120), [] {
    // The main panel's look over a note with two partials.
    auto plot = std::make_unique<TWNodeOutputPlot>(nullptr, QRect(0, 0, 320, 120));
    plot->setMirror(true);
    plot->setBackgroundColor(QColor::fromRgbF(0.243f, 0.243f, 0.263f, 0.0f));
    plot->setLineColor(QColor::fromRgbF(0.933f, 0.933f, 0.933f));
    auto samples = sineBlock(1024, 440, 0.6, kGalleryRate);
    const auto partial = sineBlock(1024, 1320, 0.25, kGalleryRate);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += partial[i];
    plot->updateBuffer(samples.data(), std::uint32_t(samples.size()));
    return std::unique_ptr<QWidget>(std::move(plot));
});

KX_GALLERY_WIDGET(nodeFFTPlot, "node-fft-plot", QSize(320, 120), [] {
    auto plot = std::make_unique<TWNodeFFTPlot>(nullptr, QRect(0, 0, 320, 120));
    plot->setLineColor(QColor(30, 90, 200));
    // A tone of twenty partials at bins 12, 24, …, each weaker than the last.
    std::vector<float> samples(1024, 0.0f);
    for (int k = 1; k <= 20; ++k) {
        const auto partial = sineBlock(1024, 12.0 * k * kGalleryRate / 1024, 0.19 / std::sqrt(double(k)), kGalleryRate);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += partial[i];
    }
    const auto fft = TWFFT::make(1024, float(kGalleryRate), nullptr);
    fft->compute(samples.data(), 1024);
    plot->updateBuffer(fft->output(), 1024);
    return std::unique_ptr<QWidget>(std::move(plot));
});

KX_GALLERY_WIDGET(rollingOutputPlot, "rolling-output-plot", QSize(300, 100), [] {
    auto view = TWRollingOutputPlot::createView(300, 100);
    auto* plot = view->findChild<TWRollingOutputPlot*>();
    // Notes that start loud and fade, one level per 512 samples.
    for (int block = 0; block < 400; ++block) {
        const double level = 0.6 * std::exp(-double(block % 80) / 25.0);
        auto samples = sineBlock(512, 8 * kGalleryRate / 512, level * std::sqrt(2.0), kGalleryRate);
        plot->updateBuffer(samples.data(), 512);
    }
    return view;
});

KX_GALLERY_PICTURE(waveformLayer, "waveform-layer-mirrored", QSize(300, 120), [](QPainter& painter) {
    std::vector<float> table(2048);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double t = double(i) / double(table.size());
        table[i] = float(std::sin(2 * std::numbers::pi * 6 * t) * std::exp(-3 * t));
    }
    TWWaveformLayer layer(table, std::nullopt, QColor(90, 170, 240), QColor(220, 235, 255), std::nullopt, 1.0f, true);
    layer.setFrame(QRectF(10, 10, 280, 100));
    layer.updateLayer();
    layer.draw(painter);
});

} // namespace plot_pixels_test
