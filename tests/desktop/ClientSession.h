#pragma once

// A desktop session of its own for client processes: home (with its Documents folder, the store's
// place), runtime and config folders in a temporary folder, and the environment that points a
// client there: offscreen, its diagnostic lines prefixed with their channel, on the given session
// bus or on none.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace velmora::test {

class ClientSession {
public:
    ClientSession() {
        for (const char *sub : {"/home/Documents", "/runtime", "/config"})
            m_made = QDir().mkpath(path() + QLatin1String(sub)) && m_made;
        // The runtime folder is the user's alone, as a desktop session makes it.
        m_made = QFile::setPermissions(path() + QStringLiteral("/runtime"),
                                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                 m_made;
    }

    // The folders were made.
    bool isValid() const { return m_dir.isValid() && m_made; }
    QString path() const { return m_dir.path(); }
    QString home() const { return path() + QStringLiteral("/home"); }

    // A client's environment in this session; without `busAddress`, with no session bus at all.
    QProcessEnvironment environment(const QString &busAddress = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
        if (busAddress.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        return env;
    }

private:
    QTemporaryDir m_dir;
    bool m_made = true;
};

} // namespace velmora::test
