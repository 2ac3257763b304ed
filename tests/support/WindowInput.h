#pragma once

// What tests that drive a real window share: typing text key by key and finding items of the visual
// tree by objectName (delegates of a Repeater or a list view are not QObject children of their view).
#include <QQuickItem>
#include <QTest>
#include <QWindow>

namespace velmora::test {

// Types `text` into `window` key by key (QTest has no keyClicks for a window).
inline void typeText(QWindow *window, const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        Qt::Key code = Qt::Key_unknown;
        if (u >= u'a' && u <= u'z')
            code = Qt::Key(Qt::Key_A + (u - u'a'));
        else if (u < 0x80 && u >= 0x20)
            code = Qt::Key(u);
        const Qt::KeyboardModifiers modifiers = (u >= u'A' && u <= u'Z') ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Press, window, code, QString(c), modifiers);
        QTest::sendKeyEvent(QTest::Release, window, code, QString(c), modifiers);
    }
}

// Every item under `root` (itself included) named `objectName`, depth first.
inline QList<QQuickItem *> findVisualAll(QQuickItem *root, const QString &objectName) {
    QList<QQuickItem *> found;
    if (!root)
        return found;
    if (root->objectName() == objectName)
        found << root;
    for (QQuickItem *child : root->childItems())
        found << findVisualAll(child, objectName);
    return found;
}

inline QQuickItem *findVisual(QQuickItem *root, const QString &objectName) {
    const QList<QQuickItem *> all = findVisualAll(root, objectName);
    return all.isEmpty() ? nullptr : all.first();
}

} // namespace velmora::test
