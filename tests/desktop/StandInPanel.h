#pragma once

// The desktop's side of a tray icon, for tests: a private session bus, a stand-in
// StatusNotifierWatcher (what a panel offers), and a view of one item as the panel reads and
// clicks it.
#include "PrivateBus.h"
#include "platform/linux/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>

namespace velmora::test {

// org.kde.StatusNotifierWatcher as a panel offers it: records the items offered to it; its host
// can be taken away and brought back.
class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered MEMBER host)
    Q_PROPERTY(int ProtocolVersion MEMBER version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems MEMBER items)
public:
    static inline const QString kService =
        QString::fromLatin1(linuxdesktop::StatusNotifierItem::kWatcherService);

    bool host = true;
    int version = 0;
    QStringList items;

    // Puts the watcher's object on a connection; the watcher is there once the connection also owns
    // kService.
    bool exportOn(QDBusConnection bus) {
        return bus.registerObject(QLatin1String(linuxdesktop::StatusNotifierItem::kWatcherPath), this,
                                  QDBusConnection::ExportAllContents);
    }
    void setHost(bool on) {
        host = on;
        if (on)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString &service) { items << service; }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

// What the panel hears from an item: its change signals, in order.
class SignalLog : public QObject {
    Q_OBJECT
public:
    QStringList heard;
public slots:
    void newIcon() { heard << "NewIcon"; }
    void newToolTip() { heard << "NewToolTip"; }
    void layoutUpdated(uint, int parent) { heard << QStringLiteral("LayoutUpdated %1").arg(parent); }
};

// One item as the panel sees it: its properties, its menu's layout, clicks on its entries.
class PanelView {
public:
    PanelView(QDBusConnection panel, QString item) : m_panel(std::move(panel)), m_item(std::move(item)) {}

    // The item may answer from the test's own thread, so a wait goes on running the event loop.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_item, path, interface, method);
        call.setArguments(arguments);
        return m_panel.call(call, QDBus::BlockWithGui, 5000);
    }
    bool activate() {
        return call(QLatin1String(linuxdesktop::StatusNotifierItem::kItemPath), "org.kde.StatusNotifierItem",
                    "Activate", {10, 10})
                   .type() == QDBusMessage::ReplyMessage;
    }
    QVariant property(const QString &name) {
        const QDBusMessage reply = call(QLatin1String(linuxdesktop::StatusNotifierItem::kItemPath),
                                        "org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.kde.StatusNotifierItem"), name});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("error: ") + reply.errorMessage();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QString iconName() { return property(QStringLiteral("IconName")).toString(); }
    linuxdesktop::SniPixmaps iconPixmaps() {
        linuxdesktop::SniPixmaps pixmaps;
        property(QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
        return pixmaps;
    }
    QString toolTip() {
        linuxdesktop::SniToolTip tip;
        property(QStringLiteral("ToolTip")).value<QDBusArgument>() >> tip;
        return tip.title;
    }
    // The whole menu (id -1: no answer).
    linuxdesktop::MenuLayout layout() {
        const QDBusMessage reply = call(QLatin1String(linuxdesktop::StatusNotifierItem::kMenuPath),
                                        "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        linuxdesktop::MenuLayout root;
        if (reply.type() == QDBusMessage::ReplyMessage)
            reply.arguments().value(1).value<QDBusArgument>() >> root;
        else
            root.id = -1;
        return root;
    }
    QStringList menuLabels() {
        QStringList labels;
        for (const linuxdesktop::MenuLayout &entry : layout().children)
            labels << entry.properties.value("label").toString();
        return labels;
    }
    // A click on the entry labelled so in the layout the panel reads now.
    bool click(const QString &label) {
        for (const linuxdesktop::MenuLayout &entry : layout().children) {
            if (entry.properties.value("label").toString() == label)
                return clickId(entry.id);
        }
        return false;
    }
    bool clickId(int id) {
        return call(QLatin1String(linuxdesktop::StatusNotifierItem::kMenuPath), "com.canonical.dbusmenu",
                    "Event", {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                   .type() == QDBusMessage::ReplyMessage;
    }
    bool listen(SignalLog &log) {
        const QString item = QLatin1String(linuxdesktop::StatusNotifierItem::kItemPath);
        const QString menu = QLatin1String(linuxdesktop::StatusNotifierItem::kMenuPath);
        return m_panel.connect(m_item, item, "org.kde.StatusNotifierItem", "NewIcon", &log,
                               SLOT(newIcon())) &&
               m_panel.connect(m_item, item, "org.kde.StatusNotifierItem", "NewToolTip", &log,
                               SLOT(newToolTip())) &&
               m_panel.connect(m_item, menu, "com.canonical.dbusmenu", "LayoutUpdated", &log,
                               SLOT(layoutUpdated(uint, int)));
    }

private:
    QDBusConnection m_panel;
    QString m_item;
};

} // namespace velmora::test
