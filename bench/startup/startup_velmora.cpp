// The client's own start-up; prints "frame" when the first frame is out, then quits.
// usage: startup_velmora [EXTRA_CA_PEM_FILE]
// With a PEM file, runs as a deployment that trusts that CA in addition to the system's.
#include "AppMain.h"
#include "FirstFrame.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char **argv) {
    velmora::app::RunOptions options;
    if (argc > 1) {
        // Read with plain Qt file access: no application object exists yet, and run() makes it.
        QFile pem(QString::fromLocal8Bit(argv[1]));
        if (!pem.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "startup_velmora: cannot read %s\n", argv[1]);
            return 2;
        }
        velmora::AppSettings settings = velmora::AppSettings::fromBuild();
        settings.extraCaPem = pem.readAll();
        options.settings = settings;
        argc = 1; // the toolkit need not see the file name
    }
    options.onRootLoaded = reportFirstFrameAndQuit;
    return velmora::app::run(argc, argv, options);
}
