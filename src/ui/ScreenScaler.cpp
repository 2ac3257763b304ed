/*
 * Stores a changed window size and signals it, so scale factors bound in QML follow; non-positive
 * or near-equal sizes are dropped.
 */
#include "ScreenScaler.h"

namespace velmora::ui {

void ScreenScaler::setWindowWidth(qreal width) {
    if (width <= 0 || qFuzzyCompare(width, m_width))
        return;
    m_width = width;
    emit sizeChanged();
}

void ScreenScaler::setWindowHeight(qreal height) {
    if (height <= 0 || qFuzzyCompare(height, m_height))
        return;
    m_height = height;
    emit sizeChanged();
}

} // namespace velmora::ui
