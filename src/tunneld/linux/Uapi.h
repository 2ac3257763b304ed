#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::tunneld::uapi {

// wireguard-go's control socket; the directory is fixed by wireguard-go and shared by every
// network namespace of the machine.
QString socketPath(const QString &interfaceName);

// True when something listens on the socket (connect() succeeds).
bool accepts(const QString &path);

// Sends one request ("set=1\n...\n\n" or "get=1\n\n") and returns the answer up to its blank line.
// Absent on a socket error or when no complete answer arrives within timeoutMs.
std::optional<QByteArray> exchange(const QString &path, const QByteArray &request, int timeoutMs);

// The errno=N value that ends every answer; absent when the answer has none.
std::optional<int> answerErrno(const QByteArray &answer);

// The largest last_handshake_time_sec among the answer's peers (0 when none).
qint64 lastHandshake(const QByteArray &getAnswer);

} // namespace velmora::tunneld::uapi
