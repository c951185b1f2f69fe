#pragma once

#include <QColor>

namespace quillon {

// The program's small dark palette; every colour is sRGB at full opacity.
namespace Theme {

inline const QColor purple = QColor::fromRgbF(0.62f, 0.36f, 0.96f);
inline const QColor bg(20, 22, 26);
inline const QColor card(27, 30, 35);
inline const QColor raised(34, 38, 44);
inline const QColor well(14, 16, 19);
inline const QColor outline(155, 109, 255);
inline const QColor green(62, 201, 106);
inline const QColor red(192, 82, 74);
inline const QColor yellow(230, 180, 60);

// The desktop's colours that the window borrows, in their dark-appearance values.
inline const QColor label = QColor::fromRgbF(0.82f, 0.82f, 0.82f);
inline const QColor secondaryLabel = QColor::fromRgbF(0.92f, 0.92f, 0.96f, 0.6f);
inline const QColor instructions = QColor::fromRgbF(0.75f, 0.75f, 0.75f);
inline const QColor systemRed(255, 69, 58);
inline const QColor systemYellow(255, 214, 10);
inline const QColor systemGreen(48, 209, 88);
inline const QColor systemGrey(152, 152, 157);

}  // namespace Theme

// Lightens a colour towards white by `amount` (0 to 1), or darkens it towards black for a
// negative amount; alpha stays.
QColor adjusted(const QColor& colour, double amount);

}  // namespace quillon
