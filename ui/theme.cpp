/*
 * Moves each RGB channel of a colour towards white or black by a fraction and clamps it to 0..1,
 * leaving alpha untouched.
 */
#include "theme.h"

#include <algorithm>

namespace quillon {

QColor adjusted(const QColor& colour, double amount) {
    const QColor rgb = colour.toRgb();
    auto shade = [amount](float c) {
        // Channel 0.4 with amount 0.3 gives 0.4 + 0.6 × 0.3 = 0.58; with -0.5 it gives 0.2. The
        // clamp keeps amounts beyond ±1 in range.
        const double moved = amount >= 0 ? c + (1 - c) * amount : c * (1 + amount);
        return float(std::clamp(moved, 0.0, 1.0));
    };
    return QColor::fromRgbF(shade(rgb.redF()), shade(rgb.greenF()), shade(rgb.blueF()), rgb.alphaF());
}

}  // namespace quillon
