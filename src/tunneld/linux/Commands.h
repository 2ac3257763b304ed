#pragma once

// Running the machine's tools (ip, nft, wg, resolvectl) with a bounded wait, as the Linux tunnel does for
// every step.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora::tunneld {

// Caps on single steps of a start; the start's deadline usually leaves less.
inline constexpr int kCommandMs = 10000;
// Steps of a tear-down.
inline constexpr int kKillWaitMs = 200; // reaping a process after SIGKILL
inline constexpr int kTearDownCommandMs = 1500;

struct Command {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    bool ok() const { return exitCode == 0; }
};

// The child processes' whole environment: nothing of ours leaks into them, and nothing a caller of
// ours set changes what they do.
QProcessEnvironment minimalEnvironment();
// What is left of `deadline`, at most capMs; 0 once it has passed.
int budget(const QDeadlineTimer &deadline, int capMs);
// The first 64 bytes of a small file (/proc, /sys), trimmed; empty when it cannot be read.
QByteArray readSmallFile(const QString &path);

// Waits at most timeoutMs for the command (and a moment more to reap it when it had to be killed).
Command run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
            int timeoutMs = 10000);
// The same in two halves, so that commands can run side by side or while something else happens:
// launch() starts the command with its input, finish() waits at most timeoutMs for its end.
std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                 const QByteArray &input = {});
Command finish(QProcess &process, int timeoutMs);

} // namespace velmora::tunneld
