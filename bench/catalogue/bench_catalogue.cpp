// A 40,000-server catalogue through the client's own path (stored copy -> shown list -> closest
// location), against parsing the same JSON text alone. Prints medians and their ratio.
#include "Fakes.h"
#include "controllers/HomeController.h"
#include "storage/PersistentStore.h"
#include "storage/SecretStore.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {
// Finds no secret and drops what it is given while reporting success, so no system keychain takes
// part in the timing.
class NoSecrets : public SecretStore {
public:
    QCoro::Task<ReadResult> readSecret(QString) override { co_return ReadResult{Status::NotFound, {}}; }
    QCoro::Task<Status> writeSecret(QString, QString) override { co_return Status::Ok; }
    QCoro::Task<Status> removeSecret(QString) override { co_return Status::Ok; }
};

QByteArray makeCatalogue(int countries, int citiesPerCountry, int serversPerCity) {
    QJsonArray list;
    for (int c = 0; c < countries; ++c) {
        QJsonArray cities;
        for (int t = 0; t < citiesPerCountry; ++t) {
            QJsonArray servers;
            // Addresses depend only on c and s, so the cities of one country share them. The key
            // ends in s as four digits, 0019 for s = 19, which keeps all keys equally long.
            for (int s = 0; s < serversPerCity; ++s)
                servers.append(
                    QJsonObject{{"ip", QStringLiteral("198.51.%1.%2").arg(c % 256).arg(s % 256)},
                                {"publickey", QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp%1=")
                                                  .arg(s % 10000, 4, 10, QLatin1Char('0'))}});
            cities.append(
                QJsonObject{{"city_name", QStringLiteral("City %1-%2").arg(c).arg(t)}, {"servers", servers}});
        }
        list.append(QJsonObject{{"country_name", QStringLiteral("Country %1").arg(c)},
                                {"country_code", QStringLiteral("c%1").arg(c)},
                                {"cities", cities}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With 15 values this is the eighth smallest; with an even count it is the upper of the two
    // middle ones. v must not be empty.
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    // 100 countries x 20 cities x 20 servers = 40,000 servers.
    const QByteArray text = makeCatalogue(100, 20, 20);

    QTemporaryDir dir;
    NoSecrets secrets;
    // The store keeps to the order open, write, flush here: the flush is awaited, so the writes
    // are finished before the first round is timed.
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    store.write(QStringLiteral("servers"), QString::fromUtf8(text));
    // 99 and 19 are the last indexes of 100 countries and 20 cities, so a search from the front
    // has to go through the whole list.
    store.write(QStringLiteral("close"), QStringLiteral("99"));
    store.write(QStringLiteral("city"), QStringLiteral("19"));
    QCoro::waitFor(store.flush());
    ApiClient api(AppSettings::fromBuild());
    Backend backend(api);
    test::FakeNavigator navigator;
    test::FakeMessenger messenger;
    test::FakeClock clock;
    HomeController home(store, backend, navigator, messenger, clock);

    std::vector<double> floor, client;
    // Both measurements are taken in the same round, so a slow spell of the machine affects both
    // sides of the ratio.
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        floor.push_back(t.nsecsElapsed() / 1e6);
        if (!doc.isArray())
            return 1;

        // doc is still alive here and is freed at the end of the round, so its destruction falls
        // into neither time.
        t.restart();
        QCoro::waitFor(home.getServers(false, true));
        client.push_back(t.nsecsElapsed() / 1e6);
        // Checked after the time is taken. A round that did not load all countries or find the
        // last one ends the benchmark, since its timing would mean nothing.
        if (home.serverList().countries.size() != 100 || home.closestCountryIndex() != 99)
            return 1;
    }
    const double f = median(floor), c = median(client);
    std::printf("catalogue: %d servers, %lld bytes\n", 40000, static_cast<long long>(text.size()));
    std::printf(
        "catalogue: stored copy -> list -> closest: median %.1f ms; JSON parse alone: median %.1f ms\n", c,
        f);
    // Medians of 90 ms and 50 ms give 1.80. The verdict is only printed; the exit code is 0 even
    // when the budget is missed.
    std::printf("catalogue: ratio %.2f (budget 2.00) -> %s\n", c / f,
                c / f <= 2.0 ? "within budget" : "OVER BUDGET");
    return 0;
}
