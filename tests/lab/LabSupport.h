#pragma once

// What the lab tests and the connect benchmarks share: running a command (also inside a namespace),
// bringing the lab up and reading its keys, the client namespace's name, signalling its
// wireguard-go, a work folder that outlives no run, waiting and medians.
#include "ChildSignal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <vector>

namespace velmora::lab {

inline const QString kClientNamespace = QStringLiteral("velmora-cli");

// Exit code (-1 on a crash or after 30 s); standard output and error go to `out` when given, `input`
// to its standard input.
inline int runCommand(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                      QString *out = nullptr, const QByteArray &input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Run {
    int code = -1; // -1: crashed or timed out
    QString out;   // standard output and error
};
inline Run run(const QString &program, const QStringList &args,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
               const QByteArray &input = {}) {
    Run r;
    r.code = runCommand(program, args, env, &r.out, input);
    return r;
}
// `command` run inside the network namespace `ns`.
inline Run inNamespace(const QString &ns, const QStringList &command, const QByteArray &input = {}) {
    return run(QStringLiteral("ip"), QStringList{"netns", "exec", ns} + command,
               QProcessEnvironment::systemEnvironment(), input);
}

inline QString ipProgram() {
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

struct LabKeys {
    QString serverPublic;  // the exit server's public key
    QString clientPrivate; // the private key the exit server accepts
};

// The keys named in the output of `netns.sh up`.
inline LabKeys readLabKeys(const QString &upOutput) {
    LabKeys keys;
    for (const QString &line : upOutput.split('\n')) {
        if (line.startsWith(QLatin1String("LAB_SERVER_PUBLIC_KEY=")))
            keys.serverPublic = line.section('=', 1);
        if (line.startsWith(QLatin1String("LAB_CLIENT_PRIVATE_KEY_FILE="))) {
            QFile key(line.section('=', 1));
            if (key.open(QIODevice::ReadOnly))
                keys.clientPrivate = QString::fromLatin1(key.readAll().trimmed());
        }
    }
    return keys;
}

// `netns.sh up` (the script given) with `env`: its exit code and output, and the keys it names.
struct LabUp {
    Run run;
    LabKeys keys;
};
inline LabUp bringUp(const QString &script, const QProcessEnvironment &env) {
    LabUp up;
    up.run = run(QStringLiteral("bash"), {script, QStringLiteral("up")}, env);
    up.keys = readLabKeys(up.run.out);
    return up;
}

// A catalogue of one server: the lab's exit.
inline QString labCatalogue(const QString &serverPublicKey) {
    return QStringLiteral(
               R"([{"country_name":"Lab","country_code":"xx","cities":[{"city_name":"Exit","servers":[{"ip":"172.31.254.1","publickey":"%1"}]}]}])")
        .arg(serverPublicKey);
}

// Sends `signal` to the wireguard-go running in the network namespace `ns` (the exit runs its own in
// another namespace); false when none runs there.
inline bool signalWireguardGo(const QString &ns, int signal) {
    for (const QString &pid :
         run(QStringLiteral("ip"), {"netns", "pids", ns}).out.split('\n', Qt::SkipEmptyParts)) {
        QFile comm(QStringLiteral("/proc/") + pid.trimmed() + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "wireguard-go")
            return test::signalPid(pid.trimmed().toLongLong(), signal);
    }
    return false;
}

// A lab run's own folder, /run/velmora-lab-tests/NAME: the lab's keys, the service's socket and state.
// It is named, not random, so that what a run killed half-way left behind is cleared by the next run
// of the same test before it starts; it goes when the run ends. Under /run (root's, never a private
// /tmp) so that a service run under its unit's restrictions still reaches it.
class WorkDir {
public:
    explicit WorkDir(const QString &name) : m_path(QStringLiteral("/run/velmora-lab-tests/") + name) {
        QDir(m_path).removeRecursively();
        m_valid = QDir().mkpath(m_path);
    }
    ~WorkDir() { QDir(m_path).removeRecursively(); }
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
    bool m_valid = false;
};

// Polls `done` while events run; false after `ms`.
inline bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(2);
    }
    return true;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace velmora::lab
