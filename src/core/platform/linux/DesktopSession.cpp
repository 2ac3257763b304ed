#include "platform/linux/DesktopSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora::platform {

// $XDG_RUNTIME_DIR, which only the user can enter (Qt falls back to a private folder of its own).
QString instanceSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/velmora/instance");
}

namespace {
// The autostart entry of this very program.
class AutostartEntry : public StartAtLogin {
public:
    bool enabled() const override { return m_autostart.enabled(); }
    bool setEnabled(bool on) override {
        return m_autostart.setEnabled(on, QCoreApplication::applicationFilePath());
    }

private:
    linuxdesktop::Autostart m_autostart;
};
} // namespace

std::unique_ptr<StartAtLogin> makeStartAtLogin() {
    return std::make_unique<AutostartEntry>();
}

} // namespace velmora::platform

namespace velmora::linuxdesktop {

Autostart::Autostart(QString folder) : m_folder(std::move(folder)) {
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/autostart");
}

QString Autostart::entryPath() const {
    return m_folder + QLatin1Char('/') + QLatin1String(platform::kAppId) + QStringLiteral(".desktop");
}

bool Autostart::enabled() const {
    return QFile::exists(entryPath());
}

QByteArray Autostart::entryText(const QString &program) {
    // An Exec argument in double quotes escapes ", `, $ and \ with a backslash and a literal % as %%;
    // the value as a whole then escapes each backslash once more, as every string value does.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
        if (c == u'%')
            quoted += u'%';
    }
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Velmora VPN\n"
                      "Comment=Start Velmora VPN minimised at login\n"
                      "Icon=velmora\n";
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text += "Exec=\"" + quoted.toUtf8() + "\" --minimized\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool Autostart::setEnabled(bool on, const QString &program) {
    if (!on)
        return !QFile::exists(entryPath()) || QFile::remove(entryPath());
    if (!QDir().mkpath(m_folder))
        return false;
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryText(program));
    return file.commit();
}

} // namespace velmora::linuxdesktop
