#include "platform/windows/WindowsPing.h"

#include <QDir>
#include <QFileInfo>

namespace velmora::windowsdesktop {

namespace {
QRegularExpression caseless(const char *text) {
    return QRegularExpression(QString::fromLatin1(text), QRegularExpression::CaseInsensitiveOption);
}
} // namespace

ProbeResult parseWindowsPing(const QByteArray &output, int exitCode) {
    // Code page 437 agrees with ASCII below 0x80, and everything read here is ASCII: the phrases of
    // an English ping.exe and the decimal counts. Bytes above 0x7f could only come from a host name,
    // which never occurs for a numeric target; decoding them as Latin-1 keeps each as one character
    // that matches nothing, so no table for the upper half is needed.
    static const QRegularExpression statistics(
        QStringLiteral(R"(^Packets: Sent = (\d{1,9}), Received = (\d{1,9}), Lost = )"));
    static const PingFailureLine failures[] = {
        {caseless(R"(\bRequest timed out\b)"), probe_error::timedOut},
        {caseless(R"(\bTTL expired in transit\b)"), probe_error::ttlExpired},
        {caseless(R"(\bcould not find host\b)"), probe_error::hostNotFound},
        {caseless(R"(\bGeneral failure\b)"), probe_error::generalFailure},
        // "Reply from x: Destination host unreachable." counts as received; only this line tells.
        {caseless(R"(\bDestination \w+ unreachable\b)"), probe_error::unreachable},
    };
    return parsePingOutput(QString::fromLatin1(output), statistics, failures, exitCode);
}

PingCommand windowsPingCommand(const QString &systemRoot) {
    PingCommand command;
    if (!systemRoot.isEmpty()) {
        const QFileInfo info(QDir(systemRoot).filePath(QStringLiteral("System32/ping.exe")));
        if (info.isFile())
            command.program = QDir::toNativeSeparators(info.filePath());
    }
    command.arguments = QStringLiteral("-4 -n 1 -i 255 -w 1000 10.0.0.1").split(u' ');
    command.parse = parseWindowsPing;
    return command;
}

} // namespace velmora::windowsdesktop
