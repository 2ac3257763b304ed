// The Settings tab's view in the real root, on the fakes, driven by real mouse clicks and key
// presses on the window: its layout, the pages it opens and sign-out.
#include "UiTest.h"

#include "screens/SettingsState.h"
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;

namespace {

const QColor kAccent("#6B65D7");
const QColor kNearWhite(249, 249, 249);
const int kTabBar = 64;

// Items of inline components are found through the visual tree.
QQuickItem *findItem(QQuickItem *root, const QString &name) {
    return UiRig::findVisual(root, name);
}

// The drawn part of a row: its icon (or picture) and its label, without the press margins.
QRectF drawnRect(QQuickItem *row) {
    QRectF rect;
    for (const char *part : {"icon", "picture", "label"}) {
        QQuickItem *item = findItem(row, QString::fromLatin1(part));
        if (item && item->isVisible())
            rect |= sceneRect(item);
    }
    return rect;
}

const QStringList kRows{"privacyRow", "termsRow", "helpRow", "shareRow", "logOutRow", "launchAtLoginRow"};
const QStringList kLabels{"Privacy Policy", "Terms of Service", "Get Help",
                          "Share App",      "Log Out",          "Launch at login"};

} // namespace

class SettingsViewTest : public UiTest {
    Q_OBJECT

    QQuickItem *item(const QString &name) const {
        if (QQuickItem *found = ui->find(name))
            return found;
        return findItem(ui->currentScreen(), name);
    }
    QQuickItem *focused() const { return ui->window->activeFocusItem(); }
    // The 1-high divider lines, top to bottom.
    QList<QQuickItem *> dividers() const {
        QList<QQuickItem *> out;
        QQuickItem *column = item("accountRow")->parentItem();
        for (QQuickItem *child : column->childItems())
            for (QQuickItem *line : child->childItems())
                if (line->height() == 1)
                    out << line;
        return out;
    }

    bool showSettings(const QString &email = QStringLiteral("a@example.org")) {
        ui->rig->seed({{"onboard", "true"}, {"logged", "true"}, {"email", email}, {"password", "pw"}});
        return ui->show(Screen::Settings);
    }

private slots:
    // Top to bottom: the title 60 down, the account row 21 below it, the rows with a divider 17
    // clear on either side, the version line at the bottom above the tab bar.
    void layout() {
        QVERIFY(showSettings());
        QTRY_COMPARE(item("accountEmail")->property("text").toString(), QStringLiteral("a@example.org"));
        const qreal width = ui->window->width();

        QQuickItem *title = item("settingsTitle");
        QCOMPARE(title->property("text").toString(), QStringLiteral("Settings"));
        QCOMPARE(sceneRect(title).top(), 60.0);
        QVERIFY(qAbs(sceneRect(title).center().x() - width / 2) <= 1);
        QCOMPARE(title->property("color").value<QColor>(), kNearWhite);
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), 20);
        QCOMPARE(title->property("font").value<QFont>().weight(), QFont::Medium);
        QCOMPARE(title->property("font").value<QFont>().family(), QStringLiteral("Poppins"));

        QQuickItem *account = item("accountRow");
        const qreal accountTop = sceneRect(account).top() + 8; // its 20-high drawn part
        QCOMPARE(accountTop - sceneRect(title).bottom(), 21.0);

        // Each divider: 1 high, 23 in from both sides, 17 below what is above it and 17 above
        // what follows.
        const QList<QQuickItem *> lines = dividers();
        QCOMPARE(lines.size(), kRows.size());
        qreal above = accountTop + 20;
        for (int i = 0; i < kRows.size(); ++i) {
            const QRectF line = sceneRect(lines[i]);
            QCOMPARE(line.left(), 23.0);
            QCOMPARE(line.right(), width - 23);
            QCOMPARE(line.top() - above, 17.0);
            QQuickItem *row = item(kRows[i]);
            QVERIFY2(row, qPrintable(kRows[i]));
            const qreal rowTop = sceneRect(row).top() + 8;
            QCOMPARE(rowTop - line.bottom(), 17.0);
            // A full-width row: icon 23 in, its label 13 after it, all of it pressable.
            QCOMPARE(sceneRect(row).left(), 0.0);
            QCOMPARE(sceneRect(row).width(), width);
            const QRectF drawn = drawnRect(row);
            QCOMPARE(drawn.left(), 23.0);
            QVERIFY(drawn.height() <= 20);
            QQuickItem *label = findItem(row, "label");
            QCOMPARE(label->property("text").toString(), kLabels[i]);
            QCOMPARE(label->property("font").value<QFont>().pixelSize(), 13);
            QCOMPARE(label->property("color").value<QColor>(), i == 4 ? QColor(255, 0, 0) : kNearWhite);
            QQuickItem *mark = findItem(row, i == 4 ? "picture" : "icon");
            QVERIFY(mark->isVisible());
            QCOMPARE(sceneRect(label).left() - sceneRect(mark).right(), 13.0);
            if (i != 4)
                QCOMPARE(mark->property("color").value<QColor>(), kAccent);
            above = rowTop + 20;
        }
        // The Log Out picture is the built asset, drawn 19 x 20.
        QQuickItem *picture = findItem(item("logOutRow"), "picture");
        QCOMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(sceneRect(picture).size(), QSizeF(19, 20));
        // The divider's colour: light grey at about half opacity over the backdrop.
        const QColor grey = lines[0]->property("color").value<QColor>();
        QCOMPARE(grey.rgb(), QColor(218, 217, 219).rgb());
        QVERIFY(qAbs(grey.alphaF() - 0.5) < 0.01);

        // The version line, centred, 8 above the tab bar's top edge.
        QQuickItem *version = item("versionText");
        QCOMPARE(version->property("text").toString(), QStringLiteral("version 1.2.14"));
        QCOMPARE(version->property("font").value<QFont>().pixelSize(), 12);
        QVERIFY(qAbs(sceneRect(version).center().x() - width / 2) <= 1);
        QCOMPARE(sceneRect(version).bottom(), ui->window->height() - kTabBar - 8);
        QVERIFY(sceneRect(version).top() > above + 8);

        // What a user reads is named by its text; every row is one named button.
        for (const char *name : {"settingsTitle", "accountEmail", "versionText"}) {
            QQuickItem *text = item(QString::fromLatin1(name));
            QCOMPARE(accessibleRole(text), QAccessible::StaticText);
            QCOMPARE(accessibleName(text), text->property("text").toString());
        }
        for (int i = 0; i < kRows.size(); ++i) {
            QCOMPARE(accessibleRole(item(kRows[i])), i == 5 ? QAccessible::CheckBox : QAccessible::Button);
            QCOMPARE(accessibleName(item(kRows[i])), kLabels[i]);
        }
        ui->save("settings");

        // Tab goes down the rows in order and round again.
        QStringList order;
        for (int presses = 0; presses <= kRows.size(); ++presses) {
            ui->key(Qt::Key_Tab);
            order << accessibleName(focused());
        }
        QCOMPARE(order, kLabels + QStringList{"Privacy Policy"});
        ui->key(Qt::Key_Tab);
        ui->key(Qt::Key_Tab);
        QCOMPARE(focused(), item("helpRow"));
        ui->save("settings-focus");
        QVERIFY(ui->rig->launcher.opened.isEmpty());
    }

    // Each page row opens its page by a click and by each activation key; the screen stays.
    void pagesOpen_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("activation");
        QTest::addColumn<QUrl>("page");
        const QUrl privacy("https://www.velmora.test/privacy/");
        const QUrl terms("https://www.velmora.test/terms/");
        const QUrl help("https://www.velmora.test/vpn-chat.php");
        const QUrl home("https://www.velmora.test");
        QTest::newRow("privacy, Return") << "privacyRow" << int(Qt::Key_Return) << privacy;
        QTest::newRow("terms, Enter") << "termsRow" << int(Qt::Key_Enter) << terms;
        QTest::newRow("help, Space") << "helpRow" << int(Qt::Key_Space) << help;
        QTest::newRow("share, Select") << "shareRow" << int(Qt::Key_Select) << home;
    }
    void pagesOpen() {
        QFETCH(QString, row);
        QFETCH(int, activation);
        QFETCH(QUrl, page);
        QVERIFY(showSettings());
        QQuickItem *screen = ui->currentScreen();

        ui->click(item(row));
        QCOMPARE(ui->rig->launcher.opened, QList<QUrl>{page});
        QVERIFY(ui->tabTo(item(row)) > 0);
        ui->key(Qt::Key(activation));
        QCOMPARE(ui->rig->launcher.opened, (QList<QUrl>{page, page}));

        // Nothing else: no navigation, no message, no tunnel call.
        QCOMPARE(ui->currentScreen(), screen);
        QCOMPARE(ui->depth(), 1);
        QVERIFY(ui->rig->tunnel.calls.isEmpty());
        QVERIFY(!ui->findAnywhere("snackBar") || !ui->findAnywhere("snackBar")->isVisible());
    }

    // Log Out by keyboard with the tunnel up: the sign-in screen alone (its sign-up link pushes),
    // the account forgotten, the tunnel stopped after the shell is gone.
    void logOutByKeyboard() {
        QVERIFY(showSettings());
        ui->rig->store->write("index", "0");
        ui->rig->store->write("index2", "0");
        ui->rig->tunnel.stage = QStringLiteral("connected");
        ui->rig->home->startTimer();
        QVERIFY(ui->tabTo(item("logOutRow")) > 0);
        ui->key(Qt::Key_Space);

        QVERIFY(ui->waitForScreen(Screen::SigninScreen));
        QCOMPARE(ui->depth(), 1);
        QCOMPARE(ui->currentScreen()->property("opensSignUp").toBool(), true);
        QTRY_COMPARE(ui->rig->tunnel.calls, (QStringList{"stage", "stop"}));
        QVERIFY(!ui->rig->home->refreshTimerRunning());
        for (const char *key : {"email", "logged", "index"})
            QVERIFY2(!ui->rig->store->value(key), key);
        QVERIFY(!QCoro::waitFor(ui->rig->store->read("password")));
        QCOMPARE(ui->rig->store->value("index2"), std::optional<QString>("0"));
        QVERIFY(ui->rig->launcher.opened.isEmpty());
    }

    // A short window: the page scrolls, the version line follows the list, and a row reached by
    // Tab is scrolled into the part above the tab bar. A long address is cut short.
    void shortWindow() {
        ui->window->resize(393, 420);
        QTRY_COMPARE(ui->window->height(), 420);
        QVERIFY(
            showSettings(QStringLiteral("a.very.long.address.of.somebody@subdomain.example.org.invalid")));
        QQuickItem *email = item("accountEmail");
        QTRY_VERIFY(email->property("truncated").toBool());
        QVERIFY(sceneRect(email).right() <= ui->window->width() - 23);
        QCOMPARE(accessibleName(email),
                 QStringLiteral("a.very.long.address.of.somebody@subdomain.example.org.invalid"));

        QQuickItem *logOut = item("logOutRow");
        QQuickItem *last = item("launchAtLoginRow");
        QQuickItem *version = item("versionText");
        QCOMPARE(sceneRect(version).top() - (sceneRect(last).bottom() - 8), 8.0);
        QVERIFY(sceneRect(logOut).bottom() > ui->window->height() - kTabBar); // behind the bar
        ui->save("settings-short");

        QVERIFY(ui->tabTo(logOut) > 0);
        QTRY_VERIFY(sceneRect(logOut).bottom() <= ui->window->height() - kTabBar);
        QVERIFY(sceneRect(logOut).top() >= 0);
        ui->save("settings-short-focus");
        QVERIFY(ui->tabTo(item("privacyRow")) > 0);
        QTRY_VERIFY(sceneRect(item("privacyRow")).top() >= 0);
    }
};

QTEST_MAIN(SettingsViewTest)
#include "test_settings_view.moc"
