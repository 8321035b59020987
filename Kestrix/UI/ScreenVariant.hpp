#pragma once
// Which deliverable a screen serves: the standalone app, or the plug-in's view inside a host,
// where the unit owns the engine and app-only features point to the app. Fixed when the root
// screen is made and handed to the screens it makes.

#include <cstdint>

enum class ScreenVariant : std::uint8_t { app, plugIn };
