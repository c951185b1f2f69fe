/*
 * Makes soft-shadow pictures. It paints a rounded rectangle with a margin into an alpha mask,
 * blurs the mask with three box-blur passes in each direction, then tints it with the colour.
 * Results are kept in a function-static QCache keyed on every input, so repeated draws at the same
 * size skip the blur.
 */
#include "blurred_shape.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace quillon {

namespace {

// Each insert has QCache's default cost of 1, so up to 64 pictures are kept.
constexpr int kCacheEntries = 64;

// One pass of a running-sum box blur along `count` samples `step` apart.
void boxPass(uint8_t* line, int count, int step, int radius, std::vector<uint8_t>& scratch) {
    // The line is copied first, so the pass reads the original samples while it overwrites the
    // line in place.
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i) scratch[size_t(i)] = line[i * step];
    const int width = 2 * radius + 1;
    int sum = 0;
    // The first window is centred on sample 0. Samples outside the line count as 0, so the edges
    // fade toward transparent.
    for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < count ? scratch[size_t(i)] : 0;
    for (int i = 0; i < count; ++i) {
        // Each output is the window average. For example, with radius 2 the window is 5 samples
        // wide and their sum is divided by 5.
        line[i * step] = uint8_t(sum / width);
        const int out = i - radius;
        const int in = i + radius + 1;
        if (out >= 0) sum -= scratch[size_t(out)];
        // The window slides one sample: the leftmost sample leaves and the next one enters,
        // keeping each step constant-time.
        if (in < count) sum += scratch[size_t(in)];
    }
}

// Three box blurs of radius r come close to a Gaussian of standard deviation r (pixels).
void blurAlpha(QImage& alpha, qreal sigma) {
    // The radius is at least 1, so even a very small blur still softens the edge.
    const int radius = std::max(1, int(std::lround(sigma)));
    std::vector<uint8_t> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < alpha.height(); ++y) boxPass(alpha.scanLine(y), alpha.width(), 1, radius, scratch);
        const int stride = int(alpha.bytesPerLine());
        // Columns step by bytesPerLine to move down one row, since scan lines may be padded.
        for (int x = 0; x < alpha.width(); ++x) boxPass(alpha.bits() + x, alpha.height(), stride, radius, scratch);
    }
}

}  // namespace

QImage blurredShape(QSizeF size, qreal cornerRadius, qreal blur, const QColor& colour, qreal dpr) {
    static QCache<QString, QImage> cache(kCacheEntries);
    const QString key = QString("%1x%2 r%3 b%4 %5 @%6")
                            .arg(size.width()).arg(size.height()).arg(cornerRadius).arg(blur)
                            .arg(colour.name(QColor::HexArgb)).arg(dpr);
    if (const QImage* found = cache.object(key)) return *found;

    const qreal margin = blurMargin(blur);
    // For example, size 100×40 with blur 10 and dpr 2 gives a margin of 15, so the mask is 130×70
    // logical and 260×140 in pixels.
    const QSize pixels = ((size + QSizeF(2 * margin, 2 * margin)) * dpr).toSize();
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape is described in device-independent units and scaled to device pixels here.
        painter.scale(dpr, dpr);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(margin, margin), size), cornerRadius, cornerRadius);
        painter.fillPath(shape, Qt::black);
    }
    // A shadow's radius spreads about twice its standard deviation.
    blurAlpha(alpha, blur / 2 * dpr);

    QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(colour);
    {
        QPainter painter(&tinted);
        // DestinationIn keeps the tint only where the mask has coverage, scaled by the mask's
        // alpha.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
    }
    // With the device pixel ratio set, a painter draws the picture at its logical size.
    tinted.setDevicePixelRatio(dpr);
    cache.insert(key, new QImage(tinted));
    return tinted;
}

}  // namespace quillon
