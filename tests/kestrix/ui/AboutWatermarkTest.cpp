// The about panel's launch screen stays over the panel as a faded watermark: the name on it sits
// where nothing else is, clear of the link buttons, the texts and the character, at every width.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include <cmath>
#include <memory>
#include <vector>

#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace about_watermark_test {

/// The bounds (logical pixels) of the name's orange on the launch screen; empty when there is none.
QRect nameBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() - c.blue() < 80) continue; // the gradient behind is blue-grey
            bounds |= QRect(x, y, 1, 1);
        }
    }
    const double ratio = image.devicePixelRatio();
    return bounds.isEmpty() ? QRect()
                            : QRect(int(bounds.x() / ratio), int(bounds.y() / ratio), int(std::ceil(bounds.width() / ratio)),
                                    int(std::ceil(bounds.height() / ratio)));
}

/// What the name must keep clear of: each button, the drawn text of each label, the character.
std::vector<QRect> occupied(AboutController& about) {
    std::vector<QRect> areas;
    std::vector<UrlButton*> buttons;
    collectUrlButtons(&about, buttons);
    for (UrlButton* button : buttons)
        if (button->isVisibleTo(&about)) areas.push_back(button->geometry());
    std::vector<QLabel*> labels;
    collectLabels(&about, labels);
    for (QLabel* label : labels) {
        if (!label->isVisibleTo(&about) || label->text().isEmpty()) continue;
        const QPoint at = label->mapTo(&about, QPoint(0, 0));
        areas.emplace_back(at, QSize(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->height()));
    }
    areas.emplace_back(about.heroArea->mapTo(&about, QPoint(0, 0)), about.heroArea->size());
    return areas;
}

TEST(AboutWatermark, TheNameRunsThroughNoButtonTextOrCharacter) {
    const kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    auto env = std::make_unique<kxtest::ConductorEnvironment>();
    const struct {
        platform::InterfaceIdiom idiom;
        int width;
    } cases[] = {{platform::InterfaceIdiom::Pad, 1024},
                 {platform::InterfaceIdiom::Pad, 811},
                 {platform::InterfaceIdiom::Phone, 667},
                 {platform::InterfaceIdiom::Phone, 375}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        platform::DeviceInfo::inject(c.idiom, c.width, 300);
        auto about = std::make_unique<AboutController>();
        about->resize(c.width, 300);
        about->setConductor(env->conductor);
        about->loadViewIfNeeded();
        about->beginAppearance();
        about->show();
        about->endAppearance();
        env->advance(2.1);
        ASSERT_DOUBLE_EQ(about->launchScreenImage->alpha(), 0.1) << "faded to the watermark";
        const QRect name = nameBounds(about->launchScreenImage->image());
        if (c.width == 1024) {
            EXPECT_FALSE(name.isEmpty()) << "the name is on the wide panel";
        }
        if (name.isEmpty()) continue;
        EXPECT_TRUE(about->rect().contains(name));
        for (const QRect& area : occupied(*about))
            EXPECT_FALSE(name.intersects(area)) << "the name at " << name.x() << "," << name.y() << " " << name.width() << "×"
                                                << name.height() << " runs through " << area.x() << "," << area.y() << " "
                                                << area.width() << "×" << area.height();
        about.reset();
    }
    platform::DeviceInfo::clearInjection();
    env.reset();
    platform::MainLoop::install();
}

} // namespace about_watermark_test
