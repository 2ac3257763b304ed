/*
 * Sends each notice as an asynchronous D-Bus call and keeps the id from the answer in m_lastId.
 * The next call passes that id back, which makes the service replace the older notice. A missing
 * bus or an error reply ends in a log line, and the caller hears nothing of it.
 */
#include "platform/linux/DesktopNotifier.h"

#include "log/Log.h"
#include "platform/Platform.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace velmora::linuxdesktop {

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)) {}

void DesktopNotifier::notify(const QString &title, const QString &body) {
    if (!m_bus.isConnected()) {
        qCInfo(lcLog).noquote() << "no session bus for the notice:" << title;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QLatin1String(platform::kAppId)},
        {QStringLiteral("category"), QStringLiteral("network")},
    };
    // The order and types are those of Notify: name, id to replace (0 for a new notice), icon,
    // title, body, actions, hints, timeout. The casts matter, as D-Bus matches the signature; -1
    // leaves the timeout to the desktop.
    call << QStringLiteral("Velmora VPN") << m_lastId << QStringLiteral("velmora") << title << body
         << QStringList() << hints << qint32(-1);
    // The watcher is a child of the notifier, so an answer cannot arrive after the notifier is
    // gone; otherwise it deletes itself once finished.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            qCInfo(lcLog).noquote() << "the desktop took no notice:" << title << reply.error().message();
            return;
        }
        m_lastId = reply.value();
    });
}

} // namespace velmora::linuxdesktop

namespace velmora::platform {

std::unique_ptr<Notifier> makeNotifier() {
    return std::make_unique<linuxdesktop::DesktopNotifier>();
}

} // namespace velmora::platform
