// The activation, update and onboarding views in the real root, on the fakes, driven by real mouse
// clicks, drags and key presses on the window. The onboarding strip's advance runs on the rig's
// fake clock; only the strip's own 800 ms move and the indicator's 500 ms resize run in real time.
#include <QtTest>

// Qt 6.4 types text into widgets only; UiRig::type() types into the window, one key at a time.
namespace QTest {
inline void keyClicks(QWindow *window, const QString &text) {
    for (const QChar c : text)
        keyClick(window, c.toLatin1());
}
} // namespace QTest

#include "UiTest.h"

#include "screens/OnboardingState.h"
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

// Delegates of the strip and the indicator's repeater are found through the visual tree.
QQuickItem *findItem(QQuickItem *root, const QString &name) {
    return UiRig::findVisual(root, name);
}

const char kActivationText[] = "We have sent you an email containing a link to activate your account. Please "
                               "activate your\naccount to continue.";
const char kUpdateText[] =
    "There is a new Velmora VPN software update available.This update includes speed and\n"
    "security enhancements to ensure \nthe best experience for you.";

} // namespace

class IntroViewsTest : public UiTest {
    Q_OBJECT

    QQuickItem *item(const char *name) const { return ui->find(QString::fromLatin1(name)); }
    QQuickItem *focused() const { return ui->window->activeFocusItem(); }
    bool isAt(Screen screen, int depth) { return ui->waitForScreen(screen) && ui->depth() == depth; }

    // The onboarding screen and its parts, which stay reachable while another screen is on top.
    QPointer<QQuickItem> intro;
    OnboardingState *onboarding() const {
        return intro->findChild<OnboardingState *>(QStringLiteral("state"));
    }
    QQuickItem *strip() const { return intro->findChild<QQuickItem *>(QStringLiteral("pageStrip")); }
    QObject *glide() const { return strip()->findChild<QObject *>(QStringLiteral("pageGlide")); }
    // The page resting in the strip: its delegate is at the strip's left edge.
    int pageAtRest() const {
        for (int i = 0; i < 3; ++i) {
            QQuickItem *page = findItem(strip(), QStringLiteral("page%1").arg(i));
            if (page && qAbs(page->x()) < 0.5)
                return i;
        }
        return -1;
    }
    // Which indicator bar is the wide one (39), with the others narrow (10); -1 otherwise.
    int wideBar() const {
        int wide = -1;
        for (int i = 0; i < 3; ++i) {
            const qreal width = findItem(intro, QStringLiteral("indicatorBar%1").arg(i))->width();
            if (qFuzzyCompare(width, 39.0))
                wide = i;
            else if (!qFuzzyCompare(width, 10.0))
                return -1;
        }
        return wide;
    }
    // The strip, its state, the indicator and the visible page agree on `page` and nothing moves.
    bool restsOn(int page) const {
        return onboarding()->currentIndex() == page && strip()->property("currentIndex").toInt() == page &&
               pageAtRest() == page && wideBar() == page && !glide()->property("running").toBool() &&
               !strip()->property("moving").toBool();
    }
    QPoint stripCentre() const { return sceneRect(strip()).center().toPoint(); }

    void showIntro() {
        intro = ui->show(Screen::Onborading);
        QVERIFY(intro);
        // The advance starts once the screen is the top of the stack.
        QTRY_VERIFY(onboarding()->advancing());
        QVERIFY(restsOn(0));
    }

    // A finger drag across the strip's picture by `dx`, in small steps, starting on the side it
    // leaves from.
    void drag(int dx) {
        const QRectF area = sceneRect(strip());
        const QPoint start(int(dx > 0 ? area.left() + 20 : area.right() - 20),
                           int(area.top() + area.height() / 4));
        QTest::mousePress(ui->window, Qt::LeftButton, {}, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(ui->window, start + QPoint(dx * i / steps, 0));
            QTest::qWait(16);
        }
        // The advance holds for the whole drag, not just until the strip takes the drag over.
        QVERIFY(onboarding()->pressed());
        QVERIFY(!onboarding()->advancing());
        QTest::mouseRelease(ui->window, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }

private slots:
    // "Continue" by mouse, then by keyboard: each starts its own account check, and an account
    // that is still not activated gets the message bar while the screen stays.
    void continueChecksTheAccount() {
        ui->rig->seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}});
        QVERIFY(ui->show(Screen::VerifyScreen));
        ui->save("verify");
        // The message bar is made when first needed.
        QVERIFY(!ui->findAnywhere(QStringLiteral("snackBar")));

        ui->rig->answer(R"({"authentication":true,"verified":false})");
        ui->click(item("continueButton"));
        QTRY_COMPARE(ui->rig->paths().size(), 1);
        QCOMPARE(ui->rig->form(0).first(), (QPair<QString, QString>{"email", "a@example.org"}));
        QTRY_VERIFY(ui->findAnywhere(QStringLiteral("snackBar")));
        QQuickItem *bar = ui->findAnywhere(QStringLiteral("snackBar"));
        QTRY_VERIFY(bar->property("shown").toBool());
        QCOMPARE(bar->property("message").toString(),
                 QStringLiteral("Please activate your account to continue."));
        QTRY_VERIFY(qAbs(sceneRect(bar).bottom() - (ui->window->height() - 20)) < 0.5); // slid fully in
        ui->save("verify_message");

        ui->rig->answer(R"({"authentication":true,"verified":false})");
        QVERIFY(ui->tabTo(item("continueButton")) > 0);
        ui->key(Qt::Key_Enter);
        QTRY_COMPARE(ui->rig->paths().size(), 2);
        QCOMPARE(ui->rig->paths().at(1), ui->rig->paths().at(0));
        ui->rig->settle();
        QVERIFY(isAt(Screen::VerifyScreen, 1));
    }

    void logoutForgetsTheCredentials() {
        ui->rig->seed(
            {{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}, {"onboard", "true"}});
        QVERIFY(ui->show(Screen::VerifyScreen));
        ui->click(item("logoutButton"));
        QVERIFY(isAt(Screen::SigninScreen, 1));
        ui->rig->settle();
        QVERIFY(!ui->rig->store->value("email"));
        QVERIFY(!ui->rig->store->value("logged"));
        QVERIFY(!QCoro::waitFor(ui->rig->store->read("password")));
        QCOMPARE(ui->rig->store->value("onboard"), QStringLiteral("true"));
        QVERIFY(ui->rig->paths().isEmpty());
    }

    void updateNowOpensTheWebsiteAndStays() {
        QVERIFY(ui->show(Screen::VersionScreen));
        ui->save("update");
        ui->click(item("updateNowButton"));
        ui->click(item("updateNowButton"));
        const QUrl home(QStringLiteral("https://www.velmora.test")); // the rig's website
        QCOMPARE(ui->rig->launcher.opened, (QList<QUrl>{home, home}));
        QTest::qWait(50);
        QVERIFY(isAt(Screen::VersionScreen, 1));
    }

    void notNowShowsTheMainShellAlone() {
        QVERIFY(ui->show(Screen::VersionScreen));
        ui->click(item("notNowButton"));
        QVERIFY(isAt(Screen::BottomNavScreen, 1));
        QVERIFY(ui->rig->launcher.opened.isEmpty());
    }

    // Three groups spread evenly down the window, the picture 300 high from our artwork, the
    // texts 8 apart, the buttons as each screen stacks them.
    void activationAndUpdateLayout_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("parts"); // picture, title, text, pill button, text button
        QTest::addColumn<int>("buttonGap");
        QTest::newRow("activation") << int(Screen::VerifyScreen)
                                    << QStringList{"verifyPicture", "verifyTitle", "verifyText",
                                                   "continueButton", "logoutButton"}
                                    << 8;
        QTest::newRow("update") << int(Screen::VersionScreen)
                                << QStringList{"updatePicture", "updateTitle", "updateText",
                                               "updateNowButton", "notNowButton"}
                                << 0;
    }
    void activationAndUpdateLayout() {
        QFETCH(int, screen);
        QFETCH(QStringList, parts);
        QFETCH(int, buttonGap);
        QVERIFY(ui->show(Screen(screen)));
        QList<QRectF> r;
        for (const QString &name : parts) {
            QQuickItem *part = ui->find(name);
            QVERIFY2(part, qPrintable(name));
            r << sceneRect(part);
        }
        QQuickItem *picture = ui->find(parts[0]);
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(QSizeF(picture->implicitWidth(), picture->implicitHeight()), QSizeF(600, 600));
        QCOMPARE(r[0].height(), 300.0);

        const qreal height = ui->window->height();
        const qreal textsTop = r[1].top() - 8;
        const qreal textsBottom = r[2].bottom() + 8;
        const qreal gaps[] = {r[0].top(), textsTop - r[0].bottom(), r[3].top() - textsBottom,
                              height - r[4].bottom()};
        for (qreal gap : gaps)
            QVERIFY2(
                qAbs(gap - gaps[0]) < 1 && gap > 0,
                qPrintable(
                    QStringLiteral("gaps %1 %2 %3 %4").arg(gaps[0]).arg(gaps[1]).arg(gaps[2]).arg(gaps[3])));
        QCOMPARE(r[2].top() - r[1].bottom(), 8.0);
        QCOMPARE(r[4].top() - r[3].bottom(), qreal(buttonGap));
        for (const QRectF &part : {r[0], r[1], r[2], r[4]})
            QVERIFY(qAbs(part.center().x() - ui->window->width() / 2.0) < 1);
        QCOMPARE(r[3].width(), ui->window->width());
    }

    // Names equal the visible labels (and the exact texts); Tab walks the controls in reading order.
    void accessibilityAndTabOrder_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("texts");    // objectName=name, read as static text
        QTest::addColumn<QStringList>("controls"); // objectName=name, in Tab order
        QTest::newRow("activation") << int(Screen::VerifyScreen)
                                    << QStringList{"verifyTitle=Activate Your Account",
                                                   QStringLiteral("verifyText=") + kActivationText}
                                    << QStringList{"continueButton=Continue", "logoutButton=Logout"};
        QTest::newRow("update") << int(Screen::VersionScreen)
                                << QStringList{"updateTitle=Software Update!",
                                               QStringLiteral("updateText=") + kUpdateText}
                                << QStringList{"updateNowButton=Update Now", "notNowButton=Not Now"};
        QTest::newRow("onboarding") << int(Screen::Onborading)
                                    << QStringList{"pageTitle=Global Network",
                                                   "pageSubtitle=We have a large network of 10Gbps and 1Gbps "
                                                   "servers spread across many "
                                                   "countries and cities."}
                                    << QStringList{"pageStrip=Global Network",
                                                   "getStartedButton=Get Started"};
    }
    void accessibilityAndTabOrder() {
        QFETCH(int, screen);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, controls);
        QQuickItem *root = ui->show(Screen(screen));
        QVERIFY(root);
        // The first page's texts for the onboarding screen.
        QQuickItem *scope = findItem(root, QStringLiteral("page0"));
        for (const QString &entry : texts) {
            const QString name = entry.section('=', 0, 0);
            QQuickItem *text = findItem(scope ? scope : root, name);
            QVERIFY2(text, qPrintable(name));
            QCOMPARE(text->property("text").toString(), entry.section('=', 1));
            QCOMPARE(accessibleName(text), entry.section('=', 1));
            QCOMPARE(accessibleRole(text), QAccessible::StaticText);
        }
        QList<QQuickItem *> order;
        for (const QString &entry : controls) {
            QQuickItem *control = findItem(root, entry.section('=', 0, 0));
            QVERIFY2(control, qPrintable(entry));
            QCOMPARE(accessibleName(control), entry.section('=', 1));
            QVERIFY(accessibleRole(control) == QAccessible::Button ||
                    accessibleRole(control) == QAccessible::List);
            order << control;
        }
        QVERIFY(ui->tabTo(order.first()) > 0);
        for (int i = 1; i < order.size(); ++i) {
            ui->key(Qt::Key_Tab);
            QVERIFY2(order[i]->hasActiveFocus(), qPrintable(controls[i]));
        }
        ui->key(Qt::Key_Backtab);
        QVERIFY(order[order.size() - 2]->hasActiveFocus());
        if (screen == int(Screen::Onborading))
            ui->save("onboarding_strip_focus");
    }

    // Left alone the pages cycle 1, 2, 3, 1 every 4 s, each move landing in place, and the wide bar
    // follows; each picture comes from our artwork (names with blanks and brackets included).
    void pagesCycleByThemselves() {
        showIntro();
        QCOMPARE(strip()->width(), ui->window->width());
        QCOMPARE(strip()->height(), ui->window->height() * 0.62);
        const QStringList titles{"Global Network", "Global Network", "No Logs Policy"};
        for (int step = 0; step < 4; ++step) {
            const int page = step % 3;
            if (step > 0) {
                ui->rig->clock.advance(3900ms);
                QTest::qWait(50);
                QVERIFY(restsOn((page + 2) % 3)); // not yet
                ui->rig->clock.advance(100ms);
            }
            QTRY_VERIFY_WITH_TIMEOUT(restsOn(page), 3000);
            QQuickItem *shown = findItem(strip(), QStringLiteral("page%1").arg(page));
            QQuickItem *image = findItem(shown, QStringLiteral("pageImage"));
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
            QCOMPARE(QSizeF(image->implicitWidth(), image->implicitHeight()), QSizeF(680, 340));
            QCOMPARE(accessibleName(strip()), titles[page]);
            if (step < 3)
                ui->save(QStringLiteral("onboarding_page%1").arg(page + 1));
        }
    }

    // A press on the strip holds the advance; the release starts a full period again.
    void pressPausesTheAdvance() {
        showIntro();
        QTest::mousePress(ui->window, Qt::LeftButton, {}, stripCentre());
        QTRY_VERIFY(onboarding()->pressed());
        QVERIFY(!onboarding()->advancing());
        ui->rig->clock.advance(10s);
        QTest::qWait(50);
        QVERIFY(restsOn(0));
        QTest::mouseRelease(ui->window, Qt::LeftButton, {}, stripCentre());
        QTRY_VERIFY(!onboarding()->pressed());
        QVERIFY(onboarding()->advancing());
        ui->rig->clock.advance(4s);
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(1), 3000);

        // A tap past the middle of a move: the strip comes to rest on the nearer page, the next
        // one, and the indicator with it.
        ui->rig->clock.advance(4s);
        QTRY_VERIFY(qAbs(strip()->property("offset").toReal() - 1.3) < 0.15);
        QTest::mouseClick(ui->window, Qt::LeftButton, {}, stripCentre());
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(2), 3000);
    }

    // Swipes go both ways round the endless strip; the arrow keys on the focused strip do the same.
    void swipesAndArrowKeys() {
        showIntro();
        drag(int(strip()->width() * 0.6)); // right: back from the first page to the last
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(2), 3000);
        drag(-int(strip()->width() * 0.6));
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(0), 3000);
        drag(-int(strip()->width() * 0.6));
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(1), 3000);

        QVERIFY(ui->tabTo(strip()) > 0);
        ui->key(Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(2), 3000);
        ui->key(Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(0), 3000);
        ui->key(Qt::Key_Left);
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(2), 3000);
    }

    // "Get Started" by mouse and by keyboard on the first page: the introduction counts as seen,
    // the sign-up screen goes on top, the advance stops under it and resumes on coming back.
    void getStarted_data() {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("keyboard") << true;
    }
    void getStarted() {
        QFETCH(bool, byKeyboard);
        showIntro();
        QQuickItem *button = item("getStartedButton");
        QCOMPARE(sceneRect(button).size(), QSizeF(320, 55));
        // Strip, 32, indicator (10 high), 10, then the button, the two groups spread evenly.
        QQuickItem *indicator = item("pageIndicator");
        const QRectF s = sceneRect(strip()), i = sceneRect(indicator), b = sceneRect(button);
        QCOMPARE(i.top() - s.bottom(), 32.0);
        QCOMPARE(i.height(), 10.0);
        const qreal gap = s.top();
        QVERIFY(gap > 0);
        QVERIFY(qAbs(b.top() - (i.bottom() + 10) - gap) < 1);
        QVERIFY(qAbs(ui->window->height() - b.bottom() - gap) < 1);

        if (byKeyboard) {
            QVERIFY(ui->tabTo(button) > 0);
            ui->save("onboarding_button_focus");
            ui->key(Qt::Key_Return);
        } else {
            ui->click(button);
        }
        QVERIFY(isAt(Screen::SignUpScreen, 2));
        QCOMPARE(ui->rig->store->value("onboard"), QStringLiteral("true"));
        QVERIFY(!onboarding()->current());
        QVERIFY(!onboarding()->advancing());
        ui->rig->clock.advance(10s);
        QTest::qWait(50);
        QVERIFY(restsOn(0));

        ui->navigator->back();
        QVERIFY(isAt(Screen::Onborading, 1));
        QCOMPARE(ui->currentScreen(), intro.data());
        QVERIFY(onboarding()->current());
        ui->rig->clock.advance(4s);
        QTRY_VERIFY_WITH_TIMEOUT(restsOn(1), 3000);
    }
};

QTEST_MAIN(IntroViewsTest)
#include "test_intro_views.moc"
