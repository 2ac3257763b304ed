#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <span>

namespace velmora {

// What one ping run reported: its statistics and every failure it printed.
struct ProbeSummary {
    int sent = 0;
    int received = 0;
    // One entry per failure line, in order, plus one for a non-zero exit code. Fixed English
    // phrases (see below), never the raw line: those carry addresses and differ per system.
    QStringList errors;
};

// The final result; no summary means the run said nothing usable (no start, crash, runaway output,
// no statistics line).
struct ProbeResult {
    std::optional<ProbeSummary> summary;
};

// The entries ProbeSummary::errors holds.
namespace probe_error {
inline constexpr char timedOut[] = "request timed out";
inline constexpr char ttlExpired[] = "TTL expired in transit";
inline constexpr char hostNotFound[] = "host not found";
inline constexpr char generalFailure[] = "general failure";
inline constexpr char unreachable[] = "destination unreachable";
QString exitCode(int code); // "ping exited with code <code>"
} // namespace probe_error

// Sends one echo request to 10.0.0.1, the tunnel's own gateway, to see whether the tunnel carries traffic.
class Pinger {
public:
    virtual ~Pinger() = default;
    virtual QCoro::Task<ProbeResult> probe() = 0;
};

// How one system's ping is run and read: the program's absolute path (empty when the system has
// none), its fixed arguments, variables set in its environment, and the reader of its output
// (standard error merged in) and exit code.
struct PingCommand {
    QString program;
    QStringList arguments;
    QList<QPair<QString, QString>> environment;
    ProbeResult (*parse)(const QByteArray &output, int exitCode) = nullptr;
};

// One line of a ping's output that reports a failure, and the error it stands for.
struct PingFailureLine {
    QRegularExpression pattern;
    const char *error;
};

// Reads a ping's output line by line: the first line `statistics` matches gives the counts (its
// first two captures: sent, received); every other line matching one of `failures` adds that
// failure's error (the first that matches). No statistics line: no summary. A non-zero exit code
// adds its own error at the end.
ProbeResult parsePingOutput(QStringView text, const QRegularExpression &statistics,
                            std::span<const PingFailureLine> failures, int exitCode);

struct PingLimits {
    qint64 maxOutputBytes = 64 * 1024;        // more than this is a failure
    std::chrono::milliseconds deadline{5000}; // killed when still running after this
};

// Runs a ping command from its absolute path, without a shell, and reads its output with the
// command's parser. The system's own command comes from platform::pingCommand().
class SystemPinger : public Pinger {
public:
    explicit SystemPinger(PingCommand command, PingLimits limits = {});

    QCoro::Task<ProbeResult> probe() override;

private:
    PingCommand m_command;
    PingLimits m_limits;
};

} // namespace velmora
