/*
 * Starts a dbus-daemon for one test, opens named connections to the address it prints, and drops
 * those names before killing it.
 */
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>

namespace velmora::test {

// A session bus of the test alone; its connections are made by name.
class PrivateBus {
public:
    QProcess daemon;
    QString address;
    QStringList names;

    bool start() {
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!daemon.waitForStarted(5000))
            return false;
        // Output can arrive in pieces, so wait for a whole line before reading the address.
        while (!daemon.canReadLine())
            if (!daemon.waitForReadyRead(5000))
                return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    QDBusConnection connect(const QString &name) {
        // Qt hands back the open connection for a repeated name, so one entry is enough.
        if (!names.contains(name))
            names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    ~PrivateBus() {
        // Qt holds a named connection until it is disconnected by name.
        for (const QString &name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

} // namespace velmora::test
