// Dimmed controls inside the root screen's panels are drawn at their opacity, both when the root
// is rendered into a picture and when the desktop window draws it scaled: the dimmed controls
// (knobs, step labels, buttons) show at about half their contrast, not missing nor at full.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace root_dimmed_controls_test {

/// How far a control's pixels lie from the background just above its top-left corner: the mean
/// of the summed channel differences.
double contrast(const QImage& image, QRect rect) {
    const QPoint outside = rect.topLeft() - QPoint(2, 2);
    rect &= image.rect();
    if (rect.width() < 4 || rect.height() < 4 || !image.rect().contains(outside)) return 0;
    const QColor background = image.pixelColor(outside);
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sum += std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                   std::abs(c.blue() - background.blue());
        }
    return sum / (double(rect.width()) * rect.height());
}

class DimmedInRoot : public kxtest::RootWindowAlertsTest {
protected:
    void SetUp() override {
        openRoot();
        env->advance(0.6);
        putAwayPages();
    }

    /// Each control drawn when not dimmed and at about half its contrast when dimmed, in
    /// the root rendered at ratios 1 and 2 and in the window scaled by 0.75 and 1.5.
    /// `measured` (by default the controls themselves) are the views looked at.
    void expectDrawnAtHalf(const std::vector<QWidget*>& controls, std::vector<QWidget*> measured = {}) {
        if (measured.empty()) measured = controls;
        std::map<std::string, double> full;
        for (const bool dimmed : {false, true}) {
            for (QWidget* control : controls) panelsections::setAlpha(*control, dimmed ? 0.5 : 1.0);
            env->pump();
            const auto measure = [&](const std::string& where, const QImage& image, auto rectOf) {
                for (QWidget* control : measured) {
                    const QPoint topLeft = control->mapTo(root, QPoint(0, 0));
                    const std::string key =
                        where + " " + std::to_string(topLeft.x()) + "," + std::to_string(topLeft.y());
                    const double drawn = contrast(image, rectOf(topLeft, control->size()));
                    if (!dimmed) {
                        EXPECT_GT(drawn, 10) << key;
                        full[key] = drawn;
                    } else {
                        EXPECT_NEAR(drawn / full[key], 0.5, 0.1) << key << " dimmed";
                    }
                }
            };
            for (const double ratio : {1.0, 2.0}) {
                QImage image(root->size() * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::black);
                root->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                measure("rendered at " + std::to_string(ratio), image,
                        [&](QPoint topLeft, QSize size) { return QRect(topLeft * ratio, size * ratio); });
            }
            for (const double scale : {0.75, 1.5}) {
                window->resize(int(1024 * scale), int(768 * scale));
                env->pump();
                measure("window at " + std::to_string(scale), window->viewport()->grab().toImage(),
                        [&](QPoint topLeft, QSize size) {
                            return QRect(window->mapFromRoot(topLeft),
                                         window->mapFromRoot(topLeft + QPoint(size.width(), size.height())));
                        });
            }
            window->resize(1024, 768);
            env->pump();
        }
    }
};

TEST_F(DimmedInRoot, FilterEnvelopeKnobsOfTheBottomPanelAndTheTopPanelsKnob) {
    ASSERT_EQ(root->bottomChildView(), ChildView::moreView);
    auto* more = dynamic_cast<MoreController*>(root->panel(ChildView::moreView));
    auto* main = dynamic_cast<MainController*>(root->panel(ChildView::mainView));
    ASSERT_TRUE(more != nullptr && main != nullptr);
    // The more panel dims its knobs itself, as for a linked envelope.
    more->setFilterEnvelopeKnobsDimmed(true);
    env->pump();
    EXPECT_EQ(MoreController::alphaOf(more->samplerFilterAttackKnob), 0.5);
    more->setFilterEnvelopeKnobsDimmed(false);
    env->pump();
    EXPECT_EQ(MoreController::alphaOf(more->samplerFilterAttackKnob), 1.0);
    expectDrawnAtHalf({more->samplerFilterAttackKnob, more->samplerFilterDecayKnob, more->samplerFilterSustainKnob,
                       more->samplerFilterReleaseKnob, main->filterEGStrengthKnob});
}

TEST_F(DimmedInRoot, BitRateLabelAndButtonsOfTheEffectsPanel) {
    root->switchToPanel(ChildView::fxView, true);
    env->pump();
    auto* fx = dynamic_cast<FXController*>(root->panel(ChildView::fxView));
    ASSERT_TRUE(fx != nullptr);
    expectDrawnAtHalf({static_cast<QWidget*>(fx->bitRateStepParamLabel), fx->leftBitrateButton, fx->rightBitrateButton});
}

// The "LFO" tag a step label shows while an LFO moves its parameter dims with the label.
TEST_F(DimmedInRoot, LFOTagOfAStepLabel) {
    root->switchToPanel(ChildView::fxView, true);
    env->pump();
    auto* fx = dynamic_cast<FXController*>(root->panel(ChildView::fxView));
    ASSERT_TRUE(fx != nullptr);
    fx->bitRateStepParamLabel->lfoLabel->show();
    env->pump();
    ASSERT_TRUE(fx->bitRateStepParamLabel->lfoLabel->isVisible());
    expectDrawnAtHalf({fx->bitRateStepParamLabel}, {fx->bitRateStepParamLabel->lfoLabel});
}

} // namespace root_dimmed_controls_test
