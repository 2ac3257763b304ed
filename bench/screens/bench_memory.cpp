// Peak memory with the main shell's Home tab on screen: brings up the real root on the test fakes
// for a signed-in user whose store file holds the catalogue (as a launch after an earlier run
// finds it), shows the shell, waits for the Home tab's first frame and a moment of settling, prints
// "ready" and quits; the runner reads the process's peak RSS.
//
//   bench_memory_probe --prepare FILE [COUNTRIES SERVERS_PER_COUNTRY]
//       writes such a store file (a one-country catalogue unless given); run apart, so that building
//       the test catalogue is not counted;
//   bench_memory_probe FILE
//       the measured run, on a copy of that store file.
#include "AppRoot.h"
#include "ControllerRig.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;

namespace {
QString catalogue(int countries, int serversPerCountry) {
    QJsonArray list;
    for (int c = 0; c < countries; ++c) {
        QJsonArray servers;
        for (int n = 0; n < serversPerCountry; ++n)
            servers.append(QJsonObject{
                {"ip", QStringLiteral("10.%1.%2.%3").arg(c % 256).arg(n / 256 % 256).arg(n % 256)},
                {"publickey", QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=")}});
        list.append(QJsonObject{
            {"country_name", QStringLiteral("Country %1").arg(c)},
            {"country_code", QStringLiteral("%1%2").arg(QChar('a' + c / 26 % 26)).arg(QChar('a' + c % 26))},
            {"cities", QJsonArray{QJsonObject{{"city_name", QStringLiteral("City %1").arg(c)},
                                              {"servers", servers}}}}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}
} // namespace

int prepare(const QString &file, int countries, int servers) {
    // The password lives in the secret storage, not in this file (see main).
    const QHash<QString, QString> map{{"email", "a@example.org"},
                                      {"logged", "true"},
                                      {"servers", catalogue(std::max(1, countries), std::max(1, servers))}};
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(encodeStoreFile(map)) >= 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QStringLiteral("--prepare"))
        return prepare(args.at(2), args.size() > 4 ? args.at(3).toInt() : 1,
                       args.size() > 4 ? args.at(4).toInt() : 1);
    if (args.size() != 2)
        return 2;
    ui::configureApplication(app);

    ui::QmlNavigator navigator(nullptr);
    ui::QmlMessenger messenger(nullptr);
    test::ControllerRig rig(&navigator, &messenger);
    if (!QFile::copy(args.at(1), rig.dir.filePath(QString::fromLatin1(PersistentStore::fileName))))
        return 1;
    rig.secrets.entries.insert(QStringLiteral("password"), QStringLiteral("pw"));
    QCoro::waitFor(rig.home->getServers(false));
    if (rig.home->serverList().countries.isEmpty())
        return 1;
    QQmlApplicationEngine engine;
    rig.context->attach(engine);
    rig.connectivity.gated = true; // the splash stays put until the shell replaces it
    QQuickWindow *window = ui::loadRoot(engine);
    if (!window || !QTest::qWaitForWindowExposed(window))
        return 1;
    navigator.replaceAll(Screen::BottomNavScreen);
    QTest::qWait(1500); // the transition, the Home tab's start-up steps, a few frames
    std::puts("ready");
    std::fflush(stdout);
    rig.connectivity.release();
    return 0;
}
