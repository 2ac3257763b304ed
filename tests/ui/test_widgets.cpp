// The shared widgets and the theme inside the real root window, offscreen on the software renderer,
// driven by real mouse clicks and key presses on the window.
#include "AppRoot.h"
#include "ControllerRig.h"
#include "QmlMessenger.h"
#include "QmlNavigator.h"
#include "widgets/PasswordGenerator.h"

#include <QAccessible>
#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJSValue>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;

namespace {

// A page the way a screen uses the widgets: the texts live with an owner outside the fields and
// are bound both ways. The password field sits in a Loader so that a test can create it afresh.
const char kPage[] = R"(
import QtQuick
import QtQuick.Controls
import Velmora

Background {
    id: page
    property string email
    property string password
    property int emailEdits
    property int emailStates
    property int passwordEdits
    property int passwordStates
    property int presses
    property bool passwordShown: true

    Column {
        y: 60
        width: parent.width
        spacing: 32

        CustomTextField {
            objectName: "emailField"
            width: parent.width
            label: "Email"; hint: "Email"; icon: Theme.icons.email
            text: page.email
            onTextEdited: { page.email = text; page.emailEdits++ }
            onEditingStateChanged: page.emailStates++
        }
        Loader {
            width: parent.width
            active: page.passwordShown
            sourceComponent: CustomTextFieldP {
                objectName: "passwordField"
                label: "Password"; hint: "*********"; showGenerate: true
                text: page.password
                onTextEdited: { page.password = text; page.passwordEdits++ }
                onEditingStateChanged: page.passwordStates++
            }
        }
        CustomTextFieldP {
            objectName: "plainPasswordField"
            width: parent.width
            label: "Password"; hint: "*********"
        }
        FaceButton {
            objectName: "logIn"
            width: parent.width
            face: CustomButton { label: "Log In"; color: Theme.accent }
            onActivated: page.presses++
        }
    }
}
)";

QString accessibleName(QObject *item) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QAccessible::Role accessibleRole(QObject *item) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->role() : QAccessible::NoRole;
}

// Distance between two colours, channel by channel.
int colourDistance(const QColor &a, const QColor &b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ui::QmlNavigator> navigator;
    std::unique_ptr<ui::QmlMessenger> messenger;
    std::unique_ptr<test::ControllerRig> rig;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr;

    QQuickItem *stack() const { return window->findChild<QQuickItem *>("navigationStack"); }
    QQuickItem *currentScreen() const { return stack()->property("currentItem").value<QQuickItem *>(); }

    QQuickItem *addItem(const QByteArray &qml) {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Into the root's own content, beside the navigation stack and the message bar.
        item->setParentItem(window->property("contentItem").value<QQuickItem *>());
        return item;
    }

    // The page is not a QObject child of the window: look in it first, then in the root.
    QQuickItem *find(const char *name) const {
        if (auto *item = page ? page->findChild<QQuickItem *>(name) : nullptr)
            return item;
        return window->findChild<QQuickItem *>(name);
    }
    QQuickItem *inner(QQuickItem *field) const { return field->property("input").value<QQuickItem *>(); }
    QQuickItem *passwordField() const { return find("passwordField"); }

    // Geometry, not boundingRect(): a text input's bounding rectangle is its text's.
    static QRectF sceneRect(QQuickItem *item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    static QPoint centre(QQuickItem *item) { return sceneRect(item).center().toPoint(); }
    void click(QQuickItem *item) { QTest::mouseClick(window, Qt::LeftButton, {}, centre(item)); }
    void type(const char *text) {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window, *c);
    }
    QQuickItem *focused() const { return window->activeFocusItem(); }

    void save(const QString &name) {
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(VELMORA_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase() {
        // A light system preference must not lighten the program.
        qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
        ui::configureApplication(*qGuiApp);
        // The widgets are made here directly, not by a navigation that would register the fonts.
        ui::ensureFonts();
    }

    void init() {
        navigator = std::make_unique<ui::QmlNavigator>(nullptr);
        messenger = std::make_unique<ui::QmlMessenger>(nullptr);
        rig = std::make_unique<test::ControllerRig>(navigator.get(), messenger.get());
        rig->connectivity.gated = true; // the splash stays underneath
        engine = std::make_unique<QQmlApplicationEngine>();
        rig->context->attach(*engine);
        window = ui::loadRoot(*engine);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        page = addItem(kPage);
        QVERIFY(page);
        page->setSize(window->size());
        page->setZ(5); // over the splash, under the message bar
        QVERIFY(QQuickTest::qWaitForPolish(window));
    }

    void cleanup() {
        delete page;
        page = nullptr;
        rig->connectivity.kinds = QList<ConnectionKind>{ConnectionKind::None};
        rig->connectivity.release();
        QTRY_VERIFY(stack()->property("busy") == false && currentScreen() &&
                    currentScreen()->objectName() != QLatin1String("SplashScreen"));
        rig->settle();
        engine.reset();
        rig.reset();
        navigator.reset();
        messenger.reset();
        window = nullptr;
    }

    // Poppins, Roboto and both icon fonts come from the program's own resources, and every glyph
    // the icon table names is drawn by the font its entry names (not by a fallback).
    void fontsAndIconGlyphs() {
        QHash<QString, QRawFont> bundled;
        QDirIterator files(QStringLiteral(":/fonts"), {QStringLiteral("*.ttf")});
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QRawFont font(file.readAll(), 48);
            QVERIFY(font.isValid());
            bundled.insert(font.familyName(), font);
        }
        for (const QString &family : ui::requiredFontFamilies())
            QVERIFY2(bundled.contains(family), qPrintable(family));

        QQuickItem *probe =
            addItem("import QtQuick\nimport Velmora\nItem { property QtObject icons: Theme.icons }");
        QVERIFY(probe);
        auto *icons = probe->property("icons").value<QObject *>();
        QVERIFY(icons);
        const QMetaObject *meta = icons->metaObject();
        QHash<QString, QPainterPath> outlines;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QString name = QString::fromLatin1(meta->property(i).name());
            const QVariant value = meta->property(i).read(icons);
            if (value.metaType() != QMetaType::fromType<QJSValue>())
                continue; // the family names beside the entries
            const QVariantMap entry = value.value<QJSValue>().toVariant().toMap();
            const QString glyph = entry.value("glyph").toString();
            const QString family = entry.value("family").toString();
            QVERIFY2(glyph.size() == 1 && bundled.contains(family), qPrintable(name));
            const QRawFont &font = bundled[family];
            QVERIFY2(font.supportsCharacter(glyph.at(0)), qPrintable(name + " missing from " + family));
            const QList<quint32> indexes = font.glyphIndexesForString(glyph);
            QCOMPARE(indexes.size(), 1);
            outlines.insert(name, font.pathForGlyph(indexes.first()));
            QVERIFY2(!outlines[name].isEmpty(), qPrintable(name + " draws nothing"));
        }
        // Selected and unselected tabs, and the two eye states, look different.
        for (const auto &[a, b] :
             {std::pair{"home", "homeOutline"}, std::pair{"location", "locationOutline"},
              std::pair{"settings", "settingsOutline"}, std::pair{"eyeHidden", "eyeVisible"}})
            QVERIFY2(outlines[a] != outlines[b], a);
    }

    // A text without its own style: white Poppins, although the system asks for light.
    void unstyledTextIsWhitePoppins() {
        QQuickItem *label = addItem("import QtQuick\nimport QtQuick.Controls\nLabel { text: \"Velmora\" }");
        QVERIFY(label);
        QCOMPARE(label->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(QFontInfo(label->property("font").value<QFont>()).family(), QStringLiteral("Poppins"));
        QQuickItem *text = addItem("import QtQuick\nText { text: \"Velmora\" }");
        QVERIFY(text);
        QCOMPARE(QFontInfo(text->property("font").value<QFont>()).family(), QStringLiteral("Poppins"));
    }

    // The splash's Background, after the window changed size, again fills it corner to corner.
    void backgroundFollowsTheWindow() {
        page->setVisible(false);
        window->resize(500, 300);
        QTRY_COMPARE(currentScreen()->width(), 500.0);
        QTRY_COMPARE(window->grabWindow().size(), QSize(500, 300));
        const QImage image = window->grabWindow();
        QCOMPARE(image.pixelColor(1, 1).name(), QStringLiteral("#151c2f"));
        // Plain for two thirds of the diagonal, then into purple, reaching it at the far corner.
        QCOMPARE(image.pixelColor(400, 40).name(), QStringLiteral("#151c2f"));
        QVERIFY(colourDistance(image.pixelColor(498, 298), QColor("#403D7F")) < 12);
        // The other two corners are covered too, each in the colour of its place along the diagonal
        // (the bottom-left at a quarter of it, the top-right at three quarters: a fifth into purple).
        QCOMPARE(image.pixelColor(0, 299).name(), QStringLiteral("#151c2f"));
        QVERIFY(colourDistance(image.pixelColor(499, 0), QColor(30, 35, 63)) < 6);
    }

    void customButtonFace() {
        auto *button = find("logIn");
        auto *pill = find("customButtonPill");
        QVERIFY(button && pill);
        const QRectF area = sceneRect(pill);
        QCOMPARE(area.left(), 23.0);
        QCOMPARE(area.width(), 393.0 - 46);
        QCOMPARE(area.height(), 55.0);
        QCOMPARE(pill->property("radius").toReal(), 30.0);
        auto *label = find("customButtonLabel");
        QCOMPARE(label->property("text").toString(), QStringLiteral("Log In"));
        const QFont font = label->property("font").value<QFont>();
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Poppins"));
        QCOMPARE(font.pixelSize(), 20);
        QCOMPARE(font.weight(), QFont::DemiBold);

        save(QStringLiteral("widgets"));
        const QImage image = window->grabWindow();
        const QColor accent("#6B65D7");
        const int x = int(area.center().x());
        QCOMPARE(image.pixelColor(x, int(area.top()) + 4), accent);
        // The shadow below the pill is the button's colour over the backdrop, fading out.
        const QColor backdrop = image.pixelColor(x, int(area.bottom()) + 30);
        const QColor nearShadow = image.pixelColor(x, int(area.bottom()) + 3);
        QVERIFY(colourDistance(nearShadow, accent) < colourDistance(backdrop, accent) - 60);
        const QColor farShadow = image.pixelColor(x, int(area.bottom()) + 12);
        QVERIFY(colourDistance(nearShadow, accent) < colourDistance(farShadow, accent));
    }

    // Only the pill presses; mouse, Enter, Return, Space and Select all activate it once.
    void faceButtonActivation() {
        auto *button = find("logIn");
        auto *pill = find("customButtonPill");
        QCOMPARE(accessibleRole(button), QAccessible::Button);
        QCOMPARE(accessibleName(button), QStringLiteral("Log In"));

        QTest::mouseClick(window, Qt::LeftButton, {}, centre(pill));
        QCOMPARE(page->property("presses").toInt(), 1);
        const QPointF margin = pill->mapToScene(QPointF(-12, pill->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, margin.toPoint());
        QCOMPARE(page->property("presses").toInt(), 1);

        button->forceActiveFocus(Qt::TabFocusReason);
        int expected = 1;
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Select}) {
            QTest::keyClick(window, key);
            QCOMPARE(page->property("presses").toInt(), ++expected);
        }
        // Assistive technology presses it too.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
        QVERIFY(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(page->property("presses").toInt(), ++expected);
    }

    // Tab walks the controls in reading order, and back with Shift+Tab.
    void tabOrder() {
        auto *email = find("emailField");
        click(inner(email));
        QCOMPARE(focused(), inner(email));
        const QList<QQuickItem *> order{inner(passwordField()),
                                        passwordField()->findChild<QQuickItem *>("eyeButton"),
                                        passwordField()->findChild<QQuickItem *>("generateButton"),
                                        inner(find("plainPasswordField")),
                                        find("plainPasswordField")->findChild<QQuickItem *>("eyeButton"),
                                        find("logIn")};
        for (QQuickItem *next : order) {
            QTest::keyClick(window, Qt::Key_Tab);
            QCOMPARE(focused(), next);
            if (next == order.at(1))
                save(QStringLiteral("eye-focused"));
        }
        save(QStringLiteral("face-button-focused"));
        QTest::keyClick(window, Qt::Key_Backtab);
        QCOMPARE(focused(), order.at(order.size() - 2));
    }

    void fieldsNameThemselves() {
        auto *email = find("emailField");
        QCOMPARE(accessibleRole(inner(email)), QAccessible::EditableText);
        QCOMPARE(accessibleName(inner(email)), QStringLiteral("Email"));
        auto *label = email->findChild<QQuickItem *>("fieldLabel");
        QCOMPARE(accessibleRole(label), QAccessible::StaticText);
        QCOMPARE(accessibleName(label), QStringLiteral("Email"));
        QCOMPARE(accessibleName(inner(passwordField())), QStringLiteral("Password"));
        auto *generate = passwordField()->findChild<QQuickItem *>("generateButton");
        QCOMPARE(accessibleRole(generate), QAccessible::Button);
        QCOMPARE(accessibleName(generate), QStringLiteral("Generate Password"));
    }

    // The editing-state signal: placing the cursor in the still empty field counts (by click or by
    // Tab), and so do typing, moving the cursor and selecting; the owner gets each typed text.
    void editingState() {
        auto *email = find("emailField");
        QCOMPARE(page->property("emailStates").toInt(), 0);
        QCOMPARE(page->property("passwordStates").toInt(), 0);
        click(inner(email));
        QVERIFY(page->property("emailStates").toInt() > 0);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(focused(), inner(passwordField()));
        QVERIFY(page->property("passwordStates").toInt() > 0);
        QTest::keyClick(window, Qt::Key_Backtab);

        struct Step {
            const char *what;
            std::function<void()> act;
        };
        const QList<Step> steps{
            {"type", [&] { type("ab@c"); }},
            {"cursor left", [&] { QTest::keyClick(window, Qt::Key_Left); }},
            {"select all", [&] { QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier); }}};
        for (const Step &step : steps) {
            const int before = page->property("emailStates").toInt();
            step.act();
            QVERIFY2(page->property("emailStates").toInt() > before, step.what);
        }
        QCOMPARE(page->property("email").toString(), QStringLiteral("ab@c"));
        QCOMPARE(page->property("emailEdits").toInt(), 4);
    }

    // The eye flips hidden and visible; the field starts hidden each time it is created.
    void eyeToggle() {
        click(inner(passwordField()));
        type("Secret1");
        QCOMPARE(page->property("password").toString(), QStringLiteral("Secret1"));
        auto check = [&](bool hidden) {
            auto *field = passwordField();
            QCOMPARE(field->property("hidden").toBool(), hidden);
            const QString shown = hidden ? QString(7, QChar(0x2022)) : QStringLiteral("Secret1");
            QCOMPARE(inner(field)->property("displayText").toString(), shown);
            // Assistive technology reads the field as it is shown, under its name.
            QAccessibleInterface *input = QAccessible::queryAccessibleInterface(inner(field));
            QCOMPARE(input->text(QAccessible::Name), QStringLiteral("Password"));
            QCOMPARE(input->text(QAccessible::Value), shown);
            QCOMPARE(input->textInterface()->text(0, input->textInterface()->characterCount()), shown);
            auto *eye = field->findChild<QQuickItem *>("eyeButton");
            QCOMPARE(accessibleName(eye),
                     hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
            auto *glyph = field->findChild<QQuickItem *>("eyeIcon");
            QCOMPARE(glyph->property("text").toString(),
                     hidden ? QStringLiteral("\ue8f5") : QStringLiteral("\ue8f4"));
        };
        check(true);
        save(QStringLiteral("password-hidden"));
        auto *eye = passwordField()->findChild<QQuickItem *>("eyeButton");
        click(eye);
        check(false);
        save(QStringLiteral("password-visible"));
        click(eye);
        check(true);

        // From the keyboard: Enter, Space and Select each flip it.
        eye->forceActiveFocus(Qt::TabFocusReason);
        bool hidden = true;
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Select}) {
            QTest::keyClick(window, key);
            hidden = !hidden;
            check(hidden);
        }
        QVERIFY(!passwordField()->property("hidden").toBool());
        // And assistive technology's press.
        QAccessible::queryAccessibleInterface(eye)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        check(true);

        // Created afresh: hidden again, the text still the owner's.
        page->setProperty("passwordShown", false);
        QTRY_VERIFY(!passwordField());
        page->setProperty("passwordShown", true);
        QTRY_VERIFY(passwordField());
        check(true);
    }

    // "Generate Password" replaces the whole text with 16 fresh characters, as one edit the owner
    // sees, and the owner's binding still drives the field afterwards.
    void generatePassword() {
        click(inner(passwordField()));
        type("old");
        const int editsBefore = page->property("passwordEdits").toInt();
        auto *generate = passwordField()->findChild<QQuickItem *>("generateButton");
        auto *fill = passwordField()->findChild<QQuickItem *>("generateFill");
        const QRectF area = sceneRect(generate);
        QCOMPARE(area.left(), 23.0);
        const QRectF fieldArea = sceneRect(inner(passwordField()));
        QCOMPARE(area.top(), fieldArea.bottom() + 8);
        QCOMPARE(fill->property("color").value<QColor>(), QColor("#6B65D7"));

        QStringList generated;
        for (int i = 0; i < 2; ++i) {
            click(generate);
            const QString text = page->property("password").toString();
            QCOMPARE(text.size(), 16);
            for (QChar c : text)
                QVERIFY(kPasswordAlphabet.contains(c));
            QCOMPARE(inner(passwordField())->property("text").toString(), text);
            QCOMPARE(page->property("passwordEdits").toInt(), editsBefore + i + 1); // one edit per press
            generated << text;
        }
        QVERIFY(generated[0] != generated[1]);
        click(passwordField()->findChild<QQuickItem *>("eyeButton"));
        save(QStringLiteral("password-generated"));

        // Enter on the focused button generates too, and so does assistive technology's press.
        generate->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(page->property("password").toString() != generated[1]);
        generated << page->property("password").toString();
        QAccessible::queryAccessibleInterface(generate)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QVERIFY(page->property("password").toString() != generated[2]);
        QCOMPARE(page->property("password").toString().size(), 16);

        // The owner changes its text (as the sign-up shortcut does): the field follows.
        page->setProperty("password", QStringLiteral("fromOwner1"));
        QCOMPARE(inner(passwordField())->property("text").toString(), QStringLiteral("fromOwner1"));
    }

    void snackBar() {
        const QString text = QStringLiteral("Cannot connect to our our servers. ").repeated(5);
        messenger->showCustomSnackBar(text);
        auto *bar = find("snackBar");
        QVERIFY(bar);
        QTRY_COMPARE(bar->y() + bar->height(), 852.0 - 20);
        QCOMPARE(bar->x(), 20.0);
        QCOMPARE(bar->width(), 393.0 - 40);

        auto *title = find("snackBarTitle");
        auto *message = find("snackBarMessage");
        auto *box = find("snackBarBox");
        QCOMPARE(title->property("text").toString(), QStringLiteral("Error"));
        QCOMPARE(message->property("text").toString(), text);
        const QFont titleFont = title->property("font").value<QFont>();
        const QFont messageFont = message->property("font").value<QFont>();
        QCOMPARE(titleFont.pixelSize(), 16);
        QCOMPARE(titleFont.weight(), QFont::ExtraBold);
        QCOMPARE(messageFont.pixelSize(), 14);
        QCOMPARE(messageFont.weight(), QFont::Light);
        QCOMPARE(title->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(message->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(box->property("radius").toReal(), 15.0);
        QCOMPARE(title->mapToItem(box, QPointF(0, 0)), QPointF(16, 16));
        QCOMPARE(box->height(), message->mapToItem(box, QPointF(0, message->height())).y() + 16);
        QVERIFY(box->height() > 100); // the long message wrapped
        QCOMPARE(accessibleName(title), QStringLiteral("Error"));
        QCOMPARE(accessibleName(message), text);

        // What lies behind is blurred where the renderer can; the software renderer (the one these
        // tests run on) cannot, and shows the bar plain.
        const bool software = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        QTRY_COMPARE(bar->property("blurred").toBool(), !software);
        save(QStringLiteral("snackbar-long"));
        const QImage image = window->grabWindow();
        const QPoint inside = box->mapToScene(QPointF(box->width() - 8, box->height() / 2)).toPoint();
        QCOMPARE(image.pixelColor(inside), QColor("#F44336"));

        // Swiped sideways past a quarter of its width, it leaves before its time.
        const QPoint from = box->mapToScene(QPointF(40, box->height() / 2)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int dx = 10; dx <= 200; dx += 10)
            QTest::mouseMove(window, from + QPoint(dx, 0), 5);
        QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(200, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->property("shown").toBool(), 1000); // its stay ends 3 s after show()
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), 2500);
        QCOMPARE(box->x(), 0.0);
    }
};

QTEST_MAIN(WidgetsTest)
#include "test_widgets.moc"
