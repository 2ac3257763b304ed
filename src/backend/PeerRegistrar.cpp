/*
 * Adds and removes WireGuard peers by running the wg tool as a child process and waiting for its
 * exit. addPeer and removePeer check their input, have command or removeCommand build the argument
 * vector, and hand it to runWg, which turns the process result into true or an error text. The
 * calling thread is blocked meanwhile, and nothing is remembered between calls except the two
 * names given at construction.
 */
#include "PeerRegistrar.h"

#include "TunnelValues.h"

#include <QProcess>
#include <QRegularExpression>

namespace velmora::backend {

WgPeerRegistrar::WgPeerRegistrar(QString netns, QString interface)
    : m_netns(std::move(netns)), m_interface(std::move(interface)) {}

bool WgPeerRegistrar::isValidName(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,14}$"));
    return pattern.match(name).hasMatch();
}

QStringList WgPeerRegistrar::command(const QString &publicKey, const QString &address) const {
    QStringList argv;
    // With namespace "lab" and interface "wg0" the vector is ip netns exec lab wg set wg0 peer,
    // and so on; without a namespace it starts at wg.
    if (!m_netns.isEmpty())
        argv << QStringLiteral("ip") << QStringLiteral("netns") << QStringLiteral("exec") << m_netns;
    argv << QStringLiteral("wg") << QStringLiteral("set") << m_interface << QStringLiteral("peer")
         << publicKey << QStringLiteral("allowed-ips")
         << address + QLatin1String(velmora::shared::kAddressPrefix);
    return argv;
}

QStringList WgPeerRegistrar::removeCommand(const QString &publicKey) const {
    QStringList argv;
    if (!m_netns.isEmpty())
        argv << QStringLiteral("ip") << QStringLiteral("netns") << QStringLiteral("exec") << m_netns;
    argv << QStringLiteral("wg") << QStringLiteral("set") << m_interface << QStringLiteral("peer")
         << publicKey << QStringLiteral("remove");
    return argv;
}

bool WgPeerRegistrar::addPeer(const QString &publicKey, const QString &address, QString *error) {
    // The caller checked both; a value that slipped through must not become an option of wg.
    if (!velmora::shared::isWireGuardKey(publicKey) || !velmora::shared::parseIpv4(address)) {
        *error = QStringLiteral("refused a key or address that is not valid");
        return false;
    }
    return runWg(command(publicKey, address), error);
}

bool WgPeerRegistrar::removePeer(const QString &publicKey, QString *error) {
    if (!velmora::shared::isWireGuardKey(publicKey)) {
        *error = QStringLiteral("refused a key that is not valid");
        return false;
    }
    return runWg(removeCommand(publicKey), error);
}

bool WgPeerRegistrar::runWg(QStringList argv, QString *error) {
    // The first element is the program, so argv must not be empty; both builders put at least wg
    // there.
    const QString program = argv.takeFirst();
    QProcess process;
    // Error output is merged in, so the readAll below also picks up what wg prints to stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, argv);
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1").arg(program);
        return false;
    }
    if (!process.waitForFinished(10000)) {
        // The short second wait reaps the killed child. At worst a call blocks for 5 + 10 + 1 = 16
        // seconds.
        process.kill();
        process.waitForFinished(1000);
        *error = QStringLiteral("wg set did not finish");
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // wg's own words name the interface or the failure, never a private key (it gets none).
        *error = QStringLiteral("wg set failed (%1): %2")
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAll()).simplified().left(200));
        return false;
    }
    return true;
}

} // namespace velmora::backend
