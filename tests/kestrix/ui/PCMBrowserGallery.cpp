// The oscillator sound browser in the gallery, over the shipped sound table: open on a pack with
// the current sound selected, and searching with the first-use tip up; the character's frames
// (walking, running, cheering, stopping, standing) and the pack rows' backgrounds.

#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/Animator.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace pcm_browser_gallery {

using kxtest::gallery::addPicture;
using kxtest::gallery::addWidget;

/// The rows of the sound table the app ships (the source tree's), in table order.
std::vector<SFZDefinition> shippedSounds() {
    // An empty list stands for a table that can't be read, so a browser picture then opens with no
    // sounds and no current one.
    std::vector<SFZDefinition> sounds;
    const auto table = DBFileReader::readTable(kxtest::sourceDir() / "Resources" / "Sounds" / "ZINDLE-SFZDB.tsv");
    if (!table) return sounds;
    // Row 0 is skipped and never becomes a sound, and rows that make() turns down are dropped, so
    // a sound's place in the result can differ from its row number in the table.
    for (std::size_t i = 1; i < table->size(); ++i)
        if (auto sound = SFZDefinition::make((*table)[i], "")) sounds.push_back(std::move(*sound));
    return sounds;
}

// Counts down only on sounds of the wanted card, because && tests the card first. With skip 0 the
// first match is returned, with skip 4 the fifth, and too few matches give nullopt.
std::optional<SFZDefinition> firstOfCard(const std::vector<SFZDefinition>& sounds, const std::string& card, int skip) {
    for (const auto& sound : sounds)
        if (sound.card == card && skip-- == 0) return sound;
    return std::nullopt;
}

// Builds a browser ready to be pictured. The inputs are set before the view loads, and the search
// starts only after the appearance has finished.
std::unique_ptr<QWidget> openBrowser(bool searching) {
    auto browser = std::make_unique<PCMController>();
    browser->allSFZs = shippedSounds();
    // The fifth Q7-02 sound in table order. If the table holds fewer, the browser opens without a
    // current sound.
    browser->selectedSFZ = firstOfCard(browser->allSFZs, "Q7-02", 4);
    // The tip comes up only while this is false, so the pack picture suppresses it and the search
    // picture lets it through.
    browser->didShowTips = !searching;
    browser->resize(1024, 360);
    browser->loadViewIfNeeded();
    // The immediate mode is shared by all animations in the process, so the earlier value is kept
    // and put back for the pictures made after this one.
    const bool was = platform::Animator::isImmediate();
    platform::Animator::setImmediate(true);
    browser->beginAppearance();
    browser->endAppearance();
    platform::Animator::setImmediate(was);
    // Runs the work the appearance left on the main queue, so the scroll below finds the lists in
    // their final state.
    platform::MainQueue::runPending();
    // Called directly because the browser's own selection waits for a delay after the reload, and
    // nothing here lets that time pass.
    browser->scrollToSelectedSound();
    if (searching) {
        browser->searchPressed();
        // Setting the text from code does not count as typing (Qt sends no textEdited for it), so
        // the search is also started by hand with the same text.
        browser->searchBar->searchField->setText(QStringLiteral("pad"));
        browser->searchSounds(QStringLiteral("pad"));
    }
    return browser;
}

// Draws the frames side by side in 64-pixel cells. The save and restore around each frame keep the
// shifts from adding up: frame 3 starts at x = 192, whatever the frames before it did to the
// painter.
void drawStrip(QPainter& painter, int count, void (*draw)(QPainter&, const QSize&, int)) {
    for (int i = 0; i < count; ++i) {
        painter.save();
        painter.translate(i * 64, 0);
        draw(painter, QSize(64, 64), i);
        painter.restore();
    }
}

// The return value carries no information; it only lets the initialiser of a constant call this
// function.
bool registerBrowser() {
    addWidget("pcm-browser-pack", QSize(1024, 360), [] { return openBrowser(false); });
    addWidget("pcm-browser-search-tip", QSize(1024, 360), [] { return openBrowser(true); });
    // The picture's width is the frame count times the cell width in drawStrip, so the strip fills
    // it exactly. Change both together.
    addPicture("character-walk", QSize(64 * character::kWalkFrames, 64),
               [](QPainter& p) { drawStrip(p, character::kWalkFrames, character::drawWalk); });
    addPicture("character-run", QSize(64 * character::kRunFrames, 64),
               [](QPainter& p) { drawStrip(p, character::kRunFrames, character::drawRun); });
    addPicture("character-win", QSize(64 * character::kWinFrames, 64),
               [](QPainter& p) { drawStrip(p, character::kWinFrames, character::drawWin); });
    addPicture("character-stop", QSize(64 * character::kStopFrames, 64),
               [](QPainter& p) { drawStrip(p, character::kStopFrames, character::drawStop); });
    addPicture("character-standing", QSize(100, 100), [](QPainter& p) { character::drawStanding(p, QSize(100, 100)); });
    // Two 80-pixel rows fill the height of 160, the upper one drawn with the flag set and the
    // lower one with it clear.
    addPicture("pcm-pack-rows", QSize(320, 160), [](QPainter& p) {
        character::drawPackRow(p, QSize(320, 80), true);
        p.translate(0, 80);
        character::drawPackRow(p, QSize(320, 80), false);
    });
    return true;
}

// Nothing reads this constant. Its initialisation at program start is what registers the pictures.
[[maybe_unused]] const bool registered = registerBrowser();

} // namespace pcm_browser_gallery
