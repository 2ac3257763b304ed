#include "Probe.h"

#include <QCoroSignal>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>

#include <span>
#include <utility>

namespace velmora {

QString probe_error::exitCode(int code) {
    return QStringLiteral("ping exited with code %1").arg(code);
}

namespace {

struct FailureLine {
    QRegularExpression pattern;
    const char *error;
};

// One error per failure line, whatever else the line says; the statistics line sets the counts.
ProbeResult parsePing(const QString &text, const QRegularExpression &statistics,
                      std::span<const FailureLine> failures, int exitCode) {
    ProbeSummary summary;
    bool haveStatistics = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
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
        for (const FailureLine &failure : failures) {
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

QRegularExpression pattern(const char *text, bool ignoreCase = false) {
    return QRegularExpression(QString::fromLatin1(text), ignoreCase
                                                             ? QRegularExpression::CaseInsensitiveOption
                                                             : QRegularExpression::NoPatternOption);
}

} // namespace

ProbeResult parseLinuxPing(const QByteArray &output, int exitCode) {
    // iputils with LC_ALL=C prints nothing for a plain timeout: the exit code is all there is.
    static const QRegularExpression statistics =
        pattern(R"(^(\d{1,9}) packets transmitted, (\d{1,9}) (?:packets )?received\b)");
    static const FailureLine failures[] = {
        {pattern(R"(\bTime to live exceeded\b)"), probe_error::ttlExpired},
        // Net, Host, Protocol, Port...: the echo did not get through in any of them.
        {pattern(R"(\bDestination \w+ Unreachable\b)"), probe_error::unreachable},
        {pattern(R"(Name or service not known|Temporary failure in name resolution|)"
                 R"(No address associated with hostname|\bunknown host\b)"),
         probe_error::hostNotFound},
    };
    // LC_ALL=C output is ASCII; Latin-1 keeps any stray byte as one character.
    return parsePing(QString::fromLatin1(output), statistics, failures, exitCode);
}

ProbeResult parseWindowsPing(const QByteArray &output, int exitCode) {
    // Code page 437 agrees with ASCII below 0x80, and everything read here is ASCII: the phrases of
    // an English ping.exe and the decimal counts. Bytes above 0x7f could only come from a host name,
    // which never occurs for a numeric target; decoding them as Latin-1 keeps each as one character
    // that matches nothing, so no table for the upper half is needed.
    static const QRegularExpression statistics =
        pattern(R"(^Packets: Sent = (\d{1,9}), Received = (\d{1,9}), Lost = )");
    static const FailureLine failures[] = {
        {pattern(R"(\bRequest timed out\b)", true), probe_error::timedOut},
        {pattern(R"(\bTTL expired in transit\b)", true), probe_error::ttlExpired},
        {pattern(R"(\bcould not find host\b)", true), probe_error::hostNotFound},
        {pattern(R"(\bGeneral failure\b)", true), probe_error::generalFailure},
        // "Reply from x: Destination host unreachable." counts as received; only this line tells.
        {pattern(R"(\bDestination \w+ unreachable\b)", true), probe_error::unreachable},
    };
    return parsePing(QString::fromLatin1(output), statistics, failures, exitCode);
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

QCoro::Task<ProbeResult> runPing(QString program, QStringList arguments, PingLimits limits) {
    if (program.isEmpty())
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

    process.setProgram(program);
    process.setArguments(arguments);
    // Name resolution failures go to standard error; read them with the rest.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#ifndef Q_OS_WIN
    // The parser reads English text.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
#endif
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

#ifdef Q_OS_WIN
    co_return parseWindowsPing(output, process.exitCode());
#else
    co_return parseLinuxPing(output, process.exitCode());
#endif
}

} // namespace

SystemPinger::SystemPinger() : SystemPinger(program(), arguments()) {}

SystemPinger::SystemPinger(QString program, QStringList arguments, PingLimits limits)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_limits(limits) {}

QString SystemPinger::program() {
#ifdef Q_OS_WIN
    const QString systemRoot = qEnvironmentVariable("SystemRoot");
    if (systemRoot.isEmpty())
        return {};
    const QString path = systemRoot + QStringLiteral("\\System32\\ping.exe");
    return QFileInfo(path).isFile() ? path : QString();
#else
    for (const char *path : {"/usr/bin/ping", "/bin/ping"}) {
        const QFileInfo info(QString::fromLatin1(path));
        if (info.isFile() && info.isExecutable())
            return info.filePath();
    }
    return {};
#endif
}

QStringList SystemPinger::arguments() {
#ifdef Q_OS_WIN
    return QStringLiteral("-4 -n 1 -i 255 -w 1000 10.0.0.1").split(u' ');
#else
    return QStringLiteral("-4 -n -c 1 -t 255 -W 1 10.0.0.1").split(u' ');
#endif
}

QCoro::Task<ProbeResult> SystemPinger::probe() {
    // The run gets copies: this pinger may be gone before ping ends.
    return runPing(m_program, m_arguments, m_limits);
}

} // namespace velmora

#include "Probe.moc"
