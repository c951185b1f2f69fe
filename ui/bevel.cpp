/*
 * Paints the shared bevel: a blurred drop shadow and an optional glow built from cached blurred
 * pictures, then a gradient-filled rounded face with three rims. It also provides helpers for
 * inset outlines and the focus ring. outset reports how far paintShadow draws beyond the face, so
 * callers can leave room for it. paint draws the shadow before the face, so the face covers the
 * shadow's middle.
 */
#include "bevel.h"

#include "blurred_shape.h"
#include "theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace quillon {

namespace {

struct Rim {
    qreal width;
    QColor from;
    QColor to;
    // start and end are the heights, as fractions of the face, over which the rim's gradient runs
    // from `from` to `to`.
    qreal start;  // fractions of the height
    qreal end;
};

QColor white(qreal alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(qreal alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

void drawBlurred(QPainter& painter, const QRectF& face, qreal radius, qreal blur, QColor colour,
                 qreal opacity, qreal dy) {
    // Opacity is folded into the colour's alpha, so it becomes part of blurredShape's cache key.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    const QImage shape = blurredShape(face.size(), radius, blur, colour, painter.device()->devicePixelRatioF());
    const qreal margin = blurMargin(blur);
    // The blurred picture extends past the face by the margin on every side, hence the offset; dy
    // moves the whole shadow down.
    painter.drawImage(face.topLeft() + QPointF(-margin, dy - margin), shape);
}

}  // namespace

QMarginsF Bevel::outset() const {
    if (pressed) return {};
    const qreal shadow = blurMargin(kShadowBlur);
    // The shadow is shifted down, so it reaches less far above and further below. With blur 10 the
    // margin is 15, giving 15 left, 8 top, 15 right and 22 bottom.
    if (!glow) return {shadow, shadow - kShadowOffset, shadow, shadow + kShadowOffset};
    const qreal halo = blurMargin(kGlowBlur);
    // The glow's margin is 27 (18 × 1.5), which exceeds the shadow on every side. The bottom takes
    // the larger of 27 and 15 + 7 = 22, which is 27.
    return {halo, halo, halo, std::max(halo, shadow + kShadowOffset)};
}

void Bevel::paint(QPainter& painter, const QRectF& face) const {
    paintShadow(painter, face);
    paintFace(painter, face);
}

void Bevel::paintShadow(QPainter& painter, const QRectF& face) const {
    if (pressed) return;
    if (glow) drawBlurred(painter, face, cornerRadius, kGlowBlur, *glow, kGlowOpacity, 0);
    drawBlurred(painter, face, cornerRadius, kShadowBlur, Qt::black, kShadowOpacity, kShadowOffset);
}

void Bevel::paintFace(QPainter& painter, const QRectF& face) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = cornerRadius;

    QLinearGradient shading(face.topLeft(), face.bottomLeft());
    // A raised face is lighter at the top and darker at the bottom; a pressed face is the reverse.
    // depth scales both ends, and the plain fill sits at the middle stop.
    shading.setColorAt(0, adjusted(fill, (pressed ? -0.26 : 0.3) * depth));
    shading.setColorAt(pressed ? 0.55 : 0.5, fill);
    shading.setColorAt(1, adjusted(fill, (pressed ? 0.12 : -0.32) * depth));
    QPainterPath shape;
    shape.addRoundedRect(face, radius, radius);
    painter.fillPath(shape, shading);

    // Two white rims light the top, one over the top 12% and one over the top half, and a dark rim
    // shades the lower half. When pressed, the highlights almost vanish and the dark rim
    // disappears.
    const Rim rims[] = {
        {1.25, white(pressed ? 0.02 : 0.65), white(0), 0, 0.12},
        {1.5, white(pressed ? 0.05 : 0.48), white(0), 0, 0.5},
        {1.75, black(0), black(pressed ? 0 : 0.52), 0.5, 1},
    };
    for (const Rim& rim : rims) {
        QLinearGradient light(QPointF(face.center().x(), face.top() + face.height() * rim.start),
                              QPointF(face.center().x(), face.top() + face.height() * rim.end));
        light.setColorAt(0, rim.from);
        light.setColorAt(1, rim.to);
        const qreal half = rim.width / 2;
        painter.setPen(QPen(QBrush(light), rim.width));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is inset by half the pen width so the stroke lies wholly inside the face,
        // and the radius shrinks by the same amount so the curves stay concentric. For example,
        // width 1.5 and radius 8 give an inset of 0.75 and a radius of 7.25.
        painter.drawRoundedRect(face.adjusted(half, half, -half, -half), radius - half, radius - half);
    }
    painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& face, qreal radius, qreal width, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2;
    painter.drawRoundedRect(face.adjusted(half, half, -half, -half), radius - half, radius - half);
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& face, qreal radius, qreal width) {
    // The focus ring is the theme outline colour passed through adjusted with 0.45.
    strokeInside(painter, face, radius, width, adjusted(Theme::outline, 0.45));
}

}  // namespace quillon
