// The main window's design data that a user sees, in pixels at 96 dots per inch; no Windows
// needed.
#pragma once

namespace ui {

inline constexpr int kClientWidth = 382;
inline constexpr int kClientHeight = 79;
// The update sequence's progress bar counts these steps (0 to 4); the catalogue stage is one.
inline constexpr int kProgressSteps = 4;
// Before the sequence sets its range.
inline constexpr int kProgressInitialMax = 100;

}  // namespace ui
