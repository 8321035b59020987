// A take recorded through the window as a player does it (the record button clicked at its centre,
// a key played, the button clicked again) is offered in a save dialog that is a drawn window of
// its own; the take lives outside the temporary folder, so Escape, a new recording and the quit
// path keep it; saving copies it, and only the player's discard removes it.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace recording_take_kept_test {

namespace fs = std::filesystem;
using kxtest::SynthPanelRig;

/// Runs the main queue and Qt's events until `predicate` holds (real time: the recorder's
/// threads and the export queue).
bool waitFor(const std::function<bool()>& predicate, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents();
        if (platform::MainQueue::runUntil(predicate, 0.002)) return true;
    }
    return predicate();
}

std::string contents(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

QFileDialog* shownSaveDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog != nullptr && dialog->isVisible() && dialog->objectName() == platform::QtShareService::kDialogName)
            return dialog;
    return nullptr;
}

class RecordingTakeKept : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<SynthPanelRig>();
        // Not the first start: no introduction over the window.
        kxtest::rootwindow::storeSettings({{"firstRun", false}, {"launches", 3}, {"numberOfTipsShown", 99}});
        root = kxtest::rootwindow::open(*rig->env, window);
        rig->env->advance(1.0);
        kxtest::rootwindow::putAwayPages(*root, *rig->env);
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QFileDialog*>(widget) != nullptr) widget->close();
        QApplication::processEvents();
        window.reset();
        rig.reset();
        platform::DeviceInfo::clearInjection();
    }

    /// A click at the centre of `control` through the window.
    void click(QWidget& control) { kxtest::rootwindow::clickCentre(*window, *root, *rig->env, control); }
    /// Record and a key: a take running with 8192 frames or more.
    void startATake() {
        AudioRecorder& recorder = *rig->conductor().instrument->audioRecorder;
        click(*root->topBar().recordButton);
        EXPECT_TRUE(recorder.isArmed());
        root->keyboardView()->pressAdded(57, 120, true);
        EXPECT_TRUE(waitFor([&] { return recorder.nodeRecorder()->isRecording(); }));
        rig->render(8192);
        EXPECT_TRUE(waitFor([&] { return recorder.nodeRecorder()->recordedDuration() * SynthPanelRig::kRate >= 8192; }));
        root->keyboardView()->pressRemoved(57, nullptr, true);
    }
    /// Record, a key, stop: the save dialog that comes up.
    QFileDialog* recordATake() {
        startATake();
        click(*root->topBar().recordButton);
        rig->env->advance(0.81); // the recorder stops and exports
        waitFor([] { return shownSaveDialog() != nullptr; });
        rig->env->advance(0.3);
        return shownSaveDialog();
    }
    static fs::path onlyTake() {
        fs::path found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(ParentController::recordingsFolder(), error))
            if (entry.path().filename().string().starts_with("ZindleSynth_")) found = entry.path();
        return found;
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<SynthPanelRig> rig;
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    ParentController* root = nullptr;
    std::unique_ptr<ParentWindow> window;
};

TEST_F(RecordingTakeKept, TheSaveDialogIsADrawnWindowAndTheTakeStaysUntilItIsDiscarded) {
    QFileDialog* dialog = recordATake();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->graphicsProxyWidget(), nullptr) << "not drawn inside the window's scaled scene";
    EXPECT_EQ(dialog->parentWidget(), window.get());
    const QImage picture = dialog->grab().toImage();
    int light = 0, dark = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) (picture.pixelColor(x, y).lightness() > 160 ? light : dark) += 1;
    EXPECT_GT(light, dark) << "not an empty black box";

    // The take is kept out of the temporary folder, under the name the dialog offers.
    const fs::path take = onlyTake();
    ASSERT_FALSE(take.empty());
    EXPECT_TRUE(take.filename().string().starts_with("ZindleSynth_"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text().toStdString(), take.filename().string());
    const std::string bytes = contents(take);
    EXPECT_GT(bytes.size(), 8192u * 2);

    QTest::keyClick(dialog, Qt::Key_Escape);
    rig->env->pump();
    EXPECT_EQ(shownSaveDialog(), nullptr);
    ASSERT_EQ(alerts->alerts().size(), 1u) << "the player is asked again";
    const platform::Alert& asked = alerts->alerts()[0];
    EXPECT_EQ(asked.title, "Recording Not Saved");
    EXPECT_NE(asked.message.find(take.parent_path().string()), std::string::npos) << "says where it is";
    ASSERT_EQ(asked.actions.size(), 3u);
    EXPECT_EQ(asked.actions[2].title, "Keep");
    EXPECT_EQ(asked.actions[2].style, platform::AlertActionStyle::Cancel) << "Escape keeps it";

    // Unanswered, the take outlives a new arming (which empties the temporary folder) and the
    // quit path.
    click(*root->topBar().recordButton);
    EXPECT_TRUE(contents(take) == bytes);
    click(*root->topBar().recordButton);
    rig->env->advance(1.2);
    root->prepareForQuit();
    EXPECT_TRUE(contents(take) == bytes) << "kept through a new arming and the quit path";

    ASSERT_TRUE(alerts->tap("Discard"));
    EXPECT_FALSE(fs::exists(take)) << "the player's discard removes it";
}

TEST_F(RecordingTakeKept, AskedAgainTheDialogComesBackAndSavingCopiesTheTake) {
    QFileDialog* dialog = recordATake();
    ASSERT_NE(dialog, nullptr);
    const fs::path take = onlyTake();
    ASSERT_FALSE(take.empty());
    const std::string bytes = contents(take);

    QTest::keyClick(dialog, Qt::Key_Escape);
    rig->env->pump();
    ASSERT_TRUE(alerts->tap("Save a Copy\u2026"));
    dialog = shownSaveDialog();
    ASSERT_NE(dialog, nullptr) << "the dialog again";

    // The player goes to a folder, names the copy and clicks Save.
    const fs::path chosen = platform::Paths::documents() / "my song take.wav";
    dialog->setDirectory(QString::fromStdString(chosen.parent_path().string()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, QString::fromStdString(chosen.filename().string()));
    if (QCompleter* completer = name->completer(); completer != nullptr && completer->popup() != nullptr)
        completer->popup()->hide();
    // A folder highlighted in the list would make the button open it.
    for (const char* list : {"listView", "treeView"})
        if (auto* view = dialog->findChild<QAbstractItemView*>(list)) view->clearSelection();
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Save), nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
    rig->env->pump();
    EXPECT_EQ(shownSaveDialog(), nullptr);
    EXPECT_TRUE(contents(chosen) == bytes) << "the saved copy";
    EXPECT_TRUE(alerts->alerts().empty()) << "a saved take asks nothing more";
    EXPECT_TRUE(contents(take) == bytes);
}

TEST_F(RecordingTakeKept, ATakeStillRunningAtQuitIsKept) {
    startATake();
    EXPECT_TRUE(onlyTake().empty());
    root->prepareForQuit();
    EXPECT_FALSE(rig->conductor().instrument->audioRecorder->nodeRecorder()->isRecording());
    const fs::path take = onlyTake();
    ASSERT_FALSE(take.empty()) << "kept in " << ParentController::recordingsFolder();
    EXPECT_GT(fs::file_size(take), 8192u * 2);
}

} // namespace recording_take_kept_test
