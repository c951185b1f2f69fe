#include "bevel_shadow.h"

#include <QPainter>
#include <QPainterPath>

namespace quillon {

void BevelShadow::setBevel(const Bevel& bevel, qreal opacity) {
    const bool grows = bevel.outset() != bevel_.outset();
    bevel_ = bevel;
    opacity_ = opacity;
    if (grows) updateBoundingRect();
    update();
}

QRectF BevelShadow::boundingRectFor(const QRectF& rect) const { return rect + bevel_.outset(); }

void BevelShadow::draw(QPainter* painter) {
    const QRectF face = sourceBoundingRect(Qt::LogicalCoordinates);
    painter->save();
    // Nothing under the face: a faded control shows what is behind it, not its own shadow.
    QPainterPath around;
    around.addRect(boundingRectFor(face));
    QPainterPath under;
    const qreal edge = 1;  // the face's smoothed edge still lies over the shadow
    under.addRoundedRect(face.adjusted(edge, edge, -edge, -edge), bevel_.cornerRadius, bevel_.cornerRadius);
    painter->setClipPath(around.subtracted(under), Qt::IntersectClip);
    painter->setOpacity(painter->opacity() * opacity_);
    bevel_.paintShadow(*painter, face);
    painter->restore();
    drawSource(painter);
}

}  // namespace quillon
