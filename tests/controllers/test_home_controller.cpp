// The shared catalogue state: offline copy, fetched list, closest location, refresh timer, choice.
#include "ControllerRig.h"
#include "LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
using Values = QHash<QString, QString>;

// Two countries share a name on purpose; "extra" is a member the client does not read.
const QByteArray kCatalogue = R"([
 {"country_name":"Germany","country_code":"de","extra":1,"cities":[
   {"city_name":"Berlin","servers":[{"ip":"198.51.100.1","publickey":"K1"}]},
   {"city_name":"Frankfurt","servers":[{"ip":"198.51.100.2","publickey":"K2"}]}]},
 {"country_name":"Japan","country_code":"jp","cities":[
   {"city_name":"Tokyo","servers":[{"ip":"198.51.100.3","publickey":"K3"}]},
   {"city_name":"Kyoto","servers":[{"ip":"198.51.100.5","publickey":"K5"}]},
   {"city_name":"Tokyo","servers":[{"ip":"198.51.100.6","publickey":"K6"}]}]},
 {"country_name":"Germany","country_code":"de","cities":[
   {"city_name":"Munich","servers":[{"ip":"198.51.100.4","publickey":"K4"}]}]}
])";

// Parses the text and writes it again without white space. QJsonObject keeps its keys sorted, so
// two texts of equal content come out identical and can be compared as strings. The tests use this
// form both to seed "servers" and to check what was stored.
QString compact(const QByteArray &json) {
    return QString::fromUtf8(QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
}

// Keeps the "log" texts in their order but drops the two prefixes that report single requests.
// What remains are the steps of the cache logic, so a test can compare the whole list whichever
// hosts were tried on the way.
QStringList logLines(const LogCapture &capture) {
    QStringList lines;
    for (const QString &line : capture.texts(QStringLiteral("log")))
        if (!line.startsWith(QLatin1String("Response from")) &&
            !line.startsWith(QLatin1String("Error fetching")))
            lines << line;
    return lines;
}
} // namespace

// Each slot builds its own ControllerRig, so no stored value, scripted answer or clock reading
// carries over to the next. A slot ending in _data supplies the rows for the slot of the same
// name; QFETCH and QTEST find a column by its text, so a renamed column must be changed in both
// places. The first argument of getServers tells whether there is a network, the second whether
// this is a refresh.
class HomeControllerTest : public QObject {
    Q_OBJECT
private slots:
    // An expected 9 means "left as it was", because the test presets both indexes to 9. The stored
    // pair is restored only on a refresh, and only when both values are present and numeric: "2"
    // and "1" give 2/1, while a missing city or a "close" of "x" leaves 9/9.
    void firstStartOffline_data() {
        QTest::addColumn<Values>("stored");
        QTest::addColumn<bool>("isRefresh");
        QTest::addColumn<int>("country");
        QTest::addColumn<int>("city");
        QTest::newRow("nothing stored") << Values{} << true << 9 << 9;
        QTest::newRow("refresh restores") << Values{{"close", "2"}, {"city", "1"}} << true << 2 << 1;
        QTest::newRow("no refresh, no restore") << Values{{"close", "2"}, {"city", "1"}} << false << 9 << 9;
        QTest::newRow("close without city") << Values{{"close", "2"}} << true << 9 << 9;
        QTest::newRow("not a number") << Values{{"close", "x"}, {"city", "1"}} << true << 9 << 9;
    }
    // No row stores "servers", so there is neither a cached list nor a network. The list must stay
    // empty, nothing may be written under "servers" and no request may go out.
    void firstStartOffline() {
        QFETCH(Values, stored);
        QFETCH(bool, isRefresh);
        ControllerRig rig;
        rig.seed(stored);
        // The indexes start at 0 otherwise, and a stray write of 0 could not be told from no
        // write. The preset 9 makes any write visible.
        rig.home->setClosestCountryIndex(9);
        rig.home->setClosestCityIndex(9);
        LogCapture capture;

        QCoro::waitFor(rig.home->getServers(false, isRefresh));

        QVERIFY(rig.home->serverList().countries.isEmpty());
        QVERIFY(!rig.store->value("servers"));
        QVERIFY(rig.paths().isEmpty());
        QTEST(rig.home->closestCountryIndex(), "country");
        QTEST(rig.home->closestCityIndex(), "city");
        QCOMPARE(logLines(capture).last(), QStringLiteral("no net local"));
    }

    // With nothing cached, the single log line is "add local"; "update local" belongs to the runs
    // that replace an earlier copy.
    void onlineFirstStartFetchesCachesAndMatches() {
        ControllerRig rig;
        rig.answer("/vpn-servers.php", kCatalogue);
        rig.answer("/vpn-closest.php", R"({"country_name":"Germany","city_name":"Frankfurt"})");
        LogCapture capture;

        QCoro::waitFor(rig.home->getServers(true));

        // The comparison covers order and number: the catalogue is fetched once, then the closest
        // location once. The answer carries names only, and these become indexes by searching the
        // list that has just arrived.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php"}));
        QCOMPARE(rig.home->serverList().countries.size(), 3);
        // The stored copy keeps what the client does not read.
        QCOMPARE(rig.store->value("servers"), compact(kCatalogue));
        // Last "Germany" wins; its city scan found nothing, so the earlier country's Frankfurt stands.
        QCOMPARE(rig.home->closestCountryIndex(), 2);
        QCOMPARE(rig.home->closestCityIndex(), 1);
        QCOMPARE(logLines(capture), QStringList{"add local"});
    }

    // The cached text and the answer have the same content. This separates three effects that are
    // easily confused: the list is announced twice, the stored text is set again, and the store
    // still reports no save.
    void cachedCopyIsShownThenReplaced() {
        ControllerRig rig;
        rig.seed({{"servers", compact(kCatalogue)}});
        rig.answer("/vpn-servers.php", kCatalogue); // same content
        rig.answer("/vpn-closest.php", R"({"country_name":"Japan","city_name":"Tokyo"})");
        QSignalSpy listChanges(rig.home.get(), &HomeController::serverListChanged);
        QSignalSpy saves(rig.store.get(), &PersistentStore::saved);
        LogCapture capture;

        QCoro::waitFor(rig.home->getServers(true));
        // Flushing first gives a save that is still outstanding the chance to be counted. Without
        // it a count of 0 could merely mean that the check came too early.
        QCoro::waitFor(rig.store->flush());

        QCOMPARE(listChanges.count(), 2); // the cached copy, then the fetched one
        // Written again although equal in content; the store, holding that very text already, has
        // nothing new to save.
        QCOMPARE(rig.store->value("servers"), compact(kCatalogue));
        QCOMPARE(saves.count(), 0);
        QCOMPARE(rig.home->closestCountryIndex(), 1);
        QCOMPARE(logLines(capture), (QStringList{"read local", "update local"}));
    }

    // The first row replaces a filled list by "[]", which costs one save and logs "update local".
    // In the second row both sides are "[]", so the run stops at "read local" and saves nothing.
    void freshEmptyList_data() {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<int>("saves");
        QTest::addColumn<QStringList>("logs");
        QTest::newRow("cached list, fresh empty")
            << kCatalogue << 1 << QStringList{"read local", "update local"};
        QTest::newRow("both empty: equal, nothing written")
            << QByteArray("[]") << 0 << QStringList{"read local"};
    }
    // A fetched list that is empty is still a valid answer: it replaces the cached countries
    // instead of being treated as a failed fetch.
    void freshEmptyList() {
        QFETCH(QByteArray, cached);
        ControllerRig rig;
        rig.seed({{"servers", compact(cached)}});
        rig.answer("/vpn-servers.php", "[]");
        rig.answer("/vpn-closest.php", R"({"country_name":"Japan","city_name":"Tokyo"})");
        QSignalSpy saves(rig.store.get(), &PersistentStore::saved);
        LogCapture capture;

        QCoro::waitFor(rig.home->getServers(true));
        QCoro::waitFor(rig.store->flush());

        QVERIFY(rig.home->serverList().countries.isEmpty());
        QCOMPARE(rig.store->value("servers"), QStringLiteral("[]"));
        QTEST(int(saves.count()), "saves");
        QTEST(logLines(capture), "logs");
    }

    // Two ways for the fetch to yield no catalogue: no answer at all, and valid JSON that is an
    // object where an array is expected. An empty answer column tells the test to script nothing.
    void catalogueUnavailableKeepsTheCache_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no host answers") << QByteArray();
        QTest::newRow("not a list") << QByteArray(R"({"country_name":"x"})");
    }
    void catalogueUnavailableKeepsTheCache() {
        QFETCH(QByteArray, answer);
        ControllerRig rig;
        // The stored "close" of 1 differs from the initial index 0, so a restore would be seen in
        // the final check.
        rig.seed({{"servers", compact(kCatalogue)}, {"close", "1"}, {"city", "0"}});
        if (!answer.isEmpty())
            rig.answer("/vpn-servers.php", answer);
        QSignalSpy saves(rig.store.get(), &PersistentStore::saved);

        QCoro::waitFor(rig.home->getServers(true, true));
        QCoro::waitFor(rig.store->flush());

        QCOMPARE(rig.home->serverList().countries.size(), 3);
        QCOMPARE(saves.count(), 0);
        // The run ended at the failed fetch: isRefresh had no effect.
        QCOMPARE(rig.home->closestCountryIndex(), 0);
    }

    // Offline with a cached list, the stored pair is restored although the call passes no refresh
    // argument. Without a cached list the same restore needs the refresh flag, as the rows of
    // firstStartOffline show.
    void offlineShowsTheCacheAndRestoresClosest() {
        ControllerRig rig;
        rig.seed({{"servers", compact(kCatalogue)}, {"close", "1"}, {"city", "0"}});
        LogCapture capture;

        QCoro::waitFor(rig.home->getServers(false));

        QVERIFY(rig.paths().isEmpty());
        QCOMPARE(rig.home->serverList().countries.at(1).name, QStringLiteral("Japan"));
        QCOMPARE(rig.home->closestCountryIndex(), 1);
        QCOMPARE(rig.home->closestCityIndex(), 0);
        QCOMPARE(logLines(capture), QStringList{"no internet read local"});
    }

    // A cached list large enough to be read apart reads exactly as a small one does.
    void largeCacheReadsAsASmallOne() {
        QJsonArray servers;
        // Each entry takes at least 75 characters in compact form, so 8000 of them give 600000 or
        // more, over twice the 262144 checked below. The address is built from n: 7999 becomes
        // 10.0.31.63.
        for (int n = 0; n < 8000; ++n)
            servers.append(QJsonObject{
                {"ip", QStringLiteral("10.0.%1.%2").arg(n / 256).arg(n % 256)},
                {"publickey", QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp%1=").arg(n)}});
        // The last server, at index 8000, carries a character that takes three bytes in UTF-8 but
        // one in a QString, and a member "load" besides the address and key. A reader that mixed
        // up byte and character positions, or dropped additional members, would differ here.
        servers.append(
            QJsonObject{{"ip", "10.1.0.1"}, {"publickey", QStringLiteral("k\u20ac")}, {"load", 3}});
        QJsonArray list = QJsonDocument::fromJson(kCatalogue).array();
        // The big country has no code and its only city has no name, so absent members must also
        // read the same on both paths.
        list.append(
            QJsonObject{{"country_name", "Big"}, {"cities", QJsonArray{QJsonObject{{"servers", servers}}}}});
        const QString text = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        // Guards the test itself: with a shorter text the comparison below would still pass, but
        // would no longer cover a large list.
        QVERIFY(text.size() > 256 * 1024);
        ControllerRig rig;
        rig.seed({{"servers", text}});

        QCoro::waitFor(rig.home->getServers(false));

        const Catalogue &shown = rig.home->serverList();
        // The reference is made by reading the same text directly in the test, without the
        // controller.
        const Catalogue expected = *readCatalogueText(text);
        // Writing the shown list back must give the seeded text character for character, which
        // covers "extra" and "load" as well as the fields compared one by one below.
        QCOMPARE(catalogueText(shown), text);
        QCOMPARE(shown.countries.size(), expected.countries.size());
        for (qsizetype c = 0; c < expected.countries.size(); ++c) {
            QCOMPARE(shown.countries[c].name, expected.countries[c].name);
            QCOMPARE(shown.countries[c].cities.size(), expected.countries[c].cities.size());
            for (qsizetype t = 0; t < expected.countries[c].cities.size(); ++t) {
                const CatalogueServers &a = shown.countries[c].cities[t].servers;
                const CatalogueServers &b = expected.countries[c].cities[t].servers;
                QCOMPARE(a.size(), b.size());
                for (qsizetype n = 0; n < b.size(); ++n) {
                    QCOMPARE(a[n].ip, b[n].ip);
                    QCOMPARE(a[n].publicKey, b[n].publicKey);
                    QCOMPARE(a[n].entry, b[n].entry);
                }
            }
        }
        QCOMPARE(shown.countries.last().cities[0].servers[8000].publicKey, QStringLiteral("k\u20ac"));
    }

    // The search runs through the whole list and a later match overwrites an earlier one. For
    // Japan and Tokyo, cities 0 and 2 both match, so 2 stands. Country and city are set
    // separately: Japan with the unknown Osaka moves the country to 1 and leaves the city at its
    // preset 9.
    void closestMatching_data() {
        QTest::addColumn<QByteArray>("closest");
        QTest::addColumn<int>("country");
        QTest::addColumn<int>("city");
        QTest::newRow("city only in the later country")
            << QByteArray(R"({"country_name":"Germany","city_name":"Munich"})") << 2 << 0;
        QTest::newRow("later of two equal city names")
            << QByteArray(R"({"country_name":"Japan","city_name":"Tokyo"})") << 1 << 2;
        QTest::newRow("unknown country keeps both")
            << QByteArray(R"({"country_name":"Peru","city_name":"Lima"})") << 9 << 9;
        QTest::newRow("letter case matters")
            << QByteArray(R"({"country_name":"japan","city_name":"Tokyo"})") << 9 << 9;
        QTest::newRow("unknown city keeps the city")
            << QByteArray(R"({"country_name":"Japan","city_name":"Osaka"})") << 1 << 9;
        QTest::newRow("no answer") << QByteArray("null") << 9 << 9;
    }
    void closestMatching() {
        QFETCH(QByteArray, closest);
        ControllerRig rig;
        rig.answer("/vpn-servers.php", kCatalogue);
        rig.answer("/vpn-closest.php", closest);
        rig.home->setClosestCountryIndex(9);
        rig.home->setClosestCityIndex(9);

        QCoro::waitFor(rig.home->getServers(true));

        QTEST(rig.home->closestCountryIndex(), "country");
        QTEST(rig.home->closestCityIndex(), "city");
    }

    // While the tunnel may be up the home screen's stored choice wins over the backend's answer.
    void refreshRestoresTheStoredClosestChoice_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("catalogue cached") << true;
        QTest::newRow("first fetch") << false;
    }
    // The backend names Germany and Munich, which would give 2/0, while the stored pair is 1/2.
    // The two share no index, so the result shows which source won.
    void refreshRestoresTheStoredClosestChoice() {
        QFETCH(bool, cached);
        ControllerRig rig;
        Values stored{{"close", "1"}, {"city", "2"}};
        if (cached)
            stored.insert("servers", compact(kCatalogue));
        rig.seed(stored);
        rig.answer("/vpn-servers.php", kCatalogue);
        rig.answer("/vpn-closest.php", R"({"country_name":"Germany","city_name":"Munich"})");

        QCoro::waitFor(rig.home->getServers(true, true));

        // The closest location is still requested on a refresh; its answer just does not decide
        // the indexes.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php"}));
        QCOMPARE(rig.home->closestCountryIndex(), 1);
        QCOMPARE(rig.home->closestCityIndex(), 2);
    }

    void oneRefreshPerHour() {
        ControllerRig rig;
        rig.always("/vpn-servers.php", "[]");
        rig.home->startTimer();
        // A second start must not add a second timer. If it did, the request count after the first
        // hour would be 2 instead of 1.
        rig.home->startTimer();
        QVERIFY(rig.home->refreshTimerRunning());

        // One minute short of the hour nothing may be requested. The further minute makes it 60,
        // and the next 60 minutes bring the second request, so the timer repeats.
        rig.clock.advance(59min);
        rig.settle();
        QCOMPARE(rig.paths().count("/vpn-servers.php"), 0);
        rig.clock.advance(1min);
        QTRY_COMPARE(rig.paths().count("/vpn-servers.php"), 1);
        rig.clock.advance(60min);
        QTRY_COMPARE(rig.paths().count("/vpn-servers.php"), 2);

        rig.home->stopTimer();
        // Stopping twice is allowed. The three hours that follow would add three requests if a
        // timer were still running, and the clock must hold no active timer at the end.
        rig.home->stopTimer();
        rig.clock.advance(180min);
        rig.settle();
        QCOMPARE(rig.paths().count("/vpn-servers.php"), 2);
        QCOMPARE(rig.clock.activeTimers(), 0);
    }

    void changeCountrySetsEverythingBeforeAnyoneHears() {
        ControllerRig rig;
        // The tab starts at 1 so that the change to 0 is a real one and its signal fires too; the
        // test expects five signals in all.
        rig.home->setTabIndex(1);
        QStringList seen;
        // Reads all five properties whichever signal arrived. If changeCountry announced one value
        // before setting the others, that snapshot would hold an old one and differ from
        // "3/1/0/1/1"; the booleans print as 1.
        auto record = [&] {
            seen << QStringLiteral("%1/%2/%3/%4/%5")
                        .arg(rig.home->countryIndex())
                        .arg(rig.home->cityIndex())
                        .arg(rig.home->tabIndex())
                        .arg(rig.home->locationChanged())
                        .arg(rig.home->serverSelected());
        };
        for (auto signal : {&HomeController::countryIndexChanged, &HomeController::cityIndexChanged,
                            &HomeController::tabIndexChanged, &HomeController::locationChangedChanged,
                            &HomeController::serverSelectedChanged})
            connect(rig.home.get(), signal, this, record);

        rig.home->changeCountry(3, 1);

        QCOMPARE(seen.size(), 5);
        for (const QString &state : seen)
            QCOMPARE(state, QStringLiteral("3/1/0/1/1"));
    }

    // The stream brings its own hourly refresh: startTimer is not called here, yet one request and
    // one item follow after 60 minutes.
    void checkListRefreshesHourlyUntilCancelled() {
        ControllerRig rig;
        rig.always("/vpn-servers.php", "[]");
        auto stream = rig.home->checkList();
        QSignalSpy items(stream.get(), &CatalogueRefreshStream::item);

        rig.clock.advance(60min);
        QTRY_COMPARE(items.count(), 1);
        QCOMPARE(items.at(0).at(0).toString(), QStringLiteral("none"));
        QCOMPARE(rig.paths().count("/vpn-servers.php"), 1);

        // Destroying the stream is the way to cancel it. Four more hours must then leave the
        // request count at 1.
        stream.reset();
        rig.clock.advance(240min);
        rig.settle();
        QCOMPARE(rig.paths().count("/vpn-servers.php"), 1);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(HomeControllerTest)
#include "test_home_controller.moc"
