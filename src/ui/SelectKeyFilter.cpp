#include "SelectKeyFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

namespace velmora::ui {

bool SelectKeyFilter::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    // Only the item that has focus reacts; the window sees the same event first and passes it on.
    if (!qobject_cast<QQuickItem *>(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Select || key->modifiers() != Qt::NoModifier)
        return false;
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    return true;
}

} // namespace velmora::ui
