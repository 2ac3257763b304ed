/*
 * Paints a two-colour gradient over the item's whole rectangle. Each setter ignores an unchanged
 * value, otherwise it notifies and schedules the repaint in which paint() reads the stored values.
 */
#include "DiagonalGradient.h"

#include <QLinearGradient>
#include <QPainter>

namespace velmora::ui {

DiagonalGradient::DiagonalGradient(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setOpaquePainting(true);
}

void DiagonalGradient::setStartColor(const QColor &color) {
    if (color == m_start)
        return;
    m_start = color;
    emit appearanceChanged();
    update();
}

void DiagonalGradient::setEndColor(const QColor &color) {
    if (color == m_end)
        return;
    m_end = color;
    emit appearanceChanged();
    update();
}

void DiagonalGradient::setBlendFrom(qreal fraction) {
    // Gradient stops must lie between 0 and 1, so 1.4 is stored as 1.
    fraction = qBound(0.0, fraction, 1.0);
    if (qFuzzyCompare(fraction, m_blendFrom))
        return;
    m_blendFrom = fraction;
    emit appearanceChanged();
    update();
}

void DiagonalGradient::paint(QPainter *painter) {
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, m_start);
    // With 0.25 the first quarter stays startColor and the blend takes the rest.
    gradient.setColorAt(m_blendFrom, m_start);
    gradient.setColorAt(1, m_end);
    painter->fillRect(QRectF(0, 0, width(), height()), gradient);
}

} // namespace velmora::ui
