#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

// A linear gradient from the item's top-left corner to its bottom-right corner: `startColor` up to
// `blendFrom` (a fraction of the way), then into `endColor` at the far corner.
//
// Painted as one axis-aligned fill, it costs a fraction of what a shape filled with the same
// gradient costs to rasterise, which the first frame of every screen pays for its backdrop.
class DiagonalGradient : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal blendFrom READ blendFrom WRITE setBlendFrom NOTIFY appearanceChanged)
public:
    explicit DiagonalGradient(QQuickItem *parent = nullptr);

    QColor startColor() const { return m_start; }
    QColor endColor() const { return m_end; }
    qreal blendFrom() const { return m_blendFrom; }
    void setStartColor(const QColor &color);
    void setEndColor(const QColor &color);
    void setBlendFrom(qreal fraction);

    void paint(QPainter *painter) override;

signals:
    void appearanceChanged();

private:
    QColor m_start;
    QColor m_end;
    qreal m_blendFrom = 0;
};

} // namespace velmora::ui
