// A new user's whole journey with the keyboard alone, in the real root on the fakes: the
// introduction, sign-up, activation, Home, connecting, a city found by searching the Locations tab,
// Settings and Log Out. The window must see no mouse event at all.
#include "UiTest.h"

#include "screens/HomeScreenState.h"
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
const QByteArray kCatalogue =
    R"([{"country_name":"Germany","country_code":"DE","cities":[{"city_name":"Berlin","servers":[{"ip":"198.51.100.7","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]},)"
    R"({"country_name":"Nigeria","country_code":"NG","cities":[{"city_name":"Lagos","servers":[{"ip":"198.51.100.9","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="}]}]}])";
const QByteArray kKeyPair =
    R"({"privatekey":"YAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","publickey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="})";

// Counts the mouse events that reach the window.
class MouseWatch : public QObject {
public:
    int events = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            ++events;
            break;
        default:
            break;
        }
        return false;
    }
};
} // namespace

class KeyboardJourneyTest : public UiTest {
    Q_OBJECT

    QQuickItem *item(const char *name) const {
        return UiRig::findVisual(ui->currentScreen(), QString::fromLatin1(name));
    }
    // Tabs to `target`, then presses `key` on it (none: only the focus).
    void activate(QQuickItem *target, Qt::Key key = Qt::Key_Return) {
        QVERIFY(target);
        QVERIFY2(ui->tabTo(target, 60) > 0, qPrintable(target->objectName()));
        if (key != Qt::Key_unknown)
            ui->key(key);
    }
    QQuickItem *shownTab() const {
        auto *loader = item("tabLoader");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }
    QQuickItem *inTab(const char *name) const {
        return UiRig::findVisual(shownTab(), QString::fromLatin1(name));
    }
    // Lets the fake clock run until the home screen's status is `status`.
    bool runUntil(const QString &status) {
        for (int i = 0; i < 300; ++i) {
            auto *home = shownTab() ? shownTab()->findChild<HomeScreenState *>() : nullptr;
            if (home && home->status() == status)
                return true;
            ui->rig->clock.advance(1s);
            QTest::qWait(10);
        }
        return false;
    }

private slots:
    void wholeJourney() {
        MouseWatch mouse;
        ui->window->installEventFilter(&mouse);
        ui->rig->always("/vpn-servers.php", kCatalogue);
        ui->rig->always("/vpn-closest.php", R"({"country_name":"Germany","city_name":"Berlin"})");
        ui->rig->always("/vpn-keys.php", kKeyPair);
        // The account requests in their order: registration, key registration, the shell's check
        // (not activated), the activation check, key registration, the shell's check again.
        for (const char *answer :
             {R"({"success":true})", R"({"ip":"10.8.0.2"})", R"({"authentication":true,"verified":false})",
              R"({"authentication":true,"verified":true})", R"({"ip":"10.8.0.2"})",
              R"({"authentication":true,"verified":true})"})
            ui->rig->answer("/vpn-auth.php", QByteArray(answer));
        ui->rig->pinger.script = {FakePinger::reply()};
        ui->rig->connectivity.release();

        // The introduction, then sign-up.
        QVERIFY(ui->waitForScreen(Screen::Onborading));
        activate(item("getStartedButton"));
        QVERIFY(ui->waitForScreen(Screen::SignUpScreen));
        activate(item("emailField")->property("input").value<QQuickItem *>(), Qt::Key_unknown);
        ui->type("ann@example.org");
        ui->key(Qt::Key_Tab);
        ui->type("Abcdefg1");
        ui->save("journey-signup");
        activate(item("signUpButton"));

        // Not activated yet: the activation screen; "Continue" once the mail's link was followed.
        QVERIFY(ui->waitForScreen(Screen::VerifyScreen));
        activate(item("continueButton"));
        QVERIFY(ui->waitForScreen(Screen::BottomNavScreen));
        QTRY_VERIFY(shownTab() && shownTab()->objectName() == QLatin1String("Home"));

        // Connect on the closest location.
        activate(inTab("powerButton"), Qt::Key_Space);
        QVERIFY(runUntil("connected"));
        QTRY_COMPARE(inTab("statusText")->property("text").toString(), QStringLiteral("Connected"));
        ui->save("journey-connected");

        // Locations: search, open the country, connect to its city.
        activate(item("tab1"));
        QTRY_VERIFY(shownTab() && shownTab()->objectName() == QLatin1String("SelectCountryScreen"));
        activate(inTab("searchInput"), Qt::Key_unknown);
        ui->type("Nig");
        // The found country's row (the closest location keeps its own row above).
        auto named = [&](const char *objectName, const char *property, const QString &value) -> QQuickItem * {
            for (QQuickItem *found : findVisualAll(shownTab(), QString::fromLatin1(objectName)))
                if (found->isVisible() && found->property(property).toString() == value)
                    return found;
            return nullptr;
        };
        QQuickItem *header = nullptr;
        QTRY_VERIFY((header = named("locationHeader", "text", QStringLiteral("Nigeria"))));
        ui->save("journey-search");
        activate(header);
        QQuickItem *city = nullptr;
        QTRY_VERIFY((city = named("connectButton", "city", QStringLiteral("Lagos"))));
        activate(city);
        QTRY_VERIFY(shownTab() && shownTab()->objectName() == QLatin1String("Home"));
        QTRY_COMPARE(ui->rig->home->countryIndex(), 1);
        QVERIFY(runUntil("connected"));
        QTRY_COMPARE(inTab("cardCity")->property("text").toString(), QStringLiteral("Lagos"));

        // Settings, Log Out: the sign-in screen, empty.
        activate(item("tab2"));
        QTRY_VERIFY(shownTab() && shownTab()->objectName() == QLatin1String("Settings"));
        activate(inTab("logOutRow"));
        QVERIFY(ui->waitForScreen(Screen::SigninScreen));
        QCOMPARE(item("emailField")->property("text").toString(), QString());
        ui->save("journey-signed-out");
        ui->rig->settle();

        ui->window->removeEventFilter(&mouse);
        QCOMPARE(mouse.events, 0);
    }
};

QTEST_MAIN(KeyboardJourneyTest)
#include "test_keyboard_journey.moc"
