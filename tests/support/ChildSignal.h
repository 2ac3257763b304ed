#pragma once

// Signals for processes a test or benchmark started, and for nothing else. kill(2) takes 0 as "my
// whole process group" and a negative number as a group: a QProcess that has already ended reports
// pid 0, and a pid read from a file or a command that is empty or garbled reads as 0 too, so a bare
// `::kill(process.processId(), SIGTERM)` may end the test runner and everything around it.
#include <QProcess>

#include <csignal>
#include <sys/types.h>

namespace velmora::test {

// `signal` to the process with id `pid`, only when that is a single process (above 1: never a group,
// never init); false when it was not sent.
inline bool signalPid(qint64 pid, int signal) {
    if (pid <= 1 || pid != qint64(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), signal) == 0;
}

// `signal` to `child` while it runs; false when it has ended (or never started) and nothing was sent.
inline bool signalChild(const QProcess &child, int signal) {
    if (child.state() == QProcess::NotRunning)
        return false;
    return signalPid(child.processId(), signal);
}

} // namespace velmora::test
