#include "Probe.h"

#include <QCoroSignal>

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <span>
#include <utility>

namespace velmora {

QString probe_error::exitCode(int code) {
    return QStringLiteral("ping exited with code %1").arg(code);
}

ProbeResult parsePingOutput(QStringView text, const QRegularExpression &statistics,
                            std::span<const PingFailureLine> failures, int exitCode) {
    ProbeSummary summary;
    bool haveStatistics = false;
    for (QStringView line : text.split(u'\n')) {
        line = line.trimmed(); // also drops the "\r" of Windows line ends
        if (line.isEmpty())
            continue;
        if (!haveStatistics) {
            const QRegularExpressionMatch match = statistics.match(line);
            if (match.hasMatch()) {
                summary.sent = match.capturedView(1).toInt();
                summary.received = match.capturedView(2).toInt();
                haveStatistics = true;
                continue;
            }
        }
        for (const PingFailureLine &failure : failures) {
            if (failure.pattern.match(line).hasMatch()) {
                summary.errors.append(QString::fromLatin1(failure.error));
                break;
            }
        }
    }
    if (!haveStatistics)
        return {};
    if (exitCode != 0)
        summary.errors.append(probe_error::exitCode(exitCode));
    return {std::move(summary)};
}

namespace {

// Fires ended() exactly once: when the process finished or could not be started. QProcess has no one
// signal for both (a failed start never emits finished), and awaiting a signal that may fire again
// before the coroutine resumes is not safe.
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess *process) {
        connect(process, &QProcess::finished, this, &ProcessEnd::end);
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end();
        });
    }
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    void ended();

private:
    void end() {
        if (m_ended)
            return;
        m_ended = true;
        Q_EMIT ended();
    }
    bool m_ended = false;
};

QCoro::Task<ProbeResult> runPing(PingCommand command, PingLimits limits) {
    if (command.program.isEmpty() || !command.parse)
        co_return ProbeResult{};

    QByteArray output;
    bool overflow = false;

    QProcess process;
    // Should this coroutine be dropped while ping runs, do not leave it behind.
    const auto reap = qScopeGuard([&process] {
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
    });
    ProcessEnd end(&process);

    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // Name resolution failures go to standard error; read them with the rest.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!command.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : std::as_const(command.environment))
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
    }
    const auto drain = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        if (overflow)
            return;
        if (output.size() + chunk.size() > limits.maxOutputBytes) {
            overflow = true;
            output.clear();
            process.kill();
            return;
        }
        output += chunk;
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, drain);

    process.start(QIODevice::ReadOnly);
    bool inTime = true;
    if (!end.hasEnded()) {
        const auto signalled = co_await qCoro(&end, &ProcessEnd::ended, limits.deadline);
        inTime = signalled.has_value();
    }
    if (!inTime) {
        process.kill();
        // ended() has not fired yet, so it is still the one to wait for.
        co_await qCoro(&end, &ProcessEnd::ended, std::chrono::milliseconds{1000});
        co_return ProbeResult{};
    }
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit)
        co_return ProbeResult{};
    drain();
    if (overflow)
        co_return ProbeResult{};

    co_return command.parse(output, process.exitCode());
}

} // namespace

SystemPinger::SystemPinger(PingCommand command, PingLimits limits)
    : m_command(std::move(command)), m_limits(limits) {}

QCoro::Task<ProbeResult> SystemPinger::probe() {
    // The run gets copies: this pinger may be gone before ping ends.
    return runPing(m_command, m_limits);
}

} // namespace velmora

#include "Probe.moc"
