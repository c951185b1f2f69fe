#pragma once

#include <QColor>
#include <QMarginsF>
#include <QRectF>
#include <optional>

class QPainter;

namespace quillon {

// The program's one shading recipe: a rounded face with a vertical gradient, three rims lit from
// above, and, when raised, a drop shadow and an optional coloured glow. The face is drawn behind
// whatever the caller paints next.
struct Bevel {
    QColor fill;
    qreal cornerRadius = 8;
    bool pressed = false;         // false: raised; true: sunken (no shadow, no glow)
    std::optional<QColor> glow;   // halo around a raised face
    qreal depth = 1;              // strength of the top and bottom shading

    static constexpr qreal kShadowOpacity = 0.55;
    static constexpr qreal kShadowBlur = 10;
    static constexpr qreal kShadowOffset = 7;  // down
    static constexpr qreal kGlowOpacity = 0.7;
    static constexpr qreal kGlowBlur = 18;

    // How far the shadow and glow reach beyond the face; nothing for a sunken face.
    QMarginsF outset() const;
    // Shadow and glow, then the face.
    void paint(QPainter& painter, const QRectF& face) const;
    void paintShadow(QPainter& painter, const QRectF& face) const;
    void paintFace(QPainter& painter, const QRectF& face) const;
};

// A rounded rectangle's outline drawn inside `face` (inset by half the pen), as the panel, the
// buttons and the preview use it.
void strokeInside(QPainter& painter, const QRectF& face, qreal radius, qreal width, const QColor& colour);

// The ring a control with the keyboard focus wears just inside its face.
void paintFocusRing(QPainter& painter, const QRectF& face, qreal radius, qreal width);

}  // namespace quillon
