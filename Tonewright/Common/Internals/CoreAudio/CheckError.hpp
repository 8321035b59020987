#pragma once
// Logs the symbolic name of a status returned by the audio and MIDI services.

#include <cstdint>

/// Logs the status's name (or its decimal text when unknown) at type error; 0 logs nothing.
void CheckError(std::int32_t status);
