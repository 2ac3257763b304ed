#pragma once

#include "platform/Connectivity.h"

namespace velmora::linuxdesktop {

// The interfaces under /sys/class/net that are up, classified by type.
class LinuxConnectivity : public Connectivity {
public:
    explicit LinuxConnectivity(QString sysClassNet = QStringLiteral("/sys/class/net"));
    QCoro::Task<std::optional<QList<ConnectionKind>>> activeConnections() override;

private:
    QString m_root;
};

} // namespace velmora::linuxdesktop
