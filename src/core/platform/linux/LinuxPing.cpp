#include "platform/linux/LinuxPing.h"

#include <QFileInfo>

namespace velmora::linuxdesktop {

ProbeResult parseLinuxPing(const QByteArray &output, int exitCode) {
    // iputils with LC_ALL=C prints nothing for a plain timeout: the exit code is all there is.
    static const QRegularExpression statistics(
        QStringLiteral(R"(^(\d{1,9}) packets transmitted, (\d{1,9}) (?:packets )?received\b)"));
    static const PingFailureLine failures[] = {
        {QRegularExpression(QStringLiteral(R"(\bTime to live exceeded\b)")), probe_error::ttlExpired},
        // Net, Host, Protocol, Port...: the echo did not get through in any of them.
        {QRegularExpression(QStringLiteral(R"(\bDestination \w+ Unreachable\b)")), probe_error::unreachable},
        {QRegularExpression(
             QStringLiteral(R"(Name or service not known|Temporary failure in name resolution|)"
                            R"(No address associated with hostname|\bunknown host\b)")),
         probe_error::hostNotFound},
    };
    // LC_ALL=C output is ASCII; Latin-1 keeps any stray byte as one character.
    return parsePingOutput(QString::fromLatin1(output), statistics, failures, exitCode);
}

PingCommand linuxPingCommand() {
    PingCommand command;
    for (const char *path : {"/usr/bin/ping", "/bin/ping"}) {
        const QFileInfo info(QString::fromLatin1(path));
        if (info.isFile() && info.isExecutable()) {
            command.program = info.filePath();
            break;
        }
    }
    command.arguments = QStringLiteral("-4 -n -c 1 -t 255 -W 1 10.0.0.1").split(u' ');
    command.environment = {{QStringLiteral("LC_ALL"), QStringLiteral("C")}};
    command.parse = parseLinuxPing;
    return command;
}

} // namespace velmora::linuxdesktop
