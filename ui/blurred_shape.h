#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

namespace quillon {

// A rounded rectangle of `size` filled with `colour` and blurred like a soft shadow of the given
// radius, at the painter's device pixel ratio. The picture is `blur * 1.5` larger than the shape
// on every side, so it is drawn at the shape's top left minus that margin. Kept in a small cache:
// the same controls are drawn many times at the same sizes.
QImage blurredShape(QSizeF size, qreal cornerRadius, qreal blur, const QColor& colour, qreal dpr);

// Margin of blurredShape's picture around the shape, in device-independent pixels.
inline qreal blurMargin(qreal blur) { return blur * 1.5; }

}  // namespace quillon
