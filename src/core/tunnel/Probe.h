#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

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

// Output of iputils ping run with LC_ALL=C, standard error merged in.
ProbeResult parseLinuxPing(const QByteArray &output, int exitCode);
// Output of Windows ping.exe on an English system (code page 437).
ProbeResult parseWindowsPing(const QByteArray &output, int exitCode);

struct PingLimits {
    qint64 maxOutputBytes = 64 * 1024;        // more than this is a failure
    std::chrono::milliseconds deadline{5000}; // killed when still running after this
};

// Runs the platform's ping from its absolute path, without a shell, and reads its output with the
// platform's parser.
class SystemPinger : public Pinger {
public:
    SystemPinger();
    // Runs `program` with `arguments` in place of the system ping; its output is still read as the
    // platform's ping output. For tests.
    SystemPinger(QString program, QStringList arguments, PingLimits limits = {});

    // The absolute path of the system ping; empty when there is none.
    static QString program();
    // The fixed argument list: one IPv4 echo to 10.0.0.1, TTL 255, one second to answer.
    static QStringList arguments();

    QCoro::Task<ProbeResult> probe() override;

private:
    QString m_program;
    QStringList m_arguments;
    PingLimits m_limits;
};

} // namespace velmora
