// velmora-tunneld: the privileged service that brings the client's WireGuard tunnel up and down.
#include "LinuxTunnel.h"
#include "SocketDirectory.h"
#include "TunnelDaemon.h"
#include "TunnelProtocol.h"
#include "Uapi.h"
#include "WishRecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The handler writes to end 1 and the event loop reads end 0. Both are -1 until main creates the
// pair, which it does before installing the handler.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls such as write are allowed here, and Qt's are not. One byte wakes
// the event loop, which then quits in ordinary context.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// Returns the exit status, so a caller can report and leave in one statement.
int fail(const QString &message) {
    fprintf(stderr, "velmora-tunneld: %s\n", qPrintable(message));
    return 1;
}

// Lifts the block without a client. A running service is asked to stop, as a client would ask it;
// without one, the wish is cleared and whatever an earlier run left (the block, the routing rules, our
// resolver file) is undone.
int liftBlock(const velmora::tunneld::DaemonOptions &daemonOptions,
              const velmora::tunneld::LinuxTunnelOptions &tunnelOptions) {
    using namespace velmora;
    // Being able to connect is the test for a running service; no connection within 500 ms is
    // taken to mean that none runs.
    QLocalSocket socket;
    socket.connectToServer(daemonOptions.socketPath);
    if (socket.waitForConnected(500)) {
        // A request is one JSON object on one line, so it is written compact and closed by the
        // newline.
        socket.write(QJsonDocument(QJsonObject{{shared::field::id, 1}, {shared::field::op, shared::op::stop}})
                         .toJson(QJsonDocument::Compact) +
                     '\n');
        // Stage events may come first; the answer carries our id.
        const QDeadlineTimer deadline(30000);
        // Lines already buffered are handled before waiting, because waitForReadyRead reports only
        // new data. An answer that arrives together with the service's disconnect is therefore
        // still read.
        while (!deadline.hasExpired()) {
            while (socket.canReadLine()) {
                const QJsonObject message = QJsonDocument::fromJson(socket.readLine(65536)).object();
                // A message without a numeric id, or a line that is not JSON, yields -1 and is
                // passed over like any stage event.
                if (message.value(shared::field::id).toInteger(-1) != 1)
                    continue;
                if (!message.value(shared::field::ok).toBool())
                    return fail(QStringLiteral("the service refused the stop: %1")
                                    .arg(message.value(shared::field::error).toString()));
                fprintf(stderr, "velmora-tunneld: the service stopped the tunnel and lifted its block\n");
                return 0;
            }
            // The floor of 1 keeps the timeout positive, since -1 would wait without limit.
            if (socket.state() != QLocalSocket::ConnectedState ||
                !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                break;
        }
        return fail(QStringLiteral("the service did not answer the stop"));
    }
    // The wish goes before the block: if its file cannot be removed, the function leaves with the
    // block untouched, and the record and the block still agree.
    if (!velmora::tunneld::WishRecord(daemonOptions.wishFile).clear())
        return fail(QStringLiteral("cannot remove %1").arg(daemonOptions.wishFile));
    // A dead service's socket, which nobody serves.
    if (struct stat st{};
        ::lstat(QFile::encodeName(daemonOptions.socketPath).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
        QFile::remove(daemonOptions.socketPath);
    // A normal start passes the recorded wish here; false says that no tunnel is wanted, so the
    // block has no reason to stay.
    velmora::tunneld::LinuxTunnel::cleanUpLeftovers(tunnelOptions, false);
    fprintf(stderr, "velmora-tunneld: no service runs; the wish is cleared and the block lifted\n");
    return 0;
}

} // namespace

// The options, the directories and the probe for another instance are all checked before the
// clean-up, so a start refused by one of them leaves an earlier run's block and routing alone.
// After that the process serves until a signal, and takes the tunnel down on the tunnel's own
// thread.
int main(int argc, char **argv) {
    using namespace velmora::tunneld;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-tunneld"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora VPN tunnel service"));
    parser.addHelpOption();
    const QCommandLineOption socketOption("socket", "Local socket path.", "path",
                                          QLatin1String(velmora::shared::kSocketPath));
    const QCommandLineOption groupOption("group", "Group whose members may use the service besides root.",
                                         "name");
    const QCommandLineOption stateOption(
        "state-file", "Where the running tunnel is recorded (default: beside the socket).", "path");
    const QCommandLineOption resolverBackupOption(
        "resolver-backup",
        "Where the resolver file's original is kept while the tunnel is up (default: beside the state file).",
        "path");
    const QCommandLineOption noDnsOption("no-dns", "Leave DNS alone even when systemd-resolved runs.");
    const QCommandLineOption userspaceOption("userspace",
                                             "Use wireguard-go even when the kernel module is there.");
    const QCommandLineOption wireguardGoOption("wireguard-go", "wireguard-go executable.", "path",
                                               QStringLiteral("/usr/bin/wireguard-go"));
    const QCommandLineOption keepaliveOption("keepalive", "Persistent keepalive in seconds (0: off).",
                                             "seconds", QStringLiteral("25"));
    const QCommandLineOption staleOption(
        "stale-handshake", "Seconds without a handshake after which a connected tunnel reports reconnect.",
        "seconds", QStringLiteral("180"));
    const QCommandLineOption liftOption(
        "lift-block",
        "Lift the block without a client: ask the running service to stop the tunnel, or, when none runs, "
        "undo what the last one left. Then exit.");
    parser.addOptions({socketOption, groupOption, stateOption, resolverBackupOption, noDnsOption,
                       userspaceOption, wireguardGoOption, keepaliveOption, staleOption, liftOption});
    // Ends the process itself for --help and for unknown options, so the help text can be had
    // without being root.
    parser.process(app);

    if (::geteuid() != 0)
        return fail(QStringLiteral("must run as root"));

    DaemonOptions daemonOptions;
    // Made absolute because the state file and the wish file are placed beside it.
    daemonOptions.socketPath = QFileInfo(parser.value(socketOption)).absoluteFilePath();
    if (parser.isSet(groupOption)) {
        const QByteArray name = parser.value(groupOption).toLocal8Bit();
        // The entry lies in storage that a later group lookup may overwrite, so the id is copied
        // out at once.
        const group *entry = ::getgrnam(name.constData());
        if (!entry)
            return fail(QStringLiteral("unknown group %1").arg(parser.value(groupOption)));
        daemonOptions.group = entry->gr_gid;
    }

    LinuxTunnelOptions tunnelOptions;
    tunnelOptions.interfaceName = daemonOptions.tunnelName;
    // Has to run before the --no-dns branch: that branch clears the resolvectl path found here,
    // and in the other order the path would be filled in again.
    findSystemTools(tunnelOptions);
    tunnelOptions.wireguardGoPath = parser.value(wireguardGoOption);
    // With --no-dns both ways of setting DNS are off, because resolvConfPath also stays at its
    // empty default.
    if (parser.isSet(noDnsOption))
        tunnelOptions.resolvectlPath.clear();
    else
        tunnelOptions.resolvConfPath = QStringLiteral("/etc/resolv.conf");
    if (tunnelOptions.nftPath.isEmpty())
        return fail(QStringLiteral("nftables' nft not found: the tunnel could not block traffic outside it"));
    tunnelOptions.tryKernel = !parser.isSet(userspaceOption);
    bool keepaliveOk = false;
    // Text that is not a number gives 0, which is also the valid value for off, so only the flag
    // tells the two apart.
    tunnelOptions.keepaliveSeconds = parser.value(keepaliveOption).toInt(&keepaliveOk);
    if (!keepaliveOk || tunnelOptions.keepaliveSeconds < 0 || tunnelOptions.keepaliveSeconds > 65535)
        return fail(QStringLiteral("bad --keepalive"));
    bool staleOk = false;
    tunnelOptions.staleHandshakeSeconds = parser.value(staleOption).toInt(&staleOk);
    // The range runs from one second to one day (86400 seconds).
    if (!staleOk || tunnelOptions.staleHandshakeSeconds < 1 || tunnelOptions.staleHandshakeSeconds > 86400)
        return fail(QStringLiteral("bad --stale-handshake"));
    const QString socketDir = QFileInfo(daemonOptions.socketPath).absolutePath();
    // With the socket at /run/a/b.sock and no --state-file, this gives /run/a/tunneld.state.
    tunnelOptions.stateFile = parser.isSet(stateOption)
                                  ? QFileInfo(parser.value(stateOption)).absoluteFilePath()
                                  : socketDir + QStringLiteral("/tunneld.state");
    if (tunnelOptions.ipPath.isEmpty())
        return fail(QStringLiteral("iproute2's ip not found"));
    // Beside the socket, in the runtime directory: it outlives a crash and a restart, not a reboot.
    daemonOptions.wishFile = socketDir + QStringLiteral("/tunneld.wanted");

    // Whoever can write to these directories could swap the socket or the state file under root. The
    // lift makes none: a directory that is not there holds nothing to undo.
    const bool lift = parser.isSet(liftOption);
    // Gives an empty text when the directory can be used, otherwise the reason it cannot.
    const auto unfit = [lift](const QString &directory) {
        return lift && !QFileInfo::exists(directory) ? QString() : ensureSocketDirectory(directory);
    };
    if (parser.isSet(resolverBackupOption)) {
        tunnelOptions.resolvConfBackup = QFileInfo(parser.value(resolverBackupOption)).absoluteFilePath();
        if (const QString problem = unfit(QFileInfo(tunnelOptions.resolvConfBackup).absolutePath());
            !problem.isEmpty())
            return fail(QStringLiteral("refusing the resolver backup's directory: %1").arg(problem));
    }
    if (const QString problem = unfit(socketDir); !problem.isEmpty())
        return fail(QStringLiteral("refusing the socket's directory: %1").arg(problem));
    // When the state file is beside the socket, its directory has already been checked above.
    if (const QString stateDir = QFileInfo(tunnelOptions.stateFile).absolutePath(); stateDir != socketDir) {
        if (const QString problem = unfit(stateDir); !problem.isEmpty())
            return fail(QStringLiteral("refusing the state file's directory: %1").arg(problem));
    }
    // Branches off before the probe below, which would refuse to go on when a service runs; that
    // is the very case in which liftBlock asks the service to stop.
    if (lift)
        return liftBlock(daemonOptions, tunnelOptions);
    {
        // Must come before the clean-up, which would otherwise undo the routing of a tunnel that
        // another instance is running. The inner scope closes the probe's connection at once.
        QLocalSocket probe;
        probe.connectToServer(daemonOptions.socketPath);
        if (probe.waitForConnected(500))
            return fail(QStringLiteral("another instance serves %1").arg(daemonOptions.socketPath));
    }
    // uapi::socketPath points into this directory.
    QDir().mkpath(QStringLiteral("/var/run/wireguard"));

    // A tunnel still wanted after a crash keeps its block through the clean-up; the daemon has the
    // tunnel hold it before it serves anyone.
    LinuxTunnel::cleanUpLeftovers(tunnelOptions, WishRecord(daemonOptions.wishFile).wanted());

    // Comes before the handlers are installed, so that a signal finds an open descriptor.
    // SOCK_CLOEXEC keeps both ends out of the programs the service executes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    // Lets an interrupted read or write carry on instead of failing with EINTR. poll is not
    // restarted by it, so waitFor in Uapi.cpp repeats its own call.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    QThread tunnelThread;
    tunnelThread.setObjectName(QStringLiteral("tunnel"));
    // Created without a parent, because moveToThread does not move an object that has one; it is
    // therefore deleted by hand at the end.
    auto *tunnel = new LinuxTunnel(tunnelOptions);
    tunnel->moveToThread(&tunnelThread);
    tunnelThread.start();

    int status = 0;
    bool wanted = false;
    {
        // The inner scope destroys the daemon before the tunnel is shut down, while the tunnel it
        // points to still exists.
        TunnelDaemon daemon(daemonOptions, tunnel);
        QString error;
        if (!daemon.listen(&error)) {
            status = fail(QStringLiteral("cannot listen on %1: %2").arg(daemonOptions.socketPath, error));
        } else {
            // A signal that came before this point is not lost: its byte waits in the socket and
            // activates the notifier once the event loop runs.
            QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
                char byte;
                [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
                app.quit();
            });
            fprintf(stderr, "velmora-tunneld: listening on %s\n", qPrintable(daemonOptions.socketPath));
            status = app.exec();
        }
        // Copied out while the daemon still exists. A failed listen gets here too, so both paths
        // go through the same shutdown.
        wanted = daemon.wanted();
    }
    // Take the tunnel down before leaving, on the thread that owns it; while it is still wanted the
    // block stays for the next run (only a caller's stop lifts it).
    QMetaObject::invokeMethod(
        tunnel, [tunnel, wanted] { tunnel->shutDown(wanted); }, Qt::BlockingQueuedConnection);
    if (wanted)
        fprintf(stderr, "velmora-tunneld: the tunnel is still wanted: traffic outside it stays blocked until "
                        "a stop (velmora-tunneld --lift-block lifts it)\n");
    // The blocking call above has returned, so shutDown is complete and ending the thread's event
    // loop cannot cut it short.
    tunnelThread.quit();
    tunnelThread.wait();
    // Only after wait() is it certain that the tunnel's thread no longer runs any of the object's
    // code, so this thread may delete it.
    delete tunnel;
    return status;
}
