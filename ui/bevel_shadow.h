#pragma once

#include "bevel.h"

#include <QGraphicsEffect>

namespace quillon {

// The drop shadow and glow of a raised bevel that fills its widget. Qt clips a widget's painting
// to its rectangle; an effect may draw around it, so the shadow falls outside the control as it
// should. Meant for small controls without children.
class BevelShadow : public QGraphicsEffect {
public:
    explicit BevelShadow(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    // `opacity` fades the shadow with a control that is drawn faded.
    void setBevel(const Bevel& bevel, qreal opacity = 1);
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    Bevel bevel_;
    qreal opacity_ = 1;
};

}  // namespace quillon
