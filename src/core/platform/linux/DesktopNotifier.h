#pragma once

#include "platform/TunnelNotices.h"

#include <QDBusConnection>
#include <QObject>

namespace velmora::linuxdesktop {

// Notices through the desktop's notification service (org.freedesktop.Notifications on the
// session bus). Each notice replaces the one before it, so that the desktop keeps only the
// tunnel's latest news. Calls are not waited for; without a service (no session bus, nobody owning
// the name) a notice is dropped and logged.
class DesktopNotifier : public QObject, public Notifier {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    void notify(const QString &title, const QString &body) override;

private:
    QDBusConnection m_bus;
    // The id the service gave the last notice (0: none yet, or its answer has not come).
    uint m_lastId = 0;
};

} // namespace velmora::linuxdesktop
