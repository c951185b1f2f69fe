/*
 * Builds the program's dark palette from the theme colours, using one light grey for text and one
 * darker grey for placeholder and disabled text.
 */
#include "dark_palette.h"

#include "theme.h"

namespace quillon {

QPalette darkPalette() {
    const QColor text(235, 235, 235);
    const QColor disabledText(130, 130, 130);

    QPalette palette;
    palette.setColor(QPalette::Window, Theme::bg);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Theme::well);
    palette.setColor(QPalette::AlternateBase, Theme::card);
    palette.setColor(QPalette::ToolTipBase, Theme::card);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, Theme::raised);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, Theme::outline);
    palette.setColor(QPalette::Highlight, Theme::outline);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Only these three text roles get the grey in the Disabled group; every other role keeps the
    // colour set above when its widget is disabled.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

}  // namespace quillon
