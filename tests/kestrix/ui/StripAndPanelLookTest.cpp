// Looks that used to cut or hide things: the pitch and mod strips' handles stay whole when dragged
// to either end through the window; the sequencer panel draws its sections and dims the steps past
// the sequence's length; the save pop-over's NEW COPY button has room for its title, and a
// selected bank row's buttons have room for their pictures.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace strip_and_panel_look_test {

class Looks : public kxtest::RootWindowAlertsTest {};

/// The first and last rows of the strip's centre column that the handle darkens (the field is a
/// light grey), or (-1, -1); the field's border rows are left out.
std::pair<int, int> handleRows(TWVerticalPad& strip) {
    const QImage image = strip.grab().toImage();
    const int x = image.width() / 2;
    int first = -1, last = -1;
    for (int y = 2; y < image.height() - 2; ++y) {
        if (qGray(image.pixel(x, y)) < 100) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return {first, last};
}

TEST_F(Looks, StripHandlesStayWholeWhenDraggedToEitherEnd) {
    openRoot({.size = QSize(1024, 768)});
    env->advance(0.6);
    putAwayPages();

    for (TWVerticalPad* strip : {root->topBar().pitchPad, root->topBar().modWheelPad}) {
        SCOPED_TRACE(strip->objectName().toStdString());
        const QPointF origin = strip->mapTo(root, QPoint(0, 0));
        const auto at = [&](double y) { return window->mapFromRoot(origin + QPointF(strip->width() / 2.0, y)); };
        // In the middle the whole handle shows: its height is the reference.
        QTest::mousePress(window->viewport(), Qt::LeftButton, {}, at(strip->height() / 2.0));
        env->pump();
        const auto [midTop, midBottom] = handleRows(*strip);
        ASSERT_GE(midTop, 0) << "a handle is drawn";
        const int whole = midBottom - midTop;
        ASSERT_GE(whole, 20);
        // Dragged along the centre line to the top, then to the bottom, while held.
        for (const double y : {1.0, strip->height() - 1.0}) {
            SCOPED_TRACE(y);
            QTest::mouseMove(window->viewport(), at(y));
            env->pump();
            const auto [top, bottom] = handleRows(*strip);
            EXPECT_NEAR(bottom - top, whole, 1) << "the handle drawn whole, not cut by the strip's end";
            const int gap = y < strip->height() / 2.0 ? top - 2 : strip->height() - 3 - bottom;
            EXPECT_LE(std::abs(gap), 3) << "and against that end";
        }
        QTest::mouseRelease(window->viewport(), Qt::LeftButton, {}, at(strip->height() - 1.0));
        env->pump();
    }
    EXPECT_NEAR(root->topBar().modWheelPad->verticalValue(), 0.0, 0.02) << "the drags reached the bottom";
}

TEST_F(Looks, SequencerPanelFramesItsSectionsAndDimsTheStepsPastItsLength) {
    auto panel = std::make_unique<SeqController>();
    panel->setConductor(env->conductor);
    panel->didShowTips = true;
    panel->resize(SeqController::kWidth, SeqController::kHeight);
    panel->loadViewIfNeeded();
    panel->beginAppearance();
    panel->show();
    panel->endAppearance();
    env->pump();

    // The sections stand out of the panel's ground, as on the other panels: between the left
    // section and the steps lies the ground, inside them the section's lighter grey.
    const auto at = [&](QWidget* view, QPoint point) { return view->mapTo(panel.get(), point); };
    {
        const QImage image = panel->grab().toImage();
        const QColor ground = image.pixelColor(2, SeqController::kHeight / 2);
        const QColor section = image.pixelColor(10, SeqController::kHeight / 2);
        EXPECT_GT(qGray(section.rgb()), qGray(ground.rgb()) + 4) << "a section frame around the sequencer's controls";
        const QPoint firstColumn = at(panel->stepToggleOutlets.front(), QPoint(-4, 10));
        EXPECT_GT(qGray(image.pixelColor(firstColumn).rgb()), qGray(ground.rgb()) + 4) << "and around the steps";
    }

    // A step's switch, probed at its centre: every step alike at the full length; at twelve steps
    // the last four are drawn differently from the first twelve, and alike again at sixteen.
    const auto switchColours = [&] {
        const QImage image = panel->grab().toImage();
        std::vector<QColor> colours;
        for (SeqToggleSwitch* toggle : panel->stepToggleOutlets)
            colours.push_back(image.pixelColor(at(toggle, QPoint(toggle->width() / 2, toggle->height() / 3))));
        return colours;
    };
    const auto upColours = [&] {
        const QImage image = panel->grab().toImage();
        std::vector<QColor> colours;
        for (int step = 1; step <= 16; ++step) {
            QWidget* up = panel->viewWithTag(300 + step);
            colours.push_back(image.pixelColor(at(up, QPoint(3, 3))));
        }
        return colours;
    };
    const auto steps = [&](int count) {
        panel->seqStepsStepper->callback()((count - 1) / 15.0);
        env->pump();
        ASSERT_EQ(env->conductor->instrument->seq->steps(), count);
    };
    // Every step on, so the switches look alike but for the length.
    for (SeqToggleSwitch* toggle : panel->stepToggleOutlets) toggle->callback()(1);
    env->pump();
    for (const int length : {16, 12, 1, 16}) {
        SCOPED_TRACE(length);
        steps(length);
        const std::vector<QColor> switches = switchColours();
        const std::vector<QColor> ups = upColours();
        for (int i = 1; i < 16; ++i) {
            const bool played = i < length;
            EXPECT_EQ(switches[i] == switches[0], played) << "switch of step " << i + 1;
            EXPECT_EQ(ups[i] == ups[0], played) << "up button of step " << i + 1;
        }
        if (length < 16) {
            EXPECT_LT(qGray(switches[15].rgb()), qGray(switches[0].rgb())) << "past the length: dimmer";
        }
    }
    // Dimmed steps still work.
    steps(4);
    QWidget* up = panel->viewWithTag(300 + 10);
    const double before = env->conductor->instrument->seq->stepOffset(9);
    ASSERT_LT(before, 24);
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, at(up, up->rect().center()));
    env->pump();
    EXPECT_EQ(env->conductor->instrument->seq->stepOffset(9), before + 1);
}

TEST_F(Looks, NewCopyHasRoomForItsTitle) {
    auto popOver = std::make_unique<PresetSavePopOver>();
    popOver->presetName = "Warm Keys";
    popOver->resize(PresetSavePopOver::kWidth, PresetSavePopOver::kHeight);
    popOver->loadViewIfNeeded();
    popOver->beginAppearance();
    popOver->show();
    popOver->endAppearance();
    env->pump();
    ToggleSwitchPirrow* button = popOver->newCopyButton;
    ASSERT_EQ(button->text(), "NEW COPY");
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        button->setIsOn(on);
        // The title's lit pixels: the button's face and border are dark, the title light.
        const QImage image = button->grab().toImage();
        int left = image.width(), right = -1;
        // Rows clear of the rounded corners (which show what lies behind) and of the lamp.
        for (int y = 5; y < image.height() - 8; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) > 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "a title is drawn";
        EXPECT_GE(left, 6) << "room before the title";
        EXPECT_LE(right, image.width() - 7) << "and after it";
        // Drawn at its full size: as wide as the title set in the button's font at that size.
        QFont font = button->font();
        font.setPointSizeF(button->titlePointSize);
        EXPECT_GE(right - left + 2, QFontMetricsF(font).tightBoundingRect(button->text()).width() - 2)
            << "not shrunk to fit";
    }
}

TEST_F(Looks, ASelectedBankRowsButtonsHaveRoomForTheirPictures) {
    preset_rows::registerPictures();
    for (const int height : {44, 36}) {
        SCOPED_TRACE(height);
        PresetCollectionCell row;
        row.collection = std::make_shared<PresetBank>(std::nullopt, "Pads", std::vector<InstrumentPreset>{}, 2, true);
        row.bankText = "2";
        row.resize(320, height);
        row.show();
        row.setSelected(true, false);
        env->pump();
        ASSERT_TRUE(row.shareButton->isVisibleTo(&row));
        ASSERT_TRUE(row.editButton->isVisibleTo(&row));
        const QRect share(row.shareButton->mapTo(&row, QPoint(0, 0)), row.shareButton->size());
        const QRect edit(row.editButton->mapTo(&row, QPoint(0, 0)), row.editButton->size());
        for (const QRect& button : {share, edit}) {
            // A 24-point picture with a margin on each side, inside the row.
            EXPECT_GE(button.width(), 28) << "wide enough";
            EXPECT_TRUE(row.rect().contains(button));
        }
        EXPECT_FALSE(share.intersects(edit)) << "apart";
        const QRect name = row.nameLabel->geometry();
        EXPECT_LE(name.right(), std::min(share.left(), edit.left())) << "the name ends before the buttons";
    }
}

} // namespace strip_and_panel_look_test
