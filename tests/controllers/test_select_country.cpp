// The Locations tab's logic: the search over country names, the closest row against the All list,
// "Connect", pull-to-refresh with and without a connected tunnel, the list's own refresh stream,
// and catalogues with odd entries.
#include "ControllerRig.h"
#include "screens/SelectCountryState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SelectCountryState> open(ControllerRig &rig) {
    auto state = std::make_unique<SelectCountryState>();
    state->setContext(rig.context.get());
    state->componentComplete();
    return state;
}

QJsonObject country(const QString &name, const QString &code, const QStringList &cities) {
    QJsonArray list;
    for (const QString &city : cities)
        list.append(
            QJsonObject{{"city_name", city},
                        {"servers", QJsonArray{QJsonObject{{"ip", "192.0.2.1"}, {"publickey", "k"}}}}});
    return {{"country_name", name}, {"country_code", code}, {"cities", list}};
}

// Positions 0..3; the closest location is the United States, Dallas (2, 1).
QJsonArray catalogue() {
    return {country("Germany", "de", {"Berlin", "Frankfurt"}), country("Nigeria", "ng", {"Lagos"}),
            country("United States", "US", {"New York", "Dallas", "Miami"}), country("Algeria", "dz", {})};
}

QByteArray json(const QJsonArray &list) {
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Gives the shared controller `list` as its catalogue (the offline load of a cached copy).
void loadCatalogue(ControllerRig &rig, const QJsonArray &list, int closestCountry = 2, int closestCity = 1) {
    rig.seed({{"servers", QString::fromUtf8(json(list))}});
    QCoro::waitFor(rig.home->getServers(false));
    rig.home->setClosestCountryIndex(closestCountry);
    rig.home->setClosestCityIndex(closestCity);
}

QList<int> positions(const LocationListModel &model) {
    QList<int> out;
    for (const auto &row : model.rows())
        out << row.position;
    return out;
}

QStringList cityLines(const LocationListModel &model, int row) {
    QStringList out;
    for (const auto &city : model.rows().at(row).cities)
        out << QStringLiteral("%1:%2").arg(city.index).arg(city.name);
    return out;
}

} // namespace

class SelectCountryTest : public QObject {
    Q_OBJECT
private slots:
    // Case-insensitive substring over country names only; the closest row never filters.
    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("empty shows all") << "" << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("other letter case, inside names") << "GER" << QList<int>{0, 1, 3};
        QTest::newRow("city names are not searched") << "berlin" << QList<int>{};
        QTest::newRow("no country matches") << "zzz" << QList<int>{};
        QTest::newRow("blank inside a name") << "d s" << QList<int>{2};
        QTest::newRow("beyond ASCII") << QString::fromUtf8("ÉI") << QList<int>{4};
        QTest::newRow("longer than every name") << "germany germany" << QList<int>{};
    }
    void search() {
        QFETCH(QString, text);
        ControllerRig rig;
        QJsonArray list = catalogue();
        list.append(country(QString::fromUtf8("Éire"), "ie", {"Dublin"}));
        loadCatalogue(rig, list);
        auto state = open(rig);
        QCOMPARE(positions(*state->all()), (QList<int>{0, 1, 2, 3, 4}));

        state->setSearchText(text);
        QTEST(positions(*state->all()), "shown");
        QCOMPARE(state->all()->rowCount(), state->all()->property("count").toInt());
        QCOMPARE(positions(*state->closest()), QList<int>{2});

        state->setSearchText(QString());
        QCOMPARE(positions(*state->all()), (QList<int>{0, 1, 2, 3, 4}));
    }

    // The closest row lists at most the closest city; the same country in the All list lists all.
    void closestAgainstAll() {
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        auto state = open(rig);
        QCOMPARE(positions(*state->closest()), QList<int>{2});
        QCOMPARE(cityLines(*state->closest(), 0), QStringList{"1:Dallas"});
        QCOMPARE(cityLines(*state->all(), 2), (QStringList{"0:New York", "1:Dallas", "2:Miami"}));
        QCOMPARE(state->all()->rows().at(2).code, QStringLiteral("US")); // as the backend wrote it
        QCOMPARE(cityLines(*state->all(), 3), QStringList{});            // no cities: expands to nothing

        // The closest row follows the controller's indexes.
        rig.home->setClosestCountryIndex(0);
        QCOMPARE(positions(*state->closest()), QList<int>{0});
        QCOMPARE(cityLines(*state->closest(), 0), QStringList{"1:Frankfurt"});
        rig.home->setClosestCityIndex(0);
        QCOMPARE(cityLines(*state->closest(), 0), QStringList{"0:Berlin"});
    }

    // Indexes that address no entry (the controller leaves them unchecked) show nothing.
    void closestWithoutAnEntry_data() {
        QTest::addColumn<bool>("emptyCatalogue");
        QTest::addColumn<int>("closestCountry");
        QTest::addColumn<int>("closestCity");
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QStringList>("cities");
        QTest::newRow("empty catalogue") << true << 0 << 0 << QList<int>{} << QStringList{};
        QTest::newRow("country past the end") << false << 4 << 0 << QList<int>{} << QStringList{};
        QTest::newRow("negative country") << false << -1 << 0 << QList<int>{} << QStringList{};
        QTest::newRow("city past the end") << false << 1 << 1 << QList<int>{1} << QStringList{};
        QTest::newRow("negative city") << false << 0 << -1 << QList<int>{0} << QStringList{};
        QTest::newRow("country without cities") << false << 3 << 0 << QList<int>{3} << QStringList{};
    }
    void closestWithoutAnEntry() {
        QFETCH(bool, emptyCatalogue);
        QFETCH(int, closestCountry);
        QFETCH(int, closestCity);
        QFETCH(QList<int>, rows);
        ControllerRig rig;
        loadCatalogue(rig, emptyCatalogue ? QJsonArray{} : catalogue(), closestCountry, closestCity);
        auto state = open(rig);
        QCOMPARE(positions(*state->closest()), rows);
        if (!rows.isEmpty()) {
            QTEST(cityLines(*state->closest(), 0), "cities");
            state->closest()->toggle(0);
            QVERIFY(state->closest()->isExpanded(0));
        }
        state->closest()->toggle(5); // no such row: ignored
        QCOMPARE(state->all()->rowCount(), emptyCatalogue ? 0 : 4);
    }

    // Rows start collapsed; a row keeps its flag while it stays shown, and comes back collapsed
    // after the search hid it. The closest row's flag is its own.
    void expandedRows() {
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        auto state = open(rig);
        LocationListModel &all = *state->all();
        for (int row = 0; row < all.rowCount(); ++row)
            QVERIFY(!all.isExpanded(row));
        QSignalSpy resets(&all, &QAbstractItemModel::modelReset);

        all.toggle(1); // Nigeria
        all.toggle(2); // United States
        QVERIFY(all.isExpanded(1) && all.isExpanded(2));
        QVERIFY(!state->closest()->isExpanded(0));
        QCOMPARE(all.data(all.index(1), LocationListModel::ExpandedRole), QVariant(true));

        state->setSearchText("ger"); // Germany, Nigeria, Algeria
        QCOMPARE(positions(all), (QList<int>{0, 1, 3}));
        QVERIFY(!all.isExpanded(0) && all.isExpanded(1) && !all.isExpanded(2));

        state->setSearchText(""); // the United States was hidden: collapsed again
        QCOMPARE(positions(all), (QList<int>{0, 1, 2, 3}));
        QVERIFY(all.isExpanded(1));
        QVERIFY(!all.isExpanded(2));

        all.toggle(1);
        QVERIFY(!all.isExpanded(1));
        QCOMPARE(resets.count(), 0); // row by row: a view keeps its place
    }

    void connectChoosesTheLocation() {
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        rig.home->setTabIndex(1);
        auto state = open(rig);
        QSignalSpy tab(rig.home.get(), &HomeController::tabIndexChanged);
        // Observers of any one field see the whole choice.
        QList<QList<int>> seen;
        connect(rig.home.get(), &HomeController::tabIndexChanged, this, [&] {
            seen << QList<int>{rig.home->countryIndex(), rig.home->cityIndex(),
                               int(rig.home->locationChanged()), int(rig.home->serverSelected())};
        });

        state->connectCity(2, 1);

        QCOMPARE(rig.home->countryIndex(), 2);
        QCOMPARE(rig.home->cityIndex(), 1);
        QCOMPARE(rig.home->tabIndex(), 0);
        QVERIFY(rig.home->locationChanged());
        QVERIFY(rig.home->serverSelected());
        QCOMPARE(seen, (QList<QList<int>>{{2, 1, 1, 1}}));
        rig.settle();
        QVERIFY(!rig.store->value("index")); // the home screen records it when it starts the tunnel
        QVERIFY(!rig.store->value("index2"));
        QVERIFY(rig.tunnel.calls.isEmpty());
        QVERIFY(rig.paths().isEmpty());
    }

    // Stage query first, then the catalogue with isRefresh only while the tunnel is connected: the
    // closest row then shows the location stored while the tunnel was down, otherwise the backend's.
    void pullToRefresh_data() {
        QTest::addColumn<std::optional<QString>>("stage");
        QTest::addColumn<int>("closestCountry");
        QTest::addColumn<QStringList>("closestCities");
        QTest::newRow("connected") << std::optional<QString>("connected") << 0 << QStringList{"1:Frankfurt"};
        QTest::newRow("disconnected")
            << std::optional<QString>("disconnected") << 1 << QStringList{"0:Lagos"};
        QTest::newRow("connecting") << std::optional<QString>("connecting") << 1 << QStringList{"0:Lagos"};
        QTest::newRow("no answer") << std::optional<QString>() << 1 << QStringList{"0:Lagos"};
        QTest::newRow("unknown text") << std::optional<QString>("Connected") << 1 << QStringList{"0:Lagos"};
    }
    void pullToRefresh() {
        QFETCH(std::optional<QString>, stage);
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        rig.seed({{"close", "0"}, {"city", "1"}});
        rig.tunnel.stage = stage;
        QJsonArray fresh = catalogue();
        fresh.append(country(QString::fromUtf8("Éire"), "ie", {"Dublin"}));
        rig.answer("/vpn-servers.php", json(fresh));
        rig.answer("/vpn-closest.php", R"({"country_name":"Nigeria","city_name":"Lagos"})");
        auto state = open(rig);
        QSignalSpy refreshing(state.get(), &SelectCountryState::refreshingChanged);

        state->refresh();
        QVERIFY(state->refreshing());
        state->refresh(); // while one runs: ignored
        QTRY_VERIFY(!state->refreshing());
        rig.settle();

        QCOMPARE(refreshing.count(), 2);
        QCOMPARE(rig.tunnel.calls, QStringList{"stage"});
        QCOMPARE(rig.paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php"}));
        QCOMPARE(positions(*state->all()), (QList<int>{0, 1, 2, 3, 4})); // the fresh list is shown
        QTEST(positions(*state->closest()).value(0, -1), "closestCountry");
        QTEST(cityLines(*state->closest(), 0), "closestCities");

        // A new pull once the first has ended.
        state->refresh();
        QTRY_COMPARE(rig.tunnel.calls.size(), 2);
        QTRY_VERIFY(!state->refreshing());
    }

    // A screen that goes while its refresh waits for the stage leaves the catalogue alone.
    void refreshEndsWithTheScreen() {
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        auto state = open(rig);
        state->refresh();
        state.reset();
        rig.settle();
        QCOMPARE(rig.tunnel.calls, QStringList{"stage"});
        QVERIFY(rig.paths().isEmpty());
    }

    // Each time the All list is made, the refresh stream is replaced: one 60-minute wait at a time,
    // started again by the new list; none is left when the screen goes.
    void refreshStreamIsReplaced() {
        ControllerRig rig;
        loadCatalogue(rig, catalogue());
        auto state = open(rig);
        QCOMPARE(rig.clock.activeTimers(), 1);

        rig.clock.advance(59min);
        state->setSearchText("ger"); // a new list: the wait starts again
        QCOMPARE(rig.clock.activeTimers(), 1);
        rig.clock.advance(59min);
        QTest::qWait(100); // a refresh would have reached the backend by now
        rig.settle();
        QVERIFY(rig.paths().isEmpty());
        rig.clock.advance(1min);
        QTRY_COMPARE(rig.paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php"}));
        rig.settle();
        QCOMPARE(rig.clock.activeTimers(), 1);
        QCOMPARE(positions(*state->all()), (QList<int>{0, 1, 3}));

        // Without a cached copy an unanswered refresh leaves the catalogue as it is: the stream
        // says "none", the list is made again and one stream waits on.
        rig.store->remove("servers");
        rig.clock.advance(60min);
        QTRY_COMPARE(rig.paths().size(), 4);
        rig.settle();
        QTRY_COMPARE(rig.clock.activeTimers(), 1);
        QCOMPARE(positions(*state->all()), (QList<int>{0, 1, 3}));

        // A changed catalogue makes the list again at once.
        rig.answer("/vpn-servers.php", json(QJsonArray{country("Austria", "at", {"Vienna"})}));
        rig.clock.advance(60min);
        QTRY_COMPARE(rig.paths().size(), 6);
        rig.settle();
        QCOMPARE(positions(*state->all()), QList<int>{}); // "ger" is not in Austria
        state->setSearchText("");
        QCOMPARE(positions(*state->all()), QList<int>{0});
        QCOMPARE(state->all()->rows().at(0).name, QStringLiteral("Austria"));
        QVERIFY(positions(*state->closest()).isEmpty()); // (2, 1) addresses nothing now
        QCOMPARE(rig.clock.activeTimers(), 1);

        state.reset();
        QCOMPARE(rig.clock.activeTimers(), 0);
        rig.clock.advance(120min);
        QTest::qWait(100);
        rig.settle();
        QCOMPARE(rig.paths().size(), 6);
    }

    // Entries of the wrong shape read as empty ones at their positions; nothing is dropped or
    // reordered, and a huge name is searched like any other.
    void oddCatalogueRows() {
        ControllerRig rig;
        const QString huge = QString(10 * 1024, u'x') + QStringLiteral("Land");
        QJsonArray list{
            QJsonValue("not an object"),
            QJsonObject{{"country_name", "No Cities"}, {"country_code", "nc"}},
            QJsonObject{{"country_name", huge}, {"country_code", "ZZZ"}, {"cities", QJsonArray{}}},
            QJsonObject{{"country_name", 42}, {"country_code", QJsonValue::Null}, {"cities", "Paris"}},
            QJsonObject{{"country_name", "Odd Cities"},
                        {"country_code", ""},
                        {"cities", QJsonArray{QJsonValue(7), QJsonObject{{"city_name", "Real"}}}}},
        };
        loadCatalogue(rig, list, 4, 1);
        auto state = open(rig);
        const LocationListModel &all = *state->all();
        QCOMPARE(positions(all), (QList<int>{0, 1, 2, 3, 4}));
        QCOMPARE(all.rows().at(0).name, QString());
        QCOMPARE(all.rows().at(2).name, huge);
        QCOMPARE(all.rows().at(2).code, QStringLiteral("ZZZ"));
        QCOMPARE(cityLines(all, 1), QStringList{});
        QCOMPARE(cityLines(all, 3), QStringList{});
        QCOMPARE(cityLines(all, 4), (QStringList{"0:", "1:Real"}));
        QCOMPARE(cityLines(*state->closest(), 0), QStringList{"1:Real"});

        state->setSearchText("XLAND");
        QCOMPARE(positions(all), QList<int>{2});
        state->setSearchText(huge.toUpper());
        QCOMPARE(positions(all), QList<int>{2});
        state->setSearchText("cities");
        QCOMPARE(positions(all), (QList<int>{1, 4}));
        state->connectCity(4, 0); // a city without a name is still a location
        QCOMPARE(rig.home->countryIndex(), 4);
        QCOMPARE(rig.home->cityIndex(), 0);
    }
};

QTEST_GUILESS_MAIN(SelectCountryTest)
#include "test_select_country.moc"
