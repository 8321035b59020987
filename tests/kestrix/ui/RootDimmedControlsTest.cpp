// Dimmed controls inside the root screen's panels are drawn at their opacity, both when the root
// is rendered into a picture and when the desktop window draws it scaled.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace root_dimmed_controls_test {

/// How far a control's pixels lie from the background at its corner: the mean of the summed
/// channel differences, and the share of pixels that differ clearly.
struct Drawn {
    double contrast = 0;
    double share = 0;
};

Drawn drawn(const QImage& image, QRect rect) {
    rect &= image.rect();
    if (rect.width() < 4 || rect.height() < 4) return {};
    const QColor background = image.pixelColor(rect.topLeft() + QPoint(1, 1));
    double sum = 0;
    int clear = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            sum += d;
            if (d > 30) ++clear;
        }
    const double pixels = double(rect.width()) * rect.height();
    return {sum / pixels, clear / pixels};
}

class DimmedInRoot : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = new ParentController();
        root->setConductor(env->conductor);
        window = std::make_unique<ParentWindow>(root);
        root->loadViewIfNeeded();
        root->beginAppearance();
        window->show();
        root->endAppearance();
        env->pump();
        env->advance(0.6);
        root->dismissPopover();
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->geometry() == root->rect()) child->hide();
        env->pump();
    }
    void TearDown() override {
        window.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    /// The controls to look at: the more panel's filter envelope knobs (bottom panel) and the main
    /// panel's filter envelope amount knob (top panel).
    std::vector<QWidget*> controls() const {
        auto* more = dynamic_cast<MoreController*>(root->panel(ChildView::moreView));
        auto* main = dynamic_cast<MainController*>(root->panel(ChildView::mainView));
        return {more->samplerFilterAttackKnob, more->samplerFilterDecayKnob, more->samplerFilterSustainKnob,
                more->samplerFilterReleaseKnob, main->filterEGStrengthKnob};
    }
    void dim(bool dimmed) {
        auto* more = dynamic_cast<MoreController*>(root->panel(ChildView::moreView));
        auto* main = dynamic_cast<MainController*>(root->panel(ChildView::mainView));
        more->setFilterEnvelopeKnobsDimmed(dimmed);
        panelsections::setAlpha(*main->filterEGStrengthKnob, dimmed ? 0.5 : 1.0);
        env->pump();
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    ParentController* root = nullptr;
    std::unique_ptr<ParentWindow> window;
};

TEST_F(DimmedInRoot, DimmedKnobsAreDrawnAtHalfInTheRenderedRootAndTheScaledWindow) {
    ASSERT_EQ(root->bottomChildView(), ChildView::moreView);
    // Per control and picture: the contrast drawn undimmed, then dimmed.
    std::map<std::string, double> full;
    for (const bool dimmed : {false, true}) {
        dim(dimmed);
        // Rectangles in the picture's pixels: the root's own at its ratio, the window's mapped.
        const auto measure = [&](const std::string& where, const QImage& image, auto rectOf) {
            for (QWidget* control : controls()) {
                const QPoint topLeft = control->mapTo(root, QPoint(0, 0));
                const std::string key = where + " " + std::to_string(topLeft.x()) + "," + std::to_string(topLeft.y());
                const Drawn d = drawn(image, rectOf(topLeft, control->size()));
                if (!dimmed) {
                    EXPECT_GT(d.share, 0.1) << key;
                    full[key] = d.contrast;
                } else {
                    EXPECT_GT(d.share, 0.05) << key << " dimmed";
                    EXPECT_NEAR(d.contrast / full[key], 0.5, 0.1) << key << " dimmed";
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

} // namespace root_dimmed_controls_test
