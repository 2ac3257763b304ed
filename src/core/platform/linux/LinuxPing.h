#pragma once

#include "tunnel/Probe.h"

namespace velmora::linuxdesktop {

// Output of iputils ping run with LC_ALL=C, standard error merged in.
ProbeResult parseLinuxPing(const QByteArray &output, int exitCode);

// iputils ping from /usr/bin or /bin (empty when neither is an executable file): one IPv4 echo to
// 10.0.0.1, TTL 255, one second to answer, numeric output, in the C locale (its English is what
// the parser reads).
PingCommand linuxPingCommand();

} // namespace velmora::linuxdesktop
