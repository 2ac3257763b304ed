#pragma once

#include "tunnel/Probe.h"

namespace velmora::windowsdesktop {

// Output of Windows ping.exe on an English system (code page 437), standard error merged in.
ProbeResult parseWindowsPing(const QByteArray &output, int exitCode);

// ping.exe from the system folder named by `systemRoot` (%SystemRoot%; empty program when it is
// not there): one IPv4 echo to 10.0.0.1, TTL 255, one second to answer.
PingCommand windowsPingCommand(const QString &systemRoot);

} // namespace velmora::windowsdesktop
