#pragma once

// What both start-up probes do at their first frame: say so on standard output and quit, so the
// runner measures process start to first frame.
#include <QCoreApplication>
#include <QQuickWindow>

#include <cstdio>

inline void reportFirstFrameAndQuit(QQuickWindow *window) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            std::puts("frame");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::SingleShotConnection);
}
