#pragma once
// Values shared by the module library's tests.

#include <numbers>

namespace kxtest {

inline constexpr double kTwoPi = 2 * std::numbers::pi;

} // namespace kxtest
