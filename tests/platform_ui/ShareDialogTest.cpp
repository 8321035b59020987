// The desktop's share sheet: a save dialog over a widget shown through a graphics view (the app's
// scaled window) is a window of its own over the view's window, drawn, and answers without
// holding the loop; Escape keeps the file, saving copies it, and the file chosen as its own copy
// stays whole.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Platform/UI/SystemServices.hpp"
#include "tests/support/TempFolders.hpp"

namespace share_dialog_test {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

/// The visible share dialog, after the loop has run.
QFileDialog* shownDialog() {
    QApplication::processEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog != nullptr && dialog->isVisible() && dialog->objectName() == platform::QtShareService::kDialogName)
            return dialog;
    return nullptr;
}

/// Goes to `path`'s folder, types its name and clicks Save; a question whether to replace a
/// file is answered yes.
void saveAs(QFileDialog& dialog, const fs::path& path) {
    dialog.setDirectory(QString::fromStdString(path.parent_path().string()));
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, QString::fromStdString(path.filename().string()));
    // The completer's list, when it opened, would take the click.
    if (QCompleter* completer = name->completer(); completer != nullptr && completer->popup() != nullptr)
        completer->popup()->hide();
    // A folder highlighted in the list would make the button open it.
    for (const char* list : {"listView", "treeView"})
        if (auto* view = dialog.findChild<QAbstractItemView*>(list)) view->clearSelection();
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
    });
    QTest::mouseClick(save, Qt::LeftButton);
    QApplication::processEvents();
}

class ShareDialog : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(600, 450);
        inner = new QWidget();
        inner->resize(400, 300);
        scene.addWidget(inner);
        view.show();
        source = folders.root() / "home" / "take.wav";
        std::ofstream(source, std::ios::binary) << std::string("RIFF take bytes \0\1\2", 19);
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QFileDialog*>(widget) != nullptr) widget->close();
        QApplication::processEvents();
    }
    QFileDialog* share() {
        platform::QtShareService().share({source.string()}, inner, [this](bool done) { answers.push_back(done); });
        return shownDialog();
    }

    kxtest::ScopedFolders folders;
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    QWidget* inner = nullptr;
    fs::path source;
    std::vector<bool> answers;
};

TEST_F(ShareDialog, OverAWidgetInAGraphicsViewItIsAWindowOverTheViewsWindowAndIsDrawn) {
    ASSERT_NE(inner->graphicsProxyWidget(), nullptr);
    QFileDialog* dialog = share();
    ASSERT_NE(dialog, nullptr) << "shown, and share() came back without waiting for the answer";
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->graphicsProxyWidget(), nullptr) << "not drawn into the scene";
    EXPECT_EQ(dialog->parentWidget(), &view);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "take.wav");

    // Drawn: most of it is the dialog's light window colour, and its text is there.
    const QImage picture = dialog->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    int light = 0, dark = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) {
            const int lightness = picture.pixelColor(x, y).lightness();
            light += lightness > 160;
            dark += lightness < 60;
        }
    EXPECT_GT(light, 4 * dark) << "an empty black box has no light pixels";
    EXPECT_GT(dark, 0) << "text drawn";

    QTest::keyClick(dialog, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(shownDialog(), nullptr);
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(ShareDialog, SavingCopiesTheFileAndTheFileItselfChosenStaysWhole) {
    const std::string bytes = contents(source);
    const fs::path elsewhere = folders.root() / "home" / "Music" / "my take.wav";
    fs::create_directories(elsewhere.parent_path());
    std::ofstream(elsewhere) << "an older file";
    struct Case {
        const char* what;
        fs::path target;
    };
    for (const Case& c : {Case{"a new file", folders.root() / "home" / "copy.wav"},
                          Case{"over another file", elsewhere}, Case{"the file itself", source}}) {
        SCOPED_TRACE(c.what);
        answers.clear();
        QFileDialog* dialog = share();
        ASSERT_NE(dialog, nullptr);
        saveAs(*dialog, c.target);
        EXPECT_EQ(answers, std::vector<bool>{true});
        EXPECT_TRUE(contents(c.target) == bytes);
        EXPECT_TRUE(contents(source) == bytes);
    }
}

} // namespace share_dialog_test
