#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QString>

// What the client needs of a Linux desktop session beyond platform/Platform.h.
namespace velmora::linuxdesktop {

// Starting the client at login: one XDG autostart entry that runs the given program minimised.
class Autostart {
public:
    // folder: the autostart folder ($XDG_CONFIG_HOME/autostart when empty).
    explicit Autostart(QString folder = {});

    QString entryPath() const;
    bool enabled() const;
    // Writes (atomically) or removes the entry; false when the file system refused.
    bool setEnabled(bool on, const QString &program);

    // The entry's text for a program path (quoted as desktop entries require).
    static QByteArray entryText(const QString &program);

private:
    QString m_folder;
};

} // namespace velmora::linuxdesktop
