/*
 * The note handlers and the settings store lock their weak reference for the length of the call,
 * so the conductor or settings cannot vanish midway, and a failed lock makes the call do nothing.
 */
#include "Kestrix/UI/ViewControllers/Parent/ParentKeyboardHooks.hpp"

#include <optional>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"

void ParentKeyboardHooks::noteOn(std::uint8_t note, std::uint8_t velocity) {
    if (const auto conductor = conductor_.lock())
        conductor->keyboardNoteOn(note, velocity, conductor->midiChannelIn.load(), 0);
}

void ParentKeyboardHooks::noteOff(std::uint8_t note) {
    if (const auto conductor = conductor_.lock())
        conductor->receivedMIDINoteOff(note, 0, conductor->midiChannelIn.load(), std::nullopt, 0);
}

void ParentKeyboardHooks::keySettingsChanged(int octaveRange, int labelMode, bool darkMode) {
    // The QPointer is null once the keyboard widget is destroyed; the settings are stored in that
    // case too.
    if (keyboard_) {
        keyboard_->setOctaveCount(octaveRange);
        keyboard_->labelMode = labelMode;
        keyboard_->darkMode = darkMode;
        keyboard_->update();
    }
    storeAppSettings();
}

void ParentKeyboardHooks::storeAppSettings() {
    if (const auto settings = settings_.lock()) settings->storeAppSettings();
}
