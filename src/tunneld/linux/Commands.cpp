/*
 * Starts command-line tools with a fixed environment and collects exit code and output within a
 * time limit. run() is launch() followed at once by finish(); to run commands side by side, a
 * caller keeps the QProcess and passes it to finish() later. The limit counts from finish(), not
 * from launch().
 */
#include "Commands.h"

#include <QFile>

#include <algorithm>

namespace velmora::tunneld {

QProcessEnvironment minimalEnvironment() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return env;
}

int budget(const QDeadlineTimer &deadline, int capMs) {
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, capMs));
}

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
}

Command run(const QString &program, const QStringList &arguments, const QByteArray &input, int timeoutMs) {
    if (timeoutMs <= 0) {
        Command result;
        result.errors = "timed out";
        return result;
    }
    return finish(*launch(program, arguments, input), timeoutMs);
}

std::unique_ptr<QProcess> launch(const QString &program, const QStringList &arguments,
                                 const QByteArray &input) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(minimalEnvironment());
    process->start(program, arguments);
    if (!input.isEmpty())
        process->write(input); // kept until the process has started
    // Ends the tool's input once the pending bytes are written, so one reading standard input sees
    // its end.
    process->closeWriteChannel();
    return process;
}

Command finish(QProcess &process, int timeoutMs) {
    Command result;
    // Both waits share this deadline: of 1500 ms, a start taking 400 leaves 1100 for the end.
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    if (process.state() == QProcess::Starting && !process.waitForStarted(budget(deadline, timeoutMs))) {
        result.errors = process.error() == QProcess::FailedToStart ? process.errorString().toUtf8()
                                                                   : QByteArray("timed out");
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return result;
    }
    // waitForFinished() returns false for a process that has already ended; without the state
    // check that would count as a timeout.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(budget(deadline, timeoutMs))) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        result.errors = "timed out";
        return result;
    }
    // A crashed process has no meaningful exit code; -1 keeps ok() false.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError().trimmed();
    return result;
}

} // namespace velmora::tunneld
