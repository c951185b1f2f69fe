#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace quillon {

// One QApplication for the whole test program, on Qt's offscreen platform unless the test run
// asks for another (the end-to-end tests use the run's Xvfb).
inline QApplication& offscreenApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quillon-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own objects must not go before the test program's last use of them.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// For fixtures whose members are widgets: a base class is made before the members.
struct WithOffscreenApp {
    WithOffscreenApp() { offscreenApp(); }
};

// The widget drawn over a known background, at its current size.
inline QImage renderOver(QWidget& widget, const QColor& background, qreal dpr = 1) {
    QImage image(widget.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Whether two colours differ by at most `tolerance` in every 8-bit channel.
inline bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `colour` drawn at `opacity` over `background`.
inline QColor blend(QColor colour, QColor background, qreal opacity) {
    auto mix = [opacity](int c, int b) { return int(std::lround(b + (c - b) * opacity)); };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                  mix(colour.blue(), background.blue()));
}

}  // namespace quillon
