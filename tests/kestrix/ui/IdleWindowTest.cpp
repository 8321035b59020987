// An idle window costs nothing: once the root screen has settled in its desktop window, silence
// flowing through the engine repaints nothing (not the keyboard, the panels nor the output plot)
// and no repeating timer runs; the output plot repaints while a note sounds, its curve scaled to
// the sound, and stops once the note has died away.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMetaEnum>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"

namespace idle_window_test {

/// Paint events of every widget of the application, by widget.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType()) return false;
        if (event->type() == QEvent::Paint) {
            Count& count = counts[watched];
            count.name = watched->metaObject()->className();
            ++count.paints;
        } else if (isCause(event->type()) && causes.size() < 40) {
            const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
            causes.push_back(std::string(watched->metaObject()->className()) + " " + (type ? type : "?"));
        }
        return false;
    }
    int of(const QObject* widget) const {
        const auto found = counts.find(widget);
        return found == counts.end() ? 0 : found->second.paints;
    }
    int total() const {
        int sum = 0;
        for (const auto& [widget, count] : counts) sum += count.paints;
        return sum;
    }
    /// Events that make a widget or a window paint anew without being asked to.
    static bool isCause(QEvent::Type type) {
        switch (type) {
        case QEvent::Show: case QEvent::Hide: case QEvent::Expose: case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: case QEvent::ActivationChange: case QEvent::Resize: case QEvent::Move:
        case QEvent::PaletteChange: case QEvent::ApplicationPaletteChange: case QEvent::FontChange:
        case QEvent::ApplicationFontChange: case QEvent::StyleChange: case QEvent::WindowStateChange:
        case QEvent::ZOrderChange: case QEvent::ScreenChangeInternal:
            return true;
        default:
            return false;
        }
    }
    std::string list() const {
        std::ostringstream text;
        for (const std::string& cause : causes) text << "event " << cause << "\n";
        for (const auto& [widget, count] : counts) text << count.name << " ×" << count.paints << "\n";
        return text.str();
    }
    void clear() {
        counts.clear();
        causes.clear();
    }

    struct Count {
        std::string name;
        int paints = 0;
    };
    std::map<const QObject*, Count> counts;
    std::vector<std::string> causes; // the first few, as "class event-type"
};

/// Posted events, queued calls and repaints run until the loop has nothing left to do now.
void pumpEvents() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

class IdleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        // The saw at a factory preset's quiet level: its peaks near a tenth of full scale.
        InstrumentPreset quiet = kxtest::SynthPanelRig::sawPreset();
        const ParameterValuePair volume = kxtest::SynthPanelRig::pair(BaseParameter::mainVolume, 0.1f);
        for (ParameterValuePair& value : quiet.parameterValues)
            if (value.identifier() == volume.identifier()) value = volume;
        rig = std::make_unique<kxtest::SynthPanelRig>(quiet);
        root = new ParentController();
        root->setConductor(rig->env->conductor);
        window = std::make_unique<ParentWindow>(root);
        root->beginAppearance();
        window->show();
        root->endAppearance();
        // Exposed and active first: a late activation repaints the whole scene once.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The start-up's delays (plot, preset name, tips) run out; what they showed is closed.
        for (int i = 0; i < 20; ++i) {
            rig->env->advance(1.0);
            pumpEvents();
        }
        root->dismissPopover();
        rig->env->advance(10.0);
        pumpEvents();
        auto* main = dynamic_cast<MainController*>(root->panel(ChildView::mainView));
        ASSERT_NE(main, nullptr);
        plot = main->outputPlot;
        ASSERT_NE(plot, nullptr);
        ASSERT_TRUE(plot->isVisible());
    }
    void TearDown() override {
        window.reset();
        rig->env->pump();
        rig.reset();
        platform::DeviceInfo::clearInjection();
    }

    /// `blocks` tap buffers of the plot rendered one by one, each handed to the plot and followed
    /// by the loop's work while virtual time moves on by as much, as a display's frames follow
    /// the sound.
    void play(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            const std::uint64_t handed = plot->blocksHanded();
            rig->render(plot->bufferSize());
            ASSERT_TRUE(QTest::qWaitFor([&] { return plot->blocksHanded() > handed; }, 20000)) << "block " << i;
            rig->env->advance(double(plot->bufferSize()) / kxtest::SynthPanelRig::kRate);
            pumpEvents();
        }
    }

    std::unique_ptr<kxtest::SynthPanelRig> rig;
    ParentController* root = nullptr;
    std::unique_ptr<ParentWindow> window;
    QPointer<TWNodeOutputPlot> plot;
};

TEST_F(IdleWindow, SilenceRepaintsNothingAndRunsNoRepeatingTimer) {
    play(8); // the first silent block may redraw the plot's line once
    PaintCounter paints;
    // Settled: a loaded machine may deliver the window's first exposure late, which paints it
    // whole once. Then silence must paint nothing for two seconds.
    for (int round = 0; round < 10; ++round) {
        paints.clear();
        play(8);
        if (paints.total() == 0) break;
    }
    paints.clear();
    play(100); // about two seconds of silence
    EXPECT_EQ(paints.total(), 0) << paints.list();
    EXPECT_EQ(paints.of(root->keyboardView()), 0);
    EXPECT_EQ(paints.of(plot), 0);

    for (const QTimer* timer : root->findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive() && !timer->isSingleShot())
            << "a repeating timer of " << (timer->parent() ? timer->parent()->metaObject()->className() : "nothing")
            << " runs every " << timer->interval() << " ms";
}

TEST_F(IdleWindow, ThePlotRepaintsWhileANoteSoundsAndStopsOnceItIsSilent) {
    play(8);
    PaintCounter paints;
    rig->conductor().keyboardNoteOn(57, 100, 0, 0);
    play(20);
    EXPECT_GE(paints.of(plot), 15) << "a sounding note moves the plot\n" << paints.list();
    // A quiet note's curve spans most of the plot's height.
    float peak = 0;
    for (const float value : plot->points()) peak = std::max(peak, std::fabs(value));
    EXPECT_LT(peak, 0.15f) << "a quiet preset";
    const QImage drawn = plot->grab().toImage();
    int top = drawn.height();
    int bottom = -1;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (const QColor c = drawn.pixelColor(x, y); c.alpha() > 128 && c.lightness() > 150) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GT(bottom - top, drawn.height() / 2) << "the curve spans rows " << top << " to " << bottom << " of "
                                                << drawn.height();

    rig->conductor().stopNote(57, 0);
    play(40); // the note's release runs out
    paints.clear();
    play(50);
    EXPECT_EQ(paints.of(plot), 0) << paints.list();
    EXPECT_EQ(paints.total(), 0) << paints.list();
}

} // namespace idle_window_test
