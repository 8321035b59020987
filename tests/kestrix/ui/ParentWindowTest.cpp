// The desktop window scales the root screen's 1024 × 768 layout to its height: clicks at scales
// 0.75, 1 and 1.5 land on the control drawn under them.

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace parent_window_test {

class ScaledRoot : public ::testing::Test {
protected:
    void TearDown() override {
        window.reset();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::unique_ptr<ParentWindow> window;
};

TEST_F(ScaledRoot, ClicksHitTheirControlsAtEveryScale) {
    for (const double scale : {0.75, 1.0, 1.5}) {
        SCOPED_TRACE(scale);
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        auto* root = new ParentController();
        root->setConductor(env->conductor);
        window = std::make_unique<ParentWindow>(root);
        window->resize(int(1024 * scale), int(768 * scale));
        root->loadViewIfNeeded();
        root->beginAppearance();
        window->show();
        root->endAppearance();
        env->pump();
        env->advance(0.6); // the keyboard's start-up move, before the tips
        // The first starts' pages and the panels' tips put away.
        root->dismissPopover();
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && child->geometry() == root->rect()) child->hide();
        EXPECT_DOUBLE_EQ(window->contentScale(), scale);
        EXPECT_EQ(root->size(), QSize(1024, 768)) << "laid out at the design size";

        const auto click = [&](QWidget* control) {
            const QPoint at = window->mapFromRoot(QRectF(control->mapTo(root, QPoint(0, 0)), control->size()).center());
            QTest::mouseClick(window->viewport(), Qt::LeftButton, {}, at);
            env->pump();
        };
        click(root->navButton(ChildView::fxView));
        EXPECT_EQ(root->topChildView(), ChildView::fxView);
        click(root->navButton(ChildView::seqView)); // last: the sequencer panel may open a pop-up
        EXPECT_EQ(root->topChildView(), ChildView::seqView);

        // A click at a button's edge just outside it does not reach it.
        TopNavButton* fx = root->navButton(ChildView::fxView);
        const QPointF outside(fx->mapTo(root, QPoint(0, 0)).x() - 3, fx->mapTo(root, QPoint(0, 0)).y() + fx->height() / 2.0);
        QTest::mouseClick(window->viewport(), Qt::LeftButton, {}, window->mapFromRoot(outside));
        env->pump();
        EXPECT_EQ(root->topChildView(), ChildView::seqView);
        window.reset();
        env->pump();
    }
}

} // namespace parent_window_test
