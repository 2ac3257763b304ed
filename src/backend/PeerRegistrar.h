#pragma once

#include <QString>
#include <QStringList>

namespace velmora::backend {

// Puts a client's peer on the exit server. Called only with a checked WireGuard key and an address
// from the pool.
class PeerRegistrar {
public:
    virtual ~PeerRegistrar() = default;
    // False when the peer could not be set; `error` then says why in words that quote no key.
    virtual bool addPeer(const QString &publicKey, const QString &address, QString *error) = 0;
    // Takes a peer off the exit (a key over its account's cap). False, with `error`, when it could
    // not be removed.
    virtual bool removePeer(const QString &publicKey, QString *error) = 0;
};

// `wg set <interface> peer <key> allowed-ips <address>/32`, run inside the exit's network namespace
// through `ip netns exec` (or directly when no namespace is given). A fixed argument vector, no shell.
class WgPeerRegistrar final : public PeerRegistrar {
public:
    WgPeerRegistrar(QString netns, QString interface);

    // Namespace and interface names as the kernel takes them: 1-15 of [A-Za-z0-9_.-], not starting
    // with "-" or ".", so never an option or a path.
    static bool isValidName(const QString &name);

    // The program and its arguments for one peer.
    QStringList command(const QString &publicKey, const QString &address) const;
    // `wg set <interface> peer <key> remove`, the same way.
    QStringList removeCommand(const QString &publicKey) const;

    bool addPeer(const QString &publicKey, const QString &address, QString *error) override;
    bool removePeer(const QString &publicKey, QString *error) override;

private:
    bool runWg(QStringList argv, QString *error);

    QString m_netns;
    QString m_interface;
};

} // namespace velmora::backend
