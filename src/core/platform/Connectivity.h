#pragma once

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace velmora {

// The kinds of network connection the platform reports as active.
enum class ConnectionKind { None, Wifi, Ethernet, Mobile, Bluetooth, Vpn, Other };

QString connectionKindText(ConnectionKind kind);

class Connectivity {
public:
    virtual ~Connectivity() = default;
    // The active connection kinds ("none" alone when nothing is up); absent when the query failed.
    virtual QCoro::Task<std::optional<QList<ConnectionKind>>> activeConnections() = 0;
};

} // namespace velmora
