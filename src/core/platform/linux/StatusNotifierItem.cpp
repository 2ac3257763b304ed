/*
 * Puts a tray icon and its menu on the session bus and keeps the desktop's view in step with a
 * TrayState. StatusNotifierItem owns two exported objects, one for the icon and one for the menu,
 * which answer the host by reading that shared state at the time of the call. When the state
 * changes, it is compared with what was last announced and only the differences go out as signals,
 * after which the host reads again. Clicks travel the other way, through queued calls to
 * TrayState::trigger. The wire types must be registered before the objects are exported, and the
 * objects exported before the item is offered to the watcher.
 */
#include "platform/linux/StatusNotifierItem.h"

#include "log/Log.h"
#include "platform/Platform.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QtEndian>

namespace velmora::linuxdesktop {

// The order of the streamed fields is the wire signature, so the writer and the reader of a type
// must list them alike. A field moved in one alone breaks the exchange. The same holds for the
// pairs below.
QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &value) {
    arg.beginStructure();
    arg << value.width << value.height << value.argb;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &value) {
    arg.beginStructure();
    arg >> value.width >> value.height >> value.argb;
    arg.endStructure();
    return arg;
}

// The pixmap list is nested through Qt's own QList marshalling, which calls the SniPixmap operator
// for its elements.
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &value) {
    arg.beginStructure();
    arg << value.iconName << value.pixmaps << value.title << value.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &value) {
    arg.beginStructure();
    arg >> value.iconName >> value.pixmaps >> value.title >> value.description;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuLayout &value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    // D-Bus signatures cannot refer to themselves, so the children go as an array of variants and
    // each variant carries its own nested layout. The element type is named up front so that an
    // item without children still marshals as an empty "av".
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayout &child : value.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuLayout &value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    // A layout that is reused for reading would otherwise keep its earlier children in front of
    // the new ones.
    value.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        MenuLayout item;
        const QVariant inner = child.variant();
        // A structure inside a variant that came over the bus is still an undecoded QDBusArgument,
        // and streaming it out calls this operator again for the next level. A variant built in
        // this process may already hold a MenuLayout, which is taken as it is.
        if (inner.canConvert<QDBusArgument>())
            inner.value<QDBusArgument>() >> item;
        else
            item = inner.value<MenuLayout>();
        value.children << item;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemProperties &value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemProperties &value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemRemovedProperties &value) {
    arg.beginStructure();
    arg << value.id << value.names;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemRemovedProperties &value) {
    arg.beginStructure();
    arg >> value.id >> value.names;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuEvent &value) {
    arg.beginStructure();
    arg << value.id << value.eventId << value.data << value.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuEvent &value) {
    arg.beginStructure();
    arg >> value.id >> value.eventId >> value.data >> value.timestamp;
    arg.endStructure();
    return arg;
}

void registerTrayTypes() {
    // The initialiser of a function-local static runs once, even with several threads calling. The
    // value true only gives the static something to hold.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemRemovedProperties>();
        qDBusRegisterMetaType<MenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// An icon's pictures as the protocol carries them, from the program's resources
// (qrc:/tray/<size>/<name>.png, rendered from our artwork at build time), smallest first.
SniPixmaps loadPixmaps(const QString &iconName) {
    // Keyed by picture width, so values() comes out in ascending order whatever order the
    // directories are listed in. Two pictures of the same width leave only the one read last.
    QMap<int, SniPixmap> bySize;
    QDirIterator sizes(QStringLiteral(":/tray"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext()) {
        const QString path = sizes.next() + QLatin1Char('/') + iconName + QStringLiteral(".png");
        if (!QFile::exists(path))
            continue;
        // Converting fixes the layout at one QRgb per pixel, which the row loop below relies on.
        // An unreadable file gives a null image, and converting that stays null, so one check
        // afterwards is enough.
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            qCWarning(lcLog) << "tray icon picture not readable:" << path;
            continue;
        }
        // Four bytes for each pixel with no gaps between rows: a 22 by 22 picture takes 1936
        // bytes. The buffer starts uninitialised because the loops write every byte of it.
        QByteArray argb(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized);
        uchar *out = reinterpret_cast<uchar *>(argb.data());
        for (int y = 0; y < image.height(); ++y) {
            // A QRgb is a host-order number 0xAARRGGBB; storing it big-endian puts alpha first on
            // any machine. The pixel 0x80FF0000 becomes the bytes 80 FF 00 00.
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian<quint32>(line[x], out);
        }
        bySize.insert(image.width(), SniPixmap{image.width(), image.height(), argb});
    }
    if (bySize.isEmpty())
        qCWarning(lcLog) << "no picture of the tray icon" << iconName;
    return bySize.values();
}
} // namespace

// The item's interface, as the desktop reads it.
class StatusNotifierObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(velmora::linuxdesktop::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(velmora::linuxdesktop::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(velmora::linuxdesktop::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(velmora::linuxdesktop::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // Only a reference is kept, so the state has to outlive this object.
    explicit StatusNotifierObject(TrayState &state) : m_state(state) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QLatin1String(platform::kAppId); }
    QString title() const { return QStringLiteral("Velmora VPN"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Stands behind the name properties that this item has nothing to say for, so that a host
    // reading them gets an empty string instead of an error.
    QString noName() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    QString iconName() const { return m_state.iconName(); }
    // Read once per state's icon, and kept.
    SniPixmaps iconPixmap() const {
        // The cache is keyed by icon name, and an empty result is kept too, so a missing icon is
        // searched for and logged once, not at each read.
        const QString name = m_state.iconName();
        auto found = m_pixmaps.constFind(name);
        if (found == m_pixmaps.constEnd())
            found = m_pixmaps.insert(name, loadPixmaps(name));
        return *found;
    }
    // The state's text goes into the title; the pixmaps and the description stay empty.
    SniToolTip toolTip() const { return {m_state.iconName(), {}, m_state.toolTip(), {}}; }
    // False tells the host that a left click should call Activate instead of opening the menu.
    bool itemIsMenu() const { return false; }
    // Has to be the path under which the constructor registers the menu object, since the host
    // follows it to find the menu.
    QDBusObjectPath menu() const { return QDBusObjectPath(QLatin1String(StatusNotifierItem::kMenuPath)); }

public slots:
    // A left click: the window.
    void Activate(int, int) {
        // Queued so that the slot returns, and the host gets its reply, before the window work
        // begins. With this object as the context, a call still waiting is dropped if the object
        // is destroyed.
        QMetaObject::invokeMethod(
            this, [this] { m_state.trigger(TrayState::Action::ShowWindow); }, Qt::QueuedConnection);
    }
    // A middle click and the wheel mean nothing here; the menu is the host's to show.
    void SecondaryActivate(int, int) {}
    // Empty slots are still exported as methods; without them a host's call would be answered with
    // an unknown-method error.
    void ContextMenu(int, int) {}
    void Scroll(int, const QString &) {}

signals:
    void NewTitle();
    // Carries no value: the host reads the icon properties again when it hears this, so the state
    // must already have changed when it is emitted.
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    TrayState &m_state;
    // Mutable because the property getter that fills it is const.
    mutable QHash<QString, SniPixmaps> m_pixmaps;
};

// The menu, as com.canonical.dbusmenu offers it: a root (id 0) with one item per entry of the
// state's menu. An entry keeps its id whether or not it is shown, so that a click on an entry the
// menu no longer offers (a host that read an older layout) is recognised and does nothing.
class DBusMenuObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuObject(TrayState &state) : m_state(state) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    uint revision() const { return m_revision; }
    void menuChanged() {
        // Raised before the signal, so a host that reacts with GetLayout gets a revision no older
        // than the one announced. The first change announces 2. Parent 0 asks the host to read the
        // whole menu again.
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    }

public slots:
    // Qt turns the return value into the first output argument and the non-const reference into
    // the second, so the reply is the revision followed by the layout.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   velmora::linuxdesktop::MenuLayout &layout) {
        if (parentId == 0) {
            layout = {0,
                      pick({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, propertyNames),
                      {}};
            // Depth 0 asks for the root alone. The menu has a single level below the root, so any
            // other depth, such as 1 or -1, gives the same full list.
            if (recursionDepth != 0) {
                for (const TrayState::Action action : m_state.menu())
                    layout.children << MenuLayout{
                        StatusNotifierItem::menuId(action), pick(entryProperties(action), propertyNames), {}};
            }
        } else if (const auto action = shownAction(parentId)) {
            layout = {parentId, pick(entryProperties(*action), propertyNames), {}};
        } else {
            // The error reply takes the place of the normal one, so the revision returned below
            // does not reach a caller on the bus.
            unknownItem(parentId);
        }
        return m_revision;
    }

    velmora::linuxdesktop::MenuItemPropertiesList GetGroupProperties(const QList<int> &ids,
                                                                     const QStringList &propertyNames) {
        MenuItemPropertiesList out;
        // Ids that are not on offer are left out of the answer, so one outdated id does not fail
        // the whole group. The root is handled apart because it stands for no action.
        for (const int id : ids) {
            if (id == 0)
                out << MenuItemProperties{
                    0,
                    pick({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, propertyNames)};
            else if (const auto action = shownAction(id))
                out << MenuItemProperties{id, pick(entryProperties(*action), propertyNames)};
        }
        return out;
    }

    QDBusVariant GetProperty(int id, const QString &name) {
        const auto action = shownAction(id);
        if (!action) {
            unknownItem(id);
            // Only satisfies the return type; a caller on the bus has already been sent the error.
            return QDBusVariant(QString());
        }
        return QDBusVariant(entryProperties(*action).value(name));
    }

    void Event(int id, const QString &eventId, const QDBusVariant &, uint) { event(id, eventId); }

    QList<int> EventGroup(const velmora::linuxdesktop::MenuEventList &events) {
        QList<int> unknown;
        for (const MenuEvent &e : events) {
            // Ids not in the current menu are handed back to the host and not acted on. The root
            // is accepted as known.
            if (e.id != 0 && !shownAction(e.id))
                unknown << e.id;
            else
                event(e.id, e.eventId);
        }
        return unknown;
    }

    // No refresh is needed before showing, because menu changes are announced through
    // LayoutUpdated as they happen.
    bool AboutToShow(int) { return false; }

    // The returned list would name the items needing a refresh, and there are none; ids not on
    // offer go into the second output.
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors) {
        for (const int id : ids) {
            if (id != 0 && !shownAction(id))
                idErrors << id;
        }
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const velmora::linuxdesktop::MenuItemPropertiesList &updated,
                                const velmora::linuxdesktop::MenuItemRemovedPropertiesList &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Needs both steps: the id must belong to an action, and that action must be in the state's
    // menu at this moment. A host holding an older layout can pass the first and fail the second.
    std::optional<TrayState::Action> shownAction(int id) const {
        const auto action = StatusNotifierItem::actionOf(id);
        if (action && m_state.menu().contains(*action))
            return action;
        return std::nullopt;
    }
    // The properties depend on the action alone, so an entry's properties do not change while it
    // is shown, and adding or removing entries is a layout change.
    static QVariantMap entryProperties(TrayState::Action action) {
        return {{QStringLiteral("label"), TrayState::label(action)},
                {QStringLiteral("enabled"), true},
                {QStringLiteral("visible"), true}};
    }
    // An empty list of names means all properties, and names the item lacks are skipped. Asked for
    // "label" and "icon-name", an entry answers with its label only.
    static QVariantMap pick(const QVariantMap &all, const QStringList &names) {
        if (names.isEmpty())
            return all;
        QVariantMap out;
        for (const QString &name : names) {
            if (all.contains(name))
                out.insert(name, all.value(name));
        }
        return out;
    }
    void unknownItem(int id) {
        // A direct call from within the process has no D-Bus message to reply to, and the context
        // may only be used while there is one.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    }
    void event(int id, const QString &eventId) {
        // Hosts also report things like hovering and opening; only a click leads to an action.
        if (eventId != QLatin1String("clicked"))
            return;
        const auto action = StatusNotifierItem::actionOf(id);
        if (!action)
            return;
        // After the answer: Quit ends the program, and the host is owed its reply first.
        QMetaObject::invokeMethod(
            this, [this, action = *action] { m_state.trigger(action); }, Qt::QueuedConnection);
    }

    TrayState &m_state;
    uint m_revision = 1;
};

// The starting icon, tooltip and entries are recorded as already announced, so the first change
// signal is measured against what a host would have read until then.
StatusNotifierItem::StatusNotifierItem(TrayState &state, QDBusConnection bus, QObject *parent)
    : TrayIcon(parent), m_state(state), m_bus(std::move(bus)), m_iconName(state.iconName()),
      m_toolTip(state.toolTip()), m_entries(state.menu()) {
    // Without a bus both object pointers stay null and the state is not connected, so
    // hostAvailable() stays false and the destructor has nothing to unregister.
    if (!m_bus.isConnected()) {
        qCInfo(lcLog) << "no session bus: no tray icon";
        return;
    }
    registerTrayTypes();
    m_item = new StatusNotifierObject(state);
    m_item->setParent(this);
    m_menu = new DBusMenuObject(state);
    m_menu->setParent(this);
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                          QDBusConnection::ExportAllProperties;
    // Both objects must be in place before the offer, as a host may start reading properties as
    // soon as the watcher tells it of the item. On failure the constructor ends here and no offer
    // is made.
    if (!m_bus.registerObject(QLatin1String(kItemPath), m_item, exported) ||
        !m_bus.registerObject(QLatin1String(kMenuPath), m_menu, exported)) {
        qCWarning(lcLog) << "the tray icon's objects could not be put on the session bus";
        return;
    }
    // Connected only once both objects exist, because stateChanged uses them without checking.
    connect(&state, &TrayState::changed, this, &StatusNotifierItem::stateChanged);

    // A watcher that appears takes the item anew; one that goes takes the host with it.
    auto *watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                // Raised first, so that replies still on their way carry an old number. If offer 0
                // is pending while the panel restarts, its loss makes the number 1 and its return
                // 2, and the late reply to 0 is ignored. An empty owner means that the name has
                // gone, and then nothing is offered.
                ++m_offer;
                setHost(false);
                if (!owner.isEmpty())
                    offerToWatcher();
            });
    // Either signal leads to a fresh question instead of setting the flag directly, since one host
    // leaving does not mean that none is left. The string-based connection needs askForHost to
    // stay declared as a slot.
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath), kWatcherInterface,
                      QLatin1String(signal), this, SLOT(askForHost()));
    // The service watcher reports only changes of owner, so a tray watcher that was already
    // running has to be offered the item here.
    offerToWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    // The child objects are deleted by QObject after this body, so they leave the bus while they
    // still exist.
    if (m_item) {
        m_bus.unregisterObject(QLatin1String(kItemPath));
        m_bus.unregisterObject(QLatin1String(kMenuPath));
    }
}

std::optional<TrayState::Action> StatusNotifierItem::actionOf(int id) {
    // The list is written out by hand: an action missing from it has no way back from its id, so
    // its entry would be treated as unknown and its clicks dropped.
    for (const auto action : {TrayState::Action::Connect, TrayState::Action::Disconnect,
                              TrayState::Action::ShowWindow, TrayState::Action::Quit}) {
        if (menuId(action) == id)
            return action;
    }
    return std::nullopt;
}

void StatusNotifierItem::offerToWatcher() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                                       kWatcherInterface, QStringLiteral("RegisterStatusNotifierItem"));
    // The unique name, of the form ":1.42", identifies this connection without claiming a
    // well-known name. It carries no object path, so the host looks at the protocol's standard
    // one, which is kItemPath.
    call << m_bus.baseService();
    const quint64 offer = m_offer;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, offer](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        // The watcher this reply came from has changed hands since, so neither its success nor its
        // error says anything about the present one.
        if (offer != m_offer)
            return;
        if (done->isError()) {
            // No panel with a tray (yet): the item waits for a watcher to appear.
            qCInfo(lcLog).noquote() << "no tray took the icon:" << done->error().message();
            setHost(false);
            return;
        }
        // Being accepted by the watcher does not yet mean being shown; that takes a registered
        // host, which is asked about next.
        askForHost();
    });
}

void StatusNotifierItem::askForHost() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kWatcherService), QLatin1String(kWatcherPath), kProperties, QStringLiteral("Get"));
    // Get takes the interface and the property name, in that order, and answers with the value
    // wrapped in a variant.
    call << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 offer = m_offer;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, offer](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (offer != m_offer)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *done;
        // An error, including a reply of another type, counts as no host.
        setHost(!reply.isError() && reply.value().variant().toBool());
    });
}

void StatusNotifierItem::setHost(bool available) {
    // Repeated answers are common, as each host signal asks again; only a real change is logged
    // and passed on.
    if (available == m_host)
        return;
    // Stored before the signal, so a receiver that calls hostAvailable() sees the new value.
    m_host = available;
    qCInfo(lcLog) << (available ? "the tray shows the icon" : "no tray shows the icon");
    emit hostAvailableChanged(available);
}

void StatusNotifierItem::stateChanged() {
    // The three parts are compared separately, so a new tooltip does not make the host reload the
    // icon. Each remembered value is updated before its signal is sent.
    if (const QString name = m_state.iconName(); name != m_iconName) {
        m_iconName = name;
        emit m_item->NewIcon();
    }
    if (const QString tip = m_state.toolTip(); tip != m_toolTip) {
        m_toolTip = tip;
        emit m_item->NewToolTip();
    }
    // The comparison covers order as well as content, and any difference raises the menu's
    // revision.
    if (const auto entries = m_state.menu(); entries != m_entries) {
        m_entries = entries;
        m_menu->menuChanged();
    }
}

} // namespace velmora::linuxdesktop

namespace velmora::platform {

// Uses the default session bus and no parent, so the returned pointer is the sole owner. The state
// is held by reference and must outlive the icon.
std::unique_ptr<TrayIcon> makeTrayIcon(TrayState &state) {
    return std::make_unique<linuxdesktop::StatusNotifierItem>(state);
}

} // namespace velmora::platform

#include "StatusNotifierItem.moc"
