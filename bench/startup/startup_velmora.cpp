// The client's own start-up; prints "frame" when the first frame is out, then quits.
#include "AppMain.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

int main(int argc, char **argv) {
    velmora::app::RunOptions options;
    options.onRootLoaded = [](QQuickWindow *window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            std::puts("frame");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }, Qt::SingleShotConnection);
    };
    return velmora::app::run(argc, argv, options);
}
