/*
 * Builds the program's dark Qt palette from a few fixed colours: a near-black window and base,
 * light text, grey for disabled and placeholder text, and one accent shared by links and
 * selection. Each setColor without a group sets that role in every colour group. The closing loop
 * then overrides three text roles in the Disabled group only, so it has to run after them.
 */
#include "dark_palette.h"

namespace quillon {

QPalette darkPalette() {
    const QColor window(30, 30, 34);
    const QColor base(22, 22, 26);
    const QColor text(235, 235, 235);
    const QColor disabledText(130, 130, 130);
    const QColor accent(142, 108, 239);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    // Alternate rows take the window colour, a shade lighter than base, so striped views stay
    // readable.
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(45, 45, 50));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // If this loop ran before the plain setColor calls above, they would overwrite the disabled
    // grey.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

}  // namespace quillon
