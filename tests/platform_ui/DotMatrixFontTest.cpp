// The display's dot-matrix face, read from what it draws: every character takes one whole cell
// (the space too, so words stay apart), and letters that a segment display draws alike (B and 3,
// D and 0) are told apart by the stem a letter has on its left.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <vector>

#include "Platform/UI/Fonts.hpp"

namespace dot_matrix_font_test {

constexpr const char* kDisplayFont = "lcd-hd44780u-a02";

/// `text` in white on black at `pixelSize`, in an image wide enough for it.
QImage drawn(const QString& text, int pixelSize) {
    const QFont font = platform::uiFont(kDisplayFont, pixelSize);
    const QFontMetricsF metrics(font);
    QImage image(int(metrics.horizontalAdvance(text)) + 8, int(metrics.height()) + 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPointF(4, 4 + metrics.ascent()), text);
    return image;
}

bool inked(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) > 96; }

bool columnInked(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y)
        if (inked(image, x, y)) return true;
    return false;
}

/// The runs of blank columns between the first and the last inked column.
std::vector<int> blankRuns(const QImage& image) {
    std::vector<int> runs;
    int run = -1; // before the first ink
    for (int x = 0; x < image.width(); ++x) {
        if (columnInked(image, x)) {
            if (run > 0) runs.push_back(run);
            run = 0;
        } else if (run >= 0) {
            ++run;
        }
    }
    return runs;
}

TEST(DotMatrixFace, EveryCharacterTakesAWholeCellSoWordsStayApart) {
    for (const int size : {14, 28}) {
        SCOPED_TRACE(size);
        const QFontMetricsF metrics(platform::uiFont(kDisplayFont, size));
        const double cell = metrics.horizontalAdvance(QLatin1Char('M'));
        for (char16_t c = 0x20; c < 0x7f; ++c) {
            EXPECT_TRUE(metrics.inFont(QChar(c))) << char(c);
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QChar(c)), cell) << char(c);
        }
        // "HB H3H": inside a word letters stand a dot apart (at small sizes their dots may touch);
        // the space leaves a blank cell.
        std::vector<int> runs = blankRuns(drawn(QStringLiteral("HB H3H"), size));
        std::sort(runs.begin(), runs.end(), std::greater<>());
        ASSERT_FALSE(runs.empty());
        EXPECT_GE(runs[0], cell * 0.9) << "the space is a blank cell";
        if (runs.size() > 1) {
            EXPECT_LE(runs[1], cell * 0.4) << "letters of a word stay together";
        }
    }
}

TEST(DotMatrixFace, LettersWithAStemAreToldFromLookalikeDigits) {
    // The share of the glyph's rows that have ink in the leftmost fifth of its ink.
    const auto leftStem = [](QChar c) {
        const QImage image = drawn(QString(c), 28);
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!inked(image, x, y)) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right < 0) return 0.0;
        const int strip = std::max(1, (right - left + 1) / 5);
        int rows = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x < left + strip; ++x) {
                if (!inked(image, x, y)) continue;
                ++rows;
                break;
            }
        }
        return double(rows) / (bottom - top + 1);
    };
    const struct {
        char16_t c;
        bool stem;
    } cases[] = {{u'B', true}, {u'D', true}, {u'E', true}, {u'3', false}, {u'8', false}, {u'0', false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(char(c.c));
        if (c.stem) {
            EXPECT_GE(leftStem(QChar(c.c)), 0.9);
        } else {
            EXPECT_LE(leftStem(QChar(c.c)), 0.75);
        }
    }
}

} // namespace dot_matrix_font_test
