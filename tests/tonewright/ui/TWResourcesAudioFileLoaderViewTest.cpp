// The audio-file loader bar over a real player and WAV files in a temporary resources folder:
// the arrows wrap, load the chosen file and keep playing (the offline render changes pitch), stop
// and play touch no picture, nothing is hit before the first drawing, the border width, names
// that are missing, not audio or not plain names, no player and no names; gallery pictures.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"
#include "Tonewright/UI/TWResourcesAudioFileLoaderView.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace audio_loader_test {

constexpr double kBarRate = 48000;
// Touch points for a 400 × 60 bar. With the default border of 3 the stop area spans x 3 to 55, so
// x = 20 falls inside it and x = 70 lies past it in the play area. The two arrows share x = 370
// and differ only in y: 10 for the upper one, 50 for the lower.
constexpr QPoint kBarStop(20, 30);
constexpr QPoint kBarPlay(70, 30);
constexpr QPoint kBarUp(370, 10);
constexpr QPoint kBarDown(370, 50);

class AudioFileLoader : public kxtest::ManagerTest {
protected:
    // The audio format is set before the engine is made, and the player becomes the manager's
    // output before start(). The folder and the environment variable are members, so both are in
    // place before any of this runs.
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        savedTheme_ = TWStylist::sharedInstance().theme;
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kBarRate, 2));
        TWManager::setEngine(offlineEngine());
        const std::pair<const char*, double> tones[] = {{"low.wav", 440}, {"mid.wav", 880}, {"high.wav", 1760}};
        for (auto [name, hz] : tones) {
            // The sample depends on i alone, because the first argument is unused. The peak is
            // 0.5, and the tones lie an octave apart, so a pitch measurement tells the files
            // apart.
            kxtest::writeFloatFile(folder.path / name, kBarRate, 2, 48000, [hz](std::uint32_t, std::uint32_t i) {
                return float(0.5 * std::sin(2 * std::numbers::pi * hz * i / kBarRate));
            });
        }
        // This file exists and has an audio extension but holds plain text, which is a different
        // failure from a name that is not there at all.
        std::ofstream(folder.path / "notes.wav") << "not a sound file";
        platform::Paths::forget();
        player = TWPlayer::make(folder.path / "low.wav");
        ASSERT_TRUE(player);
        TWManager::setOutput(player);
        TWManager::start();
    }
    void TearDown() override {
        // The view goes before the player it was given. GoogleTest runs TearDown even when a fatal
        // assertion ends SetUp, so player may still be null here.
        view.reset();
        if (player) player->detach();
        player.reset();
        TWStylist::sharedInstance().theme = savedTheme_;
        kxtest::ManagerTest::TearDown();
        platform::Paths::forget();
    }

    /// A 400 × 60 bar over the player, drawn once so that its areas exist.
    TWResourcesAudioFileLoaderView& makeView(const QStringList& names) {
        view = std::make_unique<TWResourcesAudioFileLoaderView>(player, names, QRect(0, 0, 400, 60));
        controls::paintedImage(*view);
        return *view;
    }
    void tap(QPoint at) {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
    }
    std::string loaded() const { return player->audioFile()->url().filename().string(); }

    /// The frequency of channel 0 over a quarter second of offline render.
    double renderedPitch() {
        auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), 512);
        std::vector<float> out;
        // 24 cycles of 512 frames make 12288 frames, or 0.256 s at 48 kHz.
        for (int cycle = 0; cycle < 24; ++cycle) {
            // EXPECT is needed here: the ASSERT macros return without a value, so they do not
            // compile in a function that returns double.
            EXPECT_EQ(TWManager::engine()->renderOffline(512, *buffer), platform::ManualRenderingStatus::Success);
            out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + 512);
        }
        return kxtest::risingCrossingRate(out, 2048, kBarRate);
    }

    // The member order matters. resources reads folder.path in its initializer, so folder must
    // come first. Destruction runs the other way, so the variable is restored before the folder
    // object ends.
    kxtest::PlayerTempFolder folder;
    kxtest::ScopedEnvironment resources{"KX_RESOURCES_DIR", folder.path.c_str()};
    std::shared_ptr<TWPlayer> player;
    std::unique_ptr<TWResourcesAudioFileLoaderView> view;

private:
    TWTheme savedTheme_ = TWTheme::midnight;
};

} // namespace audio_loader_test

using namespace audio_loader_test;

TEST_F(AudioFileLoader, TheArrowsWrapAndLoadTheChosenFile) {
    makeView({"low.wav", "mid.wav", "high.wav"});
    // Up steps backwards: from index 0 it wraps to 2, the last of three names. Down from 2 then
    // wraps back to 0.
    tap(kBarUp);
    EXPECT_EQ(view->currentIndex(), 2);
    EXPECT_EQ(loaded(), "high.wav");
    tap(kBarDown);
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_EQ(loaded(), "low.wav");
}

TEST_F(AudioFileLoader, DownWhilePlayingPlaysTheNextFileAndWhileStoppedStaysStopped) {
    makeView({"low.wav", "mid.wav", "high.wav"});
    player->play();
    EXPECT_NEAR(renderedPitch(), 440, 5);
    // Loading mid.wav while playing must leave the player running. The 5 Hz tolerance is far below
    // the 440 Hz between the two tones, so the pitch shows which file really sounds.
    tap(kBarDown);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(loaded(), "mid.wav");
    EXPECT_NEAR(renderedPitch(), 880, 5);

    player->stop();
    // The same arrow after a stop still loads the next file, index 2, but must not start it.
    tap(kBarDown);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(loaded(), "high.wav");
}

TEST_F(AudioFileLoader, StopAndPlayDriveThePlayerWithoutARedraw) {
    makeView({"low.wav", "mid.wav"});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    controls::PaintCounter paints;
    view->installEventFilter(&paints);
    // Paints left over from showing the window are delivered first and then dropped from the
    // count, so that only those caused by the taps remain.
    QCoreApplication::processEvents();
    paints.paints = 0;
    tap(kBarPlay);
    EXPECT_TRUE(player->isPlaying());
    tap(kBarStop);
    EXPECT_FALSE(player->isPlaying());
    // A redraw requested by a tap would only be posted, so the queue has to run before the count
    // means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.paints, 0);
    EXPECT_EQ(view->currentIndex(), 0);
}

TEST_F(AudioFileLoader, NothingIsHitBeforeTheFirstDrawing) {
    // Built by hand, because makeView paints at once and the hit areas would then exist. Both
    // points hit something on a painted bar.
    TWResourcesAudioFileLoaderView fresh(player, {"low.wav", "mid.wav"}, QRect(0, 0, 400, 60));
    QTest::mousePress(&fresh, Qt::LeftButton, {}, kBarDown);
    QTest::mousePress(&fresh, Qt::LeftButton, {}, kBarPlay);
    EXPECT_EQ(fresh.currentIndex(), 0);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(AudioFileLoader, AWiderBorderRedrawsInsetByIt) {
    makeView({"low.wav"});
    // The area is inset by the border at the left, top and bottom: the height is 60 − 2 × 3 = 54.
    // The width of 52 does not depend on the border.
    EXPECT_EQ(view->stopOuterPath().boundingRect(), QRectF(3, 3, 52, 54));
    const QColor red(255, 22, 22);
    EXPECT_TRUE(controls::near(controls::paintedImage(*view).pixelColor(4, 30), red, 0));
    view->setBorderWidth(6);
    // The bar is painted again before its path is read. With a border of 6 the area starts at x =
    // 6 and its height is 60 − 2 × 6 = 48. Column 4 now belongs to the frame and column 7 is the
    // first sample inside.
    const QImage image = controls::paintedImage(*view);
    EXPECT_EQ(view->stopOuterPath().boundingRect(), QRectF(6, 6, 52, 48));
    EXPECT_FALSE(controls::near(image.pixelColor(4, 30), red, 40)); // the frame, 6 wide
    EXPECT_TRUE(controls::near(image.pixelColor(7, 30), red, 0));
    EXPECT_TRUE(controls::near(image.pixelColor(70, 8), QColor(35, 206, 92), 0));
}

TEST_F(AudioFileLoader, ANameThatCannotBeLoadedKeepsThePlayersFileButIsShown) {
    makeView({"low.wav", "missing.wav", "../low.wav", "sub/low.wav", "..", "notes.wav"});
    for (int index = 1; index <= 5; ++index) {
        tap(kBarDown);
        // The index moves on even when nothing can be loaded, so the bar goes on to the next name
        // instead of sticking at a bad one.
        EXPECT_EQ(view->currentIndex(), index);
        EXPECT_EQ(loaded(), "low.wav") << view->titles()[index].toStdString();
    }
}

TEST_F(AudioFileLoader, WithoutAPlayerOrNamesTouchesDoNothing) {
    TWResourcesAudioFileLoaderView noPlayer(nullptr, {"low.wav", "mid.wav"}, QRect(0, 0, 400, 60));
    controls::paintedImage(noPlayer);
    // There are two names, so Down would reach index 1 if there were a player.
    QTest::mousePress(&noPlayer, Qt::LeftButton, {}, kBarDown);
    EXPECT_EQ(noPlayer.currentIndex(), 0);

    makeView({});
    EXPECT_FALSE(controls::paintedImage(*view).isNull());
    tap(kBarDown);
    // Play does nothing with an empty list, although the player already holds low.wav.
    tap(kBarPlay);
    EXPECT_EQ(view->currentIndex(), 0);
    EXPECT_FALSE(player->isPlaying());
}

namespace audio_loader_test {

bool addAudioLoaderPictures() {
    controls::addThemedPictures("tw-audio-file-loader", QSize(480, 60), [](QPainter& painter) {
        // The view is built inside the callback, so each drawing gets a fresh one. Drawing needs
        // no player, hence the null.
        TWResourcesAudioFileLoaderView view(nullptr, {"Drum Loop.wav"}, QRect(0, 0, 480, 60));
        view.render(&painter);
    });
    return true;
}

// Initialising this constant registers the pictures during static initialisation. Nothing reads
// the value, hence maybe_unused.
[[maybe_unused]] const bool audioLoaderPictures = addAudioLoaderPictures();

} // namespace audio_loader_test
