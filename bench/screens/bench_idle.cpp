// Idle cost: the CPU time the client spends over a stretch of doing nothing, on each tab of the main
// shell, with the tunnel down and up (the fake tunnel service), in the real root offscreen. Nothing
// should animate or poll while nothing changes.
//
//   bench_idle_probe [seconds per case, 30 unless given]
#include "AppRoot.h"
#include "ControllerRig.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "screens/HomeScreenState.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;

namespace {

constexpr double kBudgetPercent = 1.0;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const QString kServers = QStringLiteral(
    R"([{"country_name":"Germany","country_code":"de","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])");

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ui::configureApplication(app);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 30;

    ui::QmlNavigator navigator(nullptr);
    ui::QmlMessenger messenger(nullptr);
    test::ControllerRig rig(&navigator, &messenger);
    rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}, {"servers", kServers}});
    QCoro::waitFor(rig.home->getServers(false));
    rig.home->setServerSelected(true);
    QQmlApplicationEngine engine;
    rig.context->attach(engine);
    rig.connectivity.gated = true; // the splash stays put until the shell replaces it
    QQuickWindow *window = ui::loadRoot(engine);
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "idle: the root did not come up\n");
        return 1;
    }

    bool within = true;
    const char *const tabs[] = {"Home", "Locations", "Settings"};
    for (const bool connected : {false, true}) {
        rig.tunnel.stage = connected ? QStringLiteral("connected") : QStringLiteral("disconnected");
        for (int tab = 0; tab < 3; ++tab) {
            rig.home->setTabIndex(tab);
            navigator.replaceAll(Screen::BottomNavScreen);
            QTest::qWait(2000); // the screen's start-up steps and the transition end
            const double before = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            QTest::qWait(seconds * 1000);
            const double percent = 100.0 * (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
            const bool ok = percent < kBudgetPercent;
            within = within && ok;
            std::printf("idle: %-9s tunnel %-4s %5.2f %% of one core over %d s -> %s\n", tabs[tab],
                        connected ? "up" : "down", percent, seconds, ok ? "within budget" : "OVER BUDGET");
            std::fflush(stdout);
        }
    }
    std::printf("idle: budget under %.1f %% of one core: %s\n", kBudgetPercent,
                within ? "all within" : "SOME OVER");
    rig.connectivity.release();
    return 0;
}
