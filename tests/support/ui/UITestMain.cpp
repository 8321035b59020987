// The process set-up of every screen test executable, called by the shared test main before the
// tests run: the test's own XDG folders, Qt's offscreen platform, the project's fonts, one
// QApplication whose event loop pumps the main queue, and the gallery's tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStyleFactory>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/support/ui/Gallery.hpp"
#include "tests/support/ui/TextLegibility.hpp"

namespace kxtest {

namespace {

std::filesystem::path& processFolder() {
    static std::filesystem::path folder;
    return folder;
}

void removeProcessFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(processFolder(), ignored);
}

// Fresh XDG folders for this process, so no test reads or leaves a user's settings or caches.
void useOwnXdgFolders() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/kx-ui-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return;
    processFolder() = name.data();
    std::atexit(removeProcessFolder);
    for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const std::filesystem::path folder = processFolder() / variable;
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        ::setenv(variable, folder.c_str(), 1);
    }
}

} // namespace

void prepareTestProcess(int& argc, char** argv) {
    useOwnXdgFolders();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* source = std::getenv("KX_SOURCE_DIR");
    if (std::getenv("FONTCONFIG_FILE") == nullptr && source != nullptr) {
        ::setenv("FONTCONFIG_FILE", (std::string(source) + "/tests/support/ui/fonts.conf").c_str(), 1);
    }
    // QApplication keeps a reference to the count; it lives as long as the process.
    static int qtArgc = argc;
    static QApplication* application = new QApplication(qtArgc, argv);
    (void)application;
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The offscreen platform has no desktop font; widgets that take the default get the app's sans.
    QApplication::setFont(QFont(QString::fromStdString(platform::uiFontFamily("AvenirNext-Regular"))));
    platform::MainLoop::install();
}

namespace {

TEST(Gallery, RendersEveryPicture) {
    const char* folder = std::getenv("KX_SCREENSHOT_DIR");
    const QString out = folder != nullptr ? QString::fromLocal8Bit(folder) : QDir::currentPath() + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(out));
    std::set<std::string> names;
    for (const gallery::Entry& entry : gallery::entries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "two pictures named " << entry.name;
        ASSERT_FALSE(entry.size.isEmpty());
        for (const double ratio : {1.0, 2.0}) {
            const QImage image = gallery::render(entry, ratio);
            ASSERT_FALSE(image.isNull()) << "the widget did not take the size " << entry.size.width() << "x"
                                         << entry.size.height();
            EXPECT_EQ(image.size(), entry.size * ratio);
            const QRgb background = QColor(entry.background).rgba();
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    if (line[x] != background) {
                        painted = true;
                        break;
                    }
                }
            }
            EXPECT_TRUE(painted) << "blank picture at " << ratio << "x";
            const QString file = out + "/" + QString::fromStdString(entry.name) + (ratio == 1.0 ? ".png" : "@2x.png");
            EXPECT_TRUE(image.save(file)) << file.toStdString();
        }
    }
}

// Every text a user sees on a screen or prompt of the gallery stands out from what is behind it
// (WCAG AA, 4.5:1) and fits its widget.
TEST(Gallery, EveryTextIsLegibleAndWhole) {
    std::ostringstream failures;
    for (const gallery::Entry& entry : gallery::entries()) {
        if (!entry.makeWidget) continue;
        const gallery::Rendered rendered = gallery::renderWidget(entry, 2.0);
        if (rendered.image.isNull()) continue; // the rendering test reports it
        const std::string found = legibility::describeFailures(legibility::read(*rendered.widget, rendered.image));
        if (!found.empty()) failures << entry.name << ":\n" << found;
    }
    EXPECT_EQ(failures.str(), "");
}

} // namespace

} // namespace kxtest

// Fontconfig keeps its configuration and caches for the life of the process, and Qt never frees
// them: reachable by design, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
