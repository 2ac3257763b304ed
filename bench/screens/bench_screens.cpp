// Navigation request → first frame showing the new screen, for every screen with a view, against a
// bare Controls page pushed the same way. Also the creation work: the time the push itself takes
// (the view and its state are built synchronously inside it).
//
// Then the main shell's tab switches over a 250-country, 40,000-server catalogue.
//
// Runs offscreen on the real root with the test fakes behind the context; prints medians of 21.
#include "AppRoot.h"
#include "ControllerRig.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;

namespace {

constexpr int kRounds = 21;
constexpr double kRatioBudget = 1.5;
constexpr double kCreationBudgetMs = 1000.0 / 60;

constexpr int kCountries = 250;
constexpr int kServersPerCountry = 160; // 40,000 servers

// `countries` countries of four cities each, `servers` servers per country, as the backend writes
// the catalogue.
QString largeCatalogue(int countries, int servers) {
    QJsonArray list;
    for (int c = 0; c < countries; ++c) {
        QJsonArray cities;
        for (int city = 0; city < 4; ++city) {
            QJsonArray entries;
            for (int n = 0; n < servers / 4; ++n)
                entries.append(QJsonObject{
                    {"ip", QStringLiteral("10.%1.%2.%3").arg(c % 256).arg(city).arg(n % 256)},
                    {"publickey", QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=")}});
            cities.append(QJsonObject{{"city_name", QStringLiteral("City %1-%2").arg(c).arg(city)},
                                      {"servers", entries}});
        }
        list.append(QJsonObject{
            {"country_name", QStringLiteral("Country %1").arg(c)},
            {"country_code", QStringLiteral("%1%2").arg(QChar('a' + c / 26 % 26)).arg(QChar('a' + c % 26))},
            {"cities", cities}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Sample {
    double toFrameMs;
    double creationMs;
};

struct Bench {
    ui::QmlNavigator navigator{nullptr};
    ui::QmlMessenger messenger{nullptr};
    test::ControllerRig rig{&navigator, &messenger};
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    QQuickItem *stack() const { return window->findChild<QQuickItem *>(QStringLiteral("navigationStack")); }
    int depth() const { return stack()->property("depth").toInt(); }
    bool busy() const { return stack()->property("busy").toBool(); }

    void waitIdle() {
        QElapsedTimer t;
        t.start();
        while ((busy() || t.elapsed() < 20) && t.elapsed() < 5000)
            QTest::qWait(5);
    }

    // One push, timed from the request to the next frame the window shows.
    Sample measure(const std::function<void()> &push) {
        bool framed = false;
        QElapsedTimer timer;
        const auto connection =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { framed = true; });
        timer.start();
        push();
        const double creation = timer.nsecsElapsed() / 1e6;
        while (!framed && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double toFrame = timer.nsecsElapsed() / 1e6;
        QObject::disconnect(connection);
        return {toFrame, creation};
    }

    std::pair<double, double> run(const std::function<void()> &push) {
        std::vector<double> frames, creations;
        measure(push); // warm the component cache once
        waitIdle();
        navigator.back();
        waitIdle();
        for (int i = 0; i < kRounds; ++i) {
            const Sample s = measure(push);
            frames.push_back(s.toFrameMs);
            creations.push_back(s.creationMs);
            waitIdle();
            navigator.back();
            waitIdle();
        }
        return {median(frames), median(creations)};
    }
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ui::configureApplication(app);

    Bench bench;
    // The splash keeps its connectivity query pending, so nothing navigates behind our back.
    bench.rig.connectivity.gated = true;
    bench.rig.context->attach(bench.engine);
    bench.window = ui::loadRoot(bench.engine);
    if (!bench.window || !QTest::qWaitForWindowExposed(bench.window)) {
        std::fprintf(stderr, "screens: the root did not come up\n");
        return 1;
    }
    // A bottom screen that stays, so every measured push has something to go back to.
    bench.navigator.replaceAll(Screen::BottomNavScreen);
    bench.waitIdle();

    const auto [floorFrame, floorCreation] =
        bench.run([&] { emit bench.navigator.pushRequested(QStringLiteral("qrc:/bench/BarePage.qml"), {}); });
    std::printf(
        "screens: floor (bare Controls page): to first frame %.2f ms, creation %.2f ms (medians of %d)\n",
        floorFrame, floorCreation, kRounds);

    bool within = true;
    for (const ScreenRow &row : screenTable()) {
        if (row.tab || !*row.view || row.screen == Screen::SplashScreen)
            continue;
        QVariantMap arguments;
        for (const QString &name : row.arguments)
            arguments.insert(name, true);
        const auto [frame, creation] = bench.run([&] { bench.navigator.push(row.screen, arguments); });
        const double ratio = floorFrame > 0 ? frame / floorFrame : 0;
        const bool ok = ratio <= kRatioBudget && creation <= kCreationBudgetMs;
        within = within && ok;
        std::printf("screens: %-16s to first frame %7.2f ms (%.2f x floor), creation %6.2f ms -> %s\n",
                    row.name, frame, ratio, creation, ok ? "within budget" : "OVER BUDGET");
    }
    std::printf("screens: budget %.1f x floor and %.1f ms of creation work: %s\n", kRatioBudget,
                kCreationBudgetMs, within ? "all within" : "SOME OVER");

    // Tab switches in the main shell over a large catalogue: the request (tabIndex) to the first
    // frame of the new tab. Each measured switch starts from another tab.
    QCoro::waitFor(bench.rig.store->open());
    bench.rig.store->write(QStringLiteral("servers"), largeCatalogue(kCountries, kServersPerCountry));
    QCoro::waitFor(bench.rig.home->getServers(false));
    bench.navigator.replaceAll(Screen::BottomNavScreen);
    bench.waitIdle();
    HomeController &home = *bench.rig.home;
    bool tabsWithin = true;
    const char *const tabNames[] = {"Home", "Locations", "Settings"};
    for (int tab : {0, 1, 2}) {
        std::vector<double> frames, creations;
        for (int i = 0; i <= kRounds; ++i) {
            home.setTabIndex((tab + 2) % 3);
            bench.waitIdle();
            const Sample s = bench.measure([&] { home.setTabIndex(tab); });
            bench.waitIdle();
            if (i == 0)
                continue; // the first one warms the component cache
            frames.push_back(s.toFrameMs);
            creations.push_back(s.creationMs);
        }
        const double frame = median(frames), creation = median(creations);
        const bool ok = creation - floorCreation <= kCreationBudgetMs;
        tabsWithin = tabsWithin && ok;
        std::printf("tabs: %-10s to first frame %7.2f ms, creation %6.2f ms (%.2f beyond the floor) -> %s\n",
                    tabNames[tab], frame, creation, creation - floorCreation,
                    ok ? "within budget" : "OVER BUDGET");
    }
    std::printf("tabs: %d countries, %d servers; budget %.1f ms of creation work beyond the floor: %s\n",
                int(home.serverList().countries.size()), kCountries * kServersPerCountry, kCreationBudgetMs,
                tabsWithin ? "all within" : "SOME OVER");
    bench.rig.connectivity.release();
    return 0;
}
