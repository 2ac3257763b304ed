#pragma once

#include "platform/TrayIcon.h"
#include "platform/TrayState.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora::linuxdesktop {

// The wire types of the two protocols a tray icon speaks on a Linux desktop.

// One pixmap of an icon, (iiay): width, height, ARGB32 in network byte order (each pixel's alpha
// byte first), row after row.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

// The item's tooltip, (sa(iiay)ss): icon name, pixmaps, title, description.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};

// A menu item with its children, (ia{sv}av); each child travels as a variant holding the same type.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// One item's properties, (ia{sv}).
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// One item's properties taken away, (ias).
struct MenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};
using MenuItemRemovedPropertiesList = QList<MenuItemRemovedProperties>;

// One event of a group, (isvu): item, event, data, timestamp.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &value);
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &value);
QDBusArgument &operator<<(QDBusArgument &arg, const MenuLayout &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuLayout &value);
QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemProperties &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemProperties &value);
QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemRemovedProperties &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemRemovedProperties &value);
QDBusArgument &operator<<(QDBusArgument &arg, const MenuEvent &value);
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuEvent &value);

// Registers the types above with Qt's D-Bus marshalling (once per process; later calls do nothing).
void registerTrayTypes();

class StatusNotifierObject;
class DBusMenuObject;

// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) with its menu over
// com.canonical.dbusmenu, on the session bus. The icon goes by its name (found in the icon theme
// where the package installed it) and by its pixels at several sizes (IconPixmap, for a panel that
// does not find the name: a client run from its build); NewIcon tells a change of both. The item is
// offered to the desktop's StatusNotifierWatcher under this connection's unique name, again whenever
// a watcher appears (the panel started after the client, or restarted). The host is there while a
// watcher took the item and says a host is registered; every call to the watcher is asynchronous, so
// a slow or absent panel never holds the program up.
class StatusNotifierItem : public TrayIcon {
    Q_OBJECT
public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
    static constexpr char kItemPath[] = "/StatusNotifierItem";
    static constexpr char kMenuPath[] = "/MenuBar";

    explicit StatusNotifierItem(TrayState &state, QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    bool hostAvailable() const override { return m_host; }

    // The menu's item id of an entry, and back (0 is the root; -1: no such entry).
    static int menuId(TrayState::Action action) { return int(action) + 1; }
    static std::optional<TrayState::Action> actionOf(int id);

private slots:
    // Reads whether the watcher has a host (after an offer, and whenever a host comes or goes).
    void askForHost();

private:
    void offerToWatcher();
    void setHost(bool available);
    void stateChanged();

    TrayState &m_state;
    QDBusConnection m_bus;
    StatusNotifierObject *m_item = nullptr;
    DBusMenuObject *m_menu = nullptr;
    bool m_host = false;
    // What the desktop last heard, so that only changes are announced.
    QString m_iconName;
    QString m_toolTip;
    QList<TrayState::Action> m_entries;
    // Answers to an older offer (a watcher that has gone since) are not acted on.
    quint64 m_offer = 0;
};

} // namespace velmora::linuxdesktop

Q_DECLARE_METATYPE(velmora::linuxdesktop::SniPixmap)
Q_DECLARE_METATYPE(velmora::linuxdesktop::SniToolTip)
Q_DECLARE_METATYPE(velmora::linuxdesktop::MenuLayout)
Q_DECLARE_METATYPE(velmora::linuxdesktop::MenuItemProperties)
Q_DECLARE_METATYPE(velmora::linuxdesktop::MenuItemRemovedProperties)
Q_DECLARE_METATYPE(velmora::linuxdesktop::MenuEvent)
