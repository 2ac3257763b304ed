// The Locations view in the real root, on the fakes, driven by real mouse clicks, drags and key
// presses on the window: search, expanding rows, "Connect", pull-to-refresh, and a large catalogue.
#include "UiTest.h"

#include "screens/SelectCountryState.h"
#include <QtQml/qqmlextensionplugin.h>

#include <QWheelEvent>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

QAccessibleInterface *accessible(QObject *item) {
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}
QJsonObject country(const QString &name, const QString &code, const QStringList &cities, int servers = 1) {
    QJsonArray list;
    for (const QString &city : cities) {
        QJsonArray entries;
        for (int s = 0; s < servers; ++s)
            entries.append(
                QJsonObject{{"ip", QStringLiteral("192.0.2.%1").arg(s % 250 + 1)}, {"publickey", "k"}});
        list.append(QJsonObject{{"city_name", city}, {"servers", entries}});
    }
    return {{"country_name", name}, {"country_code", code}, {"cities", list}};
}

// Germany, Nigeria, United States (closest: Dallas), Algeria (no cities), Atlantis (no flag).
QJsonArray catalogue() {
    return {country("Germany", "DE", {"Berlin", "Frankfurt"}), country("Nigeria", "ng", {"Lagos"}),
            country("United States", "us", {"New York", "Dallas", "Miami"}), country("Algeria", "dz", {}),
            country("Atlantis", "zz", {"Poseidonia"})};
}

} // namespace

class SelectCountryViewTest : public UiTest {
    Q_OBJECT

    HomeController &home() const { return *ui->rig->home; }
    SelectCountryState *state() const {
        return ui->currentScreen()->findChild<SelectCountryState *>(QStringLiteral("state"));
    }
    QQuickItem *item(const char *name) const {
        return findVisual(ui->currentScreen(), QString::fromLatin1(name));
    }
    QQuickItem *allList() const { return item("allList"); }
    QQuickItem *searchInput() const { return item("searchInput"); }

    // The All list's rows that exist now, ordered by position on the screen.
    QList<QQuickItem *> allRows() const {
        QList<QQuickItem *> rows = findVisualAll(allList(), QStringLiteral("allRow"));
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem *a, QQuickItem *b) { return sceneRect(a).top() < sceneRect(b).top(); });
        return rows;
    }
    QStringList allNames() const {
        QStringList names;
        for (QQuickItem *row : allRows())
            names << row->property("name").toString();
        return names;
    }
    QQuickItem *allRow(const QString &name) const {
        for (QQuickItem *row : allRows())
            if (row->property("name").toString() == name)
                return row;
        return nullptr;
    }
    QQuickItem *closestRow() const { return item("closestRow"); }
    static QQuickItem *header(QQuickItem *row) { return findVisual(row, QStringLiteral("locationHeader")); }
    static QList<QQuickItem *> connects(QQuickItem *row) {
        QList<QQuickItem *> shown;
        for (QQuickItem *button : findVisualAll(row, QStringLiteral("connectButton")))
            if (button->isVisible())
                shown << button;
        return shown;
    }
    static QStringList cities(QQuickItem *row) {
        QStringList names;
        for (QQuickItem *button : connects(row))
            names << button->property("city").toString();
        return names;
    }
    bool refreshShown() const { return item("refreshIndicator")->isVisible(); }

    void showLocations(const QJsonArray &entries = catalogue()) {
        ui->rig->seed(
            {{"servers", QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact))}});
        QCoro::waitFor(home().getServers(false));
        home().setClosestCountryIndex(2);
        home().setClosestCityIndex(1);
        home().setTabIndex(1);
        QVERIFY(ui->show(Screen::SelectCountryScreen));
        QVERIFY(allList());
    }

    // A mouse drag from `from` by `dy` (down when positive), in small steps like a hand.
    void drag(QPoint from, int dy) {
        QTest::mousePress(ui->window, Qt::LeftButton, {}, from);
        const int steps = 20;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(ui->window, from + QPoint(0, dy * i / steps));
            QTest::qWait(16);
        }
        QTest::mouseRelease(ui->window, Qt::LeftButton, {}, from + QPoint(0, dy));
    }

private slots:
    // Title, search box, "Closest" with its row, "All" with every row collapsed, the list as high
    // as the window less 400; names as shown; Tab in reading order.
    void layoutAndAccessibility() {
        showLocations();
        ui->save("locations");

        for (const char *name : {"locationsTitle", "closestLabel", "allLabel"}) {
            QQuickItem *text = item(name);
            QVERIFY2(text, name);
            QCOMPARE(accessibleName(text), text->property("text").toString());
            QCOMPARE(accessibleRole(text), QAccessible::StaticText);
        }
        QCOMPARE(item("locationsTitle")->property("text").toString(), QStringLiteral("Choose Location"));
        QCOMPARE(item("closestLabel")->property("text").toString(), QStringLiteral("Closest"));
        QCOMPARE(item("allLabel")->property("text").toString(), QStringLiteral("All"));
        QCOMPARE(item("searchHint")->property("text").toString(), QStringLiteral("Search"));
        QCOMPARE(item("searchPicture")->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(accessibleName(searchInput()), QStringLiteral("Search"));
        QCOMPARE(accessibleRole(searchInput()), QAccessible::EditableText);
        QCOMPARE(accessibleName(item("refreshButton")), QStringLiteral("Refresh"));
        QCOMPARE(accessibleRole(item("refreshButton")), QAccessible::Button);

        QCOMPARE(allList()->height(), ui->window->height() - 400);
        QCOMPARE(allNames(), (QStringList{"Germany", "Nigeria", "United States", "Algeria", "Atlantis"}));
        QCOMPARE(closestRow()->property("name").toString(), QStringLiteral("United States"));
        const QList<QQuickItem *> rows = allRows() << closestRow();
        for (QQuickItem *row : rows) {
            QVERIFY(!row->property("expanded").toBool());
            QVERIFY(connects(row).isEmpty());
            QCOMPARE(accessibleName(header(row)), row->property("name").toString());
            QCOMPARE(accessibleRole(header(row)), QAccessible::Button);
        }
        // A 21 gap before each row of the list; 17 below a collapsed header, then the divider.
        const QRectF first = sceneRect(header(allRows().at(0)));
        const QRectF second = sceneRect(header(allRows().at(1)));
        const QRectF divider = sceneRect(findVisual(allRows().at(0), QStringLiteral("locationDivider")));
        QCOMPARE(divider.top() - first.bottom(), 17.0);
        QCOMPARE(second.top() - divider.bottom(), 21.0);

        // Flags from our artwork at 28 x 20, whatever the code's letter case; a placeholder of the
        // same size for a code without one.
        for (const auto &[name, drawn] :
             {std::pair{"Germany", true}, {"Nigeria", true}, {"Atlantis", false}}) {
            QQuickItem *flag = findVisual(allRow(name), QStringLiteral("locationFlag"));
            QCOMPARE(flag->property("shown").toBool(), drawn);
            QCOMPARE(sceneRect(flag).size(), QSizeF(28, 20));
            QCOMPARE(findVisual(flag, QStringLiteral("flagPlaceholder"))->isVisible(), !drawn);
        }
        QCOMPARE(findVisual(allRow("Germany"), QStringLiteral("flagPicture"))->property("status").toInt(), 1);

        const QList<QQuickItem *> order{searchInput(),
                                        header(closestRow()),
                                        item("refreshButton"),
                                        header(allRow("Germany")),
                                        header(allRow("Nigeria")),
                                        header(allRow("United States"))};
        QVERIFY(ui->tabTo(order.first()) > 0);
        for (int i = 1; i < order.size(); ++i) {
            ui->key(Qt::Key_Tab);
            QVERIFY2(order[i]->hasActiveFocus(), qPrintable(QString::number(i)));
        }
        ui->key(Qt::Key_Backtab);
        QVERIFY(order[order.size() - 2]->hasActiveFocus());
        ui->save("locations-focus");
    }

    // Typing filters the All list by country name in any letter case; the closest row stays.
    void searchByTyping() {
        showLocations();
        ui->click(searchInput());
        QVERIFY(searchInput()->hasActiveFocus());
        ui->type("GER");
        QCOMPARE(state()->searchText(), QStringLiteral("GER"));
        QTRY_COMPARE(allNames(), (QStringList{"Germany", "Nigeria", "Algeria"}));
        QVERIFY(closestRow());
        ui->save("locations-search");

        ui->type("x");
        QTRY_COMPARE(allNames(), QStringList{});
        QVERIFY(closestRow()->isVisible());
        ui->key(Qt::Key_Backspace);
        ui->key(Qt::Key_Backspace);
        ui->key(Qt::Key_Backspace);
        ui->key(Qt::Key_Backspace);
        QTRY_COMPARE(allNames().size(), 5);
    }

    // Header clicks toggle; the closest row lists only the closest city, the same country in the
    // All list every city; a city's "Connect" chooses it and selects the Home tab.
    void expandAndConnectByMouse() {
        showLocations();
        ui->click(header(allRow("United States")));
        QTRY_COMPARE(cities(allRow("United States")), (QStringList{"New York", "Dallas", "Miami"}));
        ui->click(header(closestRow()));
        QTRY_COMPARE(cities(closestRow()), QStringList{"Dallas"});
        ui->click(header(allRow("Algeria"))); // no cities: nothing to list
        QTRY_VERIFY(allRow("Algeria")->property("expanded").toBool());
        QVERIFY(cities(allRow("Algeria")).isEmpty());
        // 10 above the city lines, 10 below them before the divider (once the rows stop moving).
        QQuickItem *us = allRow("United States");
        auto lines = [&] { return sceneRect(findVisual(us, QStringLiteral("cityLines"))); };
        QTRY_COMPARE(lines().top() - sceneRect(header(us)).bottom(), 10.0);
        QTRY_COMPARE(sceneRect(findVisual(us, QStringLiteral("locationDivider"))).top() - lines().bottom(),
                     10.0);
        for (QQuickItem *button : connects(us)) {
            QCOMPARE(accessibleName(button), QStringLiteral("Connect"));
            QCOMPARE(accessibleRole(button), QAccessible::Button);
            QCOMPARE(accessible(button)->text(QAccessible::Description), button->property("city").toString());
        }
        for (QQuickItem *name : findVisualAll(us, QStringLiteral("cityName")))
            QCOMPARE(accessibleName(name), name->property("text").toString());
        ui->save("locations-expanded");

        ui->click(header(allRow("United States")));
        QTRY_VERIFY(connects(allRow("United States")).isEmpty());
        ui->click(header(allRow("United States")));
        QTRY_COMPARE(connects(allRow("United States")).size(), 3);

        ui->click(connects(allRow("United States")).at(2)); // Miami
        QCOMPARE(home().countryIndex(), 2);
        QCOMPARE(home().cityIndex(), 2);
        QCOMPARE(home().tabIndex(), 0);
        QVERIFY(home().locationChanged());
        QVERIFY(home().serverSelected());
    }

    // The same by keyboard: Space, Return, Enter and Select on a header toggle it; Return on a
    // "Connect" chooses that city.
    void expandAndConnectByKeyboard_data() {
        QTest::addColumn<int>("connectKey");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Select") << int(Qt::Key_Select);
    }
    void expandAndConnectByKeyboard() {
        QFETCH(int, connectKey);
        showLocations();
        QQuickItem *nigeria = header(allRow("Nigeria"));
        QVERIFY(ui->tabTo(nigeria) > 0);
        const bool states[] = {true, false, true, false, true};
        const Qt::Key keys[] = {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Select, Qt::Key_Space};
        for (int i = 0; i < 5; ++i) {
            ui->key(keys[i]);
            QTRY_COMPARE(allRow("Nigeria")->property("expanded").toBool(), states[i]);
        }
        QTRY_COMPARE(cities(allRow("Nigeria")), QStringList{"Lagos"});
        ui->key(Qt::Key_Tab);
        QQuickItem *lagos = connects(allRow("Nigeria")).at(0);
        QVERIFY(lagos->hasActiveFocus());
        ui->key(Qt::Key(connectKey));
        QTRY_COMPARE(home().tabIndex(), 0);
        QCOMPARE(home().countryIndex(), 1);
        QCOMPARE(home().cityIndex(), 0);
        QVERIFY(home().locationChanged());
        QVERIFY(home().serverSelected());
    }

    // Pulling the list down past its top with the mouse, F5 and the refresh control each ask for
    // the stage and reload the catalogue once, with the indicator shown until it is done.
    void pullToRefresh() {
        showLocations();
        FakeAnswer slow = FakeAnswer::json(QJsonDocument(catalogue()).toJson());
        slow.delay = 2s; // long enough for a second pull and F5 while it runs
        ui->rig->answer("/vpn-servers.php", slow);
        QVERIFY(!refreshShown());

        // A short pull does nothing.
        const QRectF area = sceneRect(allList());
        const QPoint start(int(area.center().x()), int(area.top() + 30));
        drag(start, 60);
        QTest::qWait(100);
        QVERIFY(ui->rig->tunnel.calls.isEmpty());

        drag(start, 260);
        QTRY_COMPARE(ui->rig->tunnel.calls, QStringList{"stage"});
        QTRY_VERIFY(state()->refreshing());
        QVERIFY(refreshShown());
        QTest::qWait(150);
        ui->save("locations-refreshing");
        ui->key(Qt::Key_F5); // one at a time
        drag(start, 260);
        QTRY_VERIFY_WITH_TIMEOUT(!state()->refreshing(), 5000);
        QTRY_VERIFY(!refreshShown());
        ui->rig->settle();
        QCOMPARE(ui->rig->tunnel.calls, QStringList{"stage"});
        QCOMPARE(ui->rig->paths(), (QStringList{"/vpn-servers.php", "/vpn-closest.php"}));

        ui->key(Qt::Key_F5);
        QTRY_COMPARE(ui->rig->tunnel.calls.size(), 2);
        QTRY_VERIFY(!state()->refreshing());
        ui->click(item("refreshButton"));
        QTRY_COMPARE(ui->rig->tunnel.calls.size(), 3);
        QTRY_VERIFY(!state()->refreshing());
        ui->rig->settle();
        QCOMPARE(ui->rig->paths().size(), 6);
    }

    // 250 countries, 40,000 servers and a 10 KB name: the list makes only the rows near its view,
    // scrolls by mouse to the end, and the long name stays within two lines.
    void largeCatalogue() {
        QJsonArray entries;
        const QString huge = QStringLiteral("Long ") + QString(10 * 1024, u'n');
        for (int c = 0; c < 250; ++c) {
            QStringList names;
            for (int city = 0; city < 4; ++city)
                names << QStringLiteral("City %1-%2").arg(c).arg(city);
            entries.append(country(c == 1 ? huge : QStringLiteral("Country %1").arg(c), "fr", names, 40));
        }
        showLocations(entries);
        QCOMPARE(state()->all()->rowCount(), 250);
        QQuickItem *content = allList()->property("contentItem").value<QQuickItem *>();
        const auto made = [&] { return findVisualAll(content, QStringLiteral("allEntry")).size(); };
        QVERIFY2(made() < 30, qPrintable(QString::number(made())));

        QQuickItem *longRow = allRow(huge);
        QVERIFY(longRow);
        QVERIFY(header(longRow)->height() < 80);
        QVERIFY(sceneRect(findVisual(longRow, QStringLiteral("locationName"))).right() <=
                ui->window->width());

        // Tab walks the rows in order beyond the ones first in view, each scrolled into view, and
        // Backtab walks back through rows made again on the way up.
        const auto focusedRow = [&]() -> QString {
            QQuickItem *focus = ui->window->activeFocusItem();
            return focus ? focus->property("text").toString() : QString();
        };
        const auto inView = [&](QQuickItem *item) {
            const QRectF r = sceneRect(item), box = sceneRect(allList());
            return r.top() >= box.top() - 0.5 && r.bottom() <= box.bottom() + 0.5;
        };
        QVERIFY(ui->tabTo(header(allRow("Country 0"))) > 0);
        const auto name = [&](int i) { return i == 1 ? huge : QStringLiteral("Country %1").arg(i); };
        for (int i = 1; i <= 25; ++i) {
            ui->key(Qt::Key_Tab);
            QCOMPARE(focusedRow(), name(i));
            QVERIFY(inView(ui->window->activeFocusItem()));
        }
        for (int i = 24; i >= 0; --i) {
            ui->key(Qt::Key_Backtab);
            QCOMPARE(focusedRow(), name(i));
            QVERIFY(inView(ui->window->activeFocusItem()));
        }

        // Quick flicks of the mouse up the list, down to its end.
        const QRectF area = sceneRect(allList());
        const QPoint from(int(area.center().x()), int(area.bottom() - 20));
        for (int i = 0; i < 60 && !allList()->property("atYEnd").toBool(); ++i) {
            QTest::mousePress(ui->window, Qt::LeftButton, {}, from);
            for (int step = 1; step <= 4; ++step) {
                QTest::mouseMove(ui->window, from - QPoint(0, 80 * step), 10);
                QTest::qWait(10);
            }
            QTest::mouseRelease(ui->window, Qt::LeftButton, {}, from - QPoint(0, 320), 10);
            QTest::qWait(150);
        }
        QTRY_VERIFY_WITH_TIMEOUT(allList()->property("atYEnd").toBool(), 10000);
        QVERIFY2(made() < 30, qPrintable(QString::number(made())));
        QTRY_VERIFY(allNames().contains(QStringLiteral("Country 249")));
    }
};

QTEST_MAIN(SelectCountryViewTest)
#include "test_select_country_view.moc"
