#pragma once
// The plug-in's screens as an LV2 UI (ui:X11UI): the root screen in its plug-in form over the
// conductor of the instance the host hands through instance-access. Its module takes the sound
// libraries from the sound's module, so the UI and the instance share one set of the libraries'
// process-wide objects.
//
// - instantiate: refuses (NULL, one log line) without instance-access, for a handle that is no
//   live instance of the plug-in, in a process that has loaded another major version of Qt, or
//   when the Qt application lives on another thread or is no widget application. Makes a
//   QApplication when none exists. When the calling thread (the host's UI thread) does not own
//   the main queue, it gets a UI queue of its own (platform::UIQueue) that the screens' work and
//   notifications run on. Embeds under ui:parent, else waits for the show interface; tells the
//   host its size through ui:resize.
// - idle (ui:idleInterface): runs Qt's events and the UI queue; 1 once the user closed a window
//   shown through ui:showInterface. Once the instance is cleaned up the screens let go of its
//   conductor and take no input (the UI is inert).
// - A control the player moves writes the tree, and the parameter's control port through
//   write_function; port_event writes a host's port value into the tree (the knobs follow).
// - Every entry point runs on the host's UI thread.

#include <cstdint>
#include <string>
#include <vector>

struct LV2UI_Descriptor;
class ParentController;
class QWidget;

namespace kestrix_lv2_ui {

/// Whether the shared objects a process has loaded (their paths) hold a Qt core library of
/// another major version than `ownMajor`.
bool holdsOtherQtMajor(const std::vector<std::string>& loadedObjects, int ownMajor);

/// The root screen of a live UI made here (null for any other handle); for tests.
ParentController* rootScreen(void* uiHandle);
/// The UI's window (embedded under the host's parent, or shown on its own); for tests.
QWidget* window(void* uiHandle);
/// Whether the UI has let go of a cleaned-up instance.
bool isInert(void* uiHandle);

} // namespace kestrix_lv2_ui

/// The UI's descriptor for index 0; null for any other index.
const LV2UI_Descriptor* kestrixLV2UIDescriptor(std::uint32_t index);
