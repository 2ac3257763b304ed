#include "HiddenTextAccessible.h"

#include <QAccessible>
#include <QQuickItem>

// Qt Quick's accessible item, so that a hidden field keeps everything else of it: the role and
// states ("password text" over AT-SPI), the text interface's cursor and selection, the actions.
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace velmora::ui {

namespace {

class HiddenTextItem : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    // The text interface's ranges and lengths are taken from the Value, so they follow it.
    QString text(QAccessible::Text type) const override {
        if (hidesText()) {
            if (type == QAccessible::Name)
                return item()->property("accessibleName").toString();
            if (type == QAccessible::Value)
                return item()->property("displayText").toString();
        }
        return QAccessibleQuickItem::text(type);
    }

private:
    // TextInput.Normal is the one echo mode that shows the text as it is.
    bool hidesText() const { return item()->property("echoMode").toInt() != 0; }
};

QAccessibleInterface *hiddenTextFactory(const QString &, QObject *object) {
    // Every text input: its echo mode can change after its interface is made. As Qt Quick's own
    // factory, only for an item that takes part in accessibility.
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !item->inherits("QQuickTextInput") || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new HiddenTextItem(item);
}

} // namespace

void installHiddenTextAccessibility() {
    // Factories installed later are asked first, so this one comes before Qt Quick's.
    QAccessible::installFactory(hiddenTextFactory);
}

} // namespace velmora::ui
