// The sign-in, sign-up and password reset views in the real root, on the fakes, driven by real mouse
// clicks and key presses on the window.
#include "UiTest.h"

#include "controllers/AuthController.h"
#include "screens/ForgotState.h"
#include "screens/PasswordChecklist.h"
#include "screens/SignUpState.h"
#include "screens/SigninState.h"
#include <QtQml/qqmlextensionplugin.h>

// Drives the account screens through the window itself and checks three things: what is drawn,
// what the controllers hold and which form the fake server received. A test shows a screen, finds
// its controls by object name in whichever screen is current, clicks or types, and waits for the
// outcome. The server's answer has to be registered before the click or key that sends the
// request. Lookups follow the current screen, so a test waits for a navigation to finish before it
// asks for the next control. Pictures taken along the way also run the accessibility walk.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_CorePlugin)

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

using Form = QList<QPair<QString, QString>>;

// The checklist's three states as the tests expect them: grey before the first evaluation, red for
// a missed rule, accent for one that is met. The bar's segments use only grey and accent.
const QColor kAccent("#6B65D7");
const QColor kGrey("#D3D3D3");
const QColor kRed("#F9433E");

// A missing item gives an invalid QColor, which equals none of the three colours above, so the
// comparison fails instead of the lookup crashing.
QColor colourOf(QQuickItem *item) {
    return item ? item->property("color").value<QColor>() : QColor();
}

// Delegates of a Repeater are children in the item tree only, not QObject children.
QQuickItem *findItem(QQuickItem *root, const QString &name) {
    // Also ends the search for callers that have no current screen.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Depth first, so when a name occurs twice the first one in child order wins.
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// A CustomTextField's inner text input.
QQuickItem *inputOf(QQuickItem *field) {
    // The keyboard focus and the typed text belong to this inner item, not to the field around it,
    // so clicks, focus checks and text checks go through it.
    return field ? field->property("input").value<QQuickItem *>() : nullptr;
}

} // namespace

// Qt Test runs a slot once per row of its `_data` partner, with init() and cleanup() around each
// row. A row therefore starts with a new rig, and request 0 is the first one that row caused.
class AccountViewsTest : public UiTest {
    Q_OBJECT

    template <typename State> State *stateOf(QQuickItem *screen) const {
        // Matches by type as well as by name: asking for a state class the screen does not hold
        // gives null, and callers use the result unchecked.
        return screen ? screen->findChild<State *>(QStringLiteral("state")) : nullptr;
    }
    QQuickItem *item(const char *name) const {
        // Searches the current screen at the moment of the call. With two sign-in screens on the
        // stack, the same name therefore finds the upper one's control.
        const QString wanted = QString::fromLatin1(name);
        if (QQuickItem *found = ui->find(wanted))
            return found;
        // find() looks only below the screen; this also accepts the screen itself.
        return findItem(ui->currentScreen(), wanted);
    }
    // The text as the field shows it, read apart from the controller's copy so that a test can
    // compare the two.
    QString textOf(const char *field) const { return inputOf(item(field))->property("text").toString(); }
    QQuickItem *focused() const { return ui->window->activeFocusItem(); }

    // The checklist as drawn: each line's dot and text share one colour; the bar's segments.
    QList<QColor> lineColours() const {
        QList<QColor> out;
        for (int i = 0; i < 4; ++i) {
            const QColor dot = colourOf(item(qPrintable(QStringLiteral("checklistDot%1").arg(i))));
            const QColor text = colourOf(item(qPrintable(QStringLiteral("checklistLine%1").arg(i))));
            // A dot and text that disagree yield an invalid colour, which no expected list
            // contains.
            out << (dot == text ? dot : QColor());
        }
        return out;
    }
    QList<QColor> segmentColours() const {
        QList<QColor> out;
        for (int i = 0; i < 4; ++i)
            out << colourOf(item(qPrintable(QStringLiteral("checklistSegment%1").arg(i))));
        return out;
    }

    // Waits until the current screen is `screen` at `depth` with the stack at rest.
    bool isAt(Screen screen, int depth) { return ui->waitForScreen(screen) && ui->depth() == depth; }

    // Leaves the stack at depth 2, with the reset screen over the root sign-in, so that going back
    // has somewhere to lead.
    void pushForgotScreen() {
        QVERIFY(ui->show(Screen::SigninScreen, {{"opensSignUp", true}}));
        ui->click(item("forgotLink"));
        QVERIFY(isAt(Screen::ForgotScreen, 2));
    }

private slots:
    // The sign-in screen's argument reaches its state and decides where "Sign Up" leads; both
    // screens edit one e-mail text.
    void linksFollowTheArgument() {
        // The stack goes from depth 1 to 2, 3 and back to 2: links push new screens until the
        // second sign-in, whose "Sign Up" returns to the sign-up screen already below it.
        QQuickItem *root = ui->show(Screen::SigninScreen, {{"opensSignUp", true}});
        QVERIFY(root);
        QCOMPARE(stateOf<SigninState>(root)->opensSignUp(), true);
        QVERIFY(!item("backButton")->isVisible()); // nothing below
        ui->save("signin");

        ui->click(item("signUpLink"));
        QQuickItem *signUp = ui->waitForScreen(Screen::SignUpScreen);
        QVERIFY(signUp);
        QCOMPARE(ui->depth(), 2);
        QVERIFY(item("backButton")->isVisible());
        // Typed on this screen only; the later checks find it on a screen created afterwards and
        // again on this one.
        ui->click(inputOf(item("emailField")));
        ui->type("ann@example.org");

        ui->click(item("logInLink"));
        QQuickItem *second = ui->waitForScreen(Screen::SigninScreen);
        // waitForScreen() matches by name, and the root has the same name. Comparing the objects
        // shows that a second sign-in screen was opened rather than the root uncovered.
        QVERIFY(second && second != root);
        QCOMPARE(ui->depth(), 3);
        QCOMPARE(stateOf<SigninState>(second)->opensSignUp(), false);
        QCOMPARE(textOf("emailField"), QStringLiteral("ann@example.org"));

        // `opensSignUp` is false here, so the link goes back. The depth of 2 and the identical
        // object rule out a fresh sign-up screen.
        ui->click(item("signUpLink"));
        QVERIFY(isAt(Screen::SignUpScreen, 2));
        QCOMPARE(ui->currentScreen(), signUp);
        QCOMPARE(textOf("emailField"), QStringLiteral("ann@example.org"));
    }

    void signInByKeyboard_data() {
        QTest::addColumn<int>("activation");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("refusal"); // empty: the shell opens
        // signInByKeyboard() compares this row's tag to decide when to take the loading picture,
        // so the two strings must stay the same.
        QTest::newRow("Return, accepted")
            << int(Qt::Key_Return) << QByteArray(R"({"authentication":true})") << QString();
        QTest::newRow("Enter, refused")
            << int(Qt::Key_Enter) << QByteArray(R"({"authentication":false,"message":"Wrong password"})")
            << QStringLiteral("Wrong password");
        QTest::newRow("Space, accepted")
            << int(Qt::Key_Space) << QByteArray(R"({"authentication":true})") << QString();
        QTest::newRow("Select, refused")
            << int(Qt::Key_Select) << QByteArray(R"({"authentication":false,"message":"No such account"})")
            << QStringLiteral("No such account");
    }
    void signInByKeyboard() {
        QFETCH(int, activation);
        QFETCH(QByteArray, answer);
        QFETCH(QString, refusal);
        QVERIFY(ui->show(Screen::SigninScreen, {{"opensSignUp", true}}));

        // tabTo() gives -1 when the limit of presses runs out, hence the test for a positive
        // number.
        QVERIFY(ui->tabTo(inputOf(item("emailField"))) > 0);
        ui->type("ann@example.org");
        // A single Tab must lead from the e-mail straight to the password.
        ui->key(Qt::Key_Tab);
        QCOMPARE(focused(), inputOf(item("passwordField")));
        ui->type("s3cret pass");
        QQuickItem *button = item("logInButton");
        // More than one press is needed: "Show password" and "Forgot Password?" come before "Log
        // In" in the Tab order.
        QVERIFY(ui->tabTo(button) > 0);

        // The answer takes a while: the progress indicator stands in for the button meanwhile.
        FakeAnswer slow = FakeAnswer::json(answer);
        // Has to outlast the 300 ms wait below, or the picture would come after the progress
        // indicator is gone.
        slow.delay = 700ms;
        ui->rig->answer(QStringLiteral("/vpn-auth.php"), slow);
        ui->key(Qt::Key(activation));
        QQuickItem *progress = item("progress");
        QTRY_VERIFY(progress->isVisible());
        QVERIFY(!button->isVisible());
        if (QTest::currentDataTag() == QByteArrayLiteral("Return, accepted")) {
            QTest::qWait(300); // the ring a little way into its turn, for the picture
            ui->save("signin-loading");
        }

        // On success the shell goes on top of the stack, giving depth 2. On refusal the button
        // comes back and the e-mail stays, so the user can try again.
        if (refusal.isEmpty()) {
            QVERIFY(ui->waitForScreen(Screen::BottomNavScreen));
            QCOMPARE(ui->depth(), 2);
        } else {
            // The message bar lies outside the current screen, so item() would not find it. Its
            // text is polled separately, once the object exists.
            QTRY_VERIFY(ui->findAnywhere<QQuickItem>(QStringLiteral("snackBarMessage")));
            auto *message = ui->findAnywhere<QQuickItem>(QStringLiteral("snackBarMessage"));
            QTRY_COMPARE(message->property("text").toString(), refusal);
            QTRY_VERIFY(button->isVisible());
            QVERIFY(!progress->isVisible());
            QCOMPARE(textOf("emailField"), QStringLiteral("ann@example.org"));
        }
        QCOMPARE(ui->rig->paths().value(0), QStringLiteral("/vpn-auth.php"));
        QCOMPARE(ui->rig->form(0), (Form{{"email", "ann@example.org"}, {"password", "s3cret pass"}}));
    }

    // The checklist follows what the user does in the password field; the "Password" label fills in
    // a generated password until one meets the rules; the block's own controls keep their taps.
    void checklistAsTheUserSeesIt() {
        QQuickItem *screen = ui->show(Screen::SignUpScreen);
        QVERIFY(screen);
        auto *state = stateOf<SignUpState>(screen);
        QQuickItem *field = item("passwordField");
        QQuickItem *input = inputOf(field);
        // The controller's copy of the password, read afresh on each call.
        auto password = [&] { return state->auth()->registerPasswordField(); };

        QCOMPARE(lineColours(), QList<QColor>(4, kGrey));
        QCOMPARE(segmentColours(), QList<QColor>(4, kGrey));
        ui->save("signup-untouched");

        // Placing the cursor in the empty field is the first evaluation.
        ui->click(input);
        // An empty field misses all four rules, so the lines turn red, while the bar has nothing
        // to count and stays grey.
        QTRY_COMPARE(lineColours(), QList<QColor>(4, kRed));
        QCOMPARE(segmentColours(), QList<QColor>(4, kGrey));
        ui->save("signup-red");

        // Each keystroke is judged on the text it produced.
        ui->type("Abcdefg");
        QTRY_COMPARE(lineColours(), (QList<QColor>{kRed, kAccent, kAccent, kRed}));
        QCOMPARE(segmentColours(), (QList<QColor>{kAccent, kAccent, kGrey, kGrey}));
        // One more character supplies both the eighth character and the digit, so both red lines
        // turn at once.
        ui->type("1");
        QTRY_COMPARE(lineColours(), QList<QColor>(4, kAccent));
        QCOMPARE(segmentColours(), QList<QColor>(4, kAccent));
        QCOMPARE(password(), QStringLiteral("Abcdefg1"));
        QTRY_VERIFY(state->passwordValid());
        ui->save("signup-met");

        // Emptied, the rules are missed again; taps on the field and on the eye stay theirs.
        ui->key(Qt::Key_A, Qt::ControlModifier);
        ui->key(Qt::Key_Backspace);
        QTRY_COMPARE(lineColours(), QList<QColor>(4, kRed));
        QTRY_VERIFY(!state->passwordValid());
        ui->click(input);
        ui->click(item("eyeButton"));
        QVERIFY(!field->property("hidden").toBool());
        // This button generates 16 characters and the label 8, so the length tells which of them
        // acted.
        ui->click(item("generateButton"));
        QTRY_COMPARE(password().size(), 16);
        QCOMPARE(textOf("passwordField"), password());

        // The label generates only while the rules are missed, and the 16-character password may
        // meet them, so the field is emptied first.
        ui->click(input);
        ui->key(Qt::Key_A, Qt::ControlModifier);
        ui->key(Qt::Key_Backspace);
        QTRY_VERIFY(password().isEmpty());
        QTRY_VERIFY(!state->passwordValid());
        // The label: an 8-character password, another one while a draw misses a rule.
        QQuickItem *label = field->findChild<QQuickItem *>(QStringLiteral("fieldLabel"));
        QVERIFY(label);
        int taps = 0;
        // Draws are random, so the number of taps varies; the limit of 100 keeps a generator that
        // never meets the rules from looping forever.
        while (!state->passwordValid() && taps < 100) {
            const QString before = password();
            ui->click(label, QPointF(10, label->height() / 2));
            ++taps;
            // Normally the text changes. If the password turned valid between the loop's check and
            // the tap, the tap leaves the text alone, and the second condition accepts that.
            QTRY_VERIFY(password() != before || state->passwordValid());
            QCOMPARE(password().size(), 8);
            QCOMPARE(textOf("passwordField"), password());
        }
        // Tells a valid password from a loop that ran out of taps.
        QVERIFY(state->passwordValid());
        QTRY_COMPARE(lineColours(), QList<QColor>(4, kAccent));
        const QString kept = password();
        ui->click(label, QPointF(10, label->height() / 2));
        // A change that must not happen cannot be polled for, so the test gives it a moment to
        // show up.
        QTest::qWait(50);
        QCOMPARE(password(), kept);

        // "Sign Up" sends whatever is typed.
        ui->rig->answer(R"({"success":false,"message":"Taken"})");
        ui->click(item("signUpButton"));
        QTRY_VERIFY(ui->findAnywhere<QQuickItem>(QStringLiteral("snackBarMessage")));
        auto *message = ui->findAnywhere<QQuickItem>(QStringLiteral("snackBarMessage"));
        QTRY_COMPARE(message->property("text").toString(), QStringLiteral("Taken"));
        // No e-mail was typed, yet the request goes out, with `create` empty.
        QCOMPARE(ui->rig->form(0), (Form{{"create", ""}, {"password", kept}}));
    }

    void resetDialog_data() {
        QTest::addColumn<QByteArray>("answer"); // empty: no host answers
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("close"); // the key pressed on "Done"; 0: a click on it
        QTest::addColumn<QString>("picture");
        QTest::newRow("sent, Done clicked")
            << QByteArray(R"({"success":true})") << QString(ForgotState::kSent) << 0
            << QStringLiteral("reset-dialog-sent");
        QTest::newRow("no account, Return")
            << QByteArray(R"({"success":false})") << QString(ForgotState::kNoAccount) << int(Qt::Key_Return)
            << QStringLiteral("reset-dialog-no-account");
        QTest::newRow("no answer, Select") << QByteArray() << QString(ForgotState::kNoAnswer)
                                           << int(Qt::Key_Select) << QStringLiteral("reset-dialog-no-answer");
        // Repeats the first verdict only to try another key; the empty picture name skips the
        // save.
        QTest::newRow("sent, Space") << QByteArray(R"({"success":true})") << QString(ForgotState::kSent)
                                     << int(Qt::Key_Space) << QString();
    }
    void resetDialog() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, verdict);
        QFETCH(int, close);
        QFETCH(QString, picture);
        pushForgotScreen();
        QQuickItem *screen = ui->currentScreen();
        QQuickItem *input = item("emailField");

        ui->click(input);
        ui->type("ann@example.org");
        // The filled-in form is pictured once, in the row whose dialog picture has this name.
        if (picture == QLatin1String("reset-dialog-sent"))
            ui->save("reset");
        // The row without an answer registers nothing, which is how the request comes to fail.
        if (!answer.isEmpty())
            ui->rig->answer(answer);
        ui->click(item("submitButton"));

        QObject *popup = nullptr;
        // The popup appears only once the request has ended, so each poll looks it up again.
        // `opened` turns true when its enter transition is over, so the clicks and pictures meet a
        // dialog at rest.
        QTRY_VERIFY((popup = screen->findChild<QObject *>(QStringLiteral("resetDialog"))) &&
                    popup->property("opened").toBool());
        // A popup is not an item itself; its controls hang below its content item.
        auto *dialog = popup->property("contentItem").value<QQuickItem *>();
        QVERIFY(dialog);
        QCOMPARE(ui->rig->form(0), (Form{{"reset", "ann@example.org"}}));
        auto *text = dialog->findChild<QQuickItem *>(QStringLiteral("resetVerdict"));
        QCOMPARE(text->property("text").toString(), verdict);
        QCOMPARE(accessibleName(text), verdict);
        QCOMPARE(input->property("text").toString(), QString()); // emptied with the dialog still open
        if (!picture.isEmpty())
            ui->save(picture);

        auto *done = dialog->findChild<QQuickItem *>(QStringLiteral("doneButton"));
        QCOMPARE(accessibleName(done), QStringLiteral("Done"));
        if (close == 0) {
            ui->click(done);
        } else {
            // The dialog must have given "Done" the focus by itself. save() moves the focus about
            // during its walk but puts it back, so this check holds in the pictured rows too.
            QVERIFY(done->hasActiveFocus());
            ui->key(Qt::Key(close));
        }
        // Closing destroys the dialog rather than hiding it, so the lookup by name must come back
        // empty.
        QTRY_VERIFY(!screen->findChild<QObject *>(QStringLiteral("resetDialog")));
        QCOMPARE(ui->currentScreen(), screen);

        ui->click(item("backToLoginLink"));
        QVERIFY(isAt(Screen::SigninScreen, 1));
    }

    // A tap beside the dialog closes it too; Escape as well.
    void resetDialogClosesOutside() {
        pushForgotScreen();
        QQuickItem *screen = ui->currentScreen();
        // Both ways run on one screen, so the second round also shows that the dialog can be
        // opened again. The click lands 10 pixels from the window's bottom left corner.
        for (const bool byEscape : {false, true}) {
            ui->rig->answer(R"({"success":false})");
            ui->click(item("submitButton"));
            QObject *popup = nullptr;
            QTRY_VERIFY((popup = screen->findChild<QObject *>(QStringLiteral("resetDialog"))) &&
                        popup->property("opened").toBool());
            if (byEscape)
                ui->key(Qt::Key_Escape);
            else
                QTest::mouseClick(ui->window, Qt::LeftButton, {}, QPoint(10, ui->window->height() - 10));
            QTRY_VERIFY(!screen->findChild<QObject *>(QStringLiteral("resetDialog")));
            QCOMPARE(ui->currentScreen(), screen);
        }
    }

    // Every way back on the account screens, the top bar's arrow by mouse and by key included; the
    // root sign-in screen has no arrow and nothing to go back to, so the keys do nothing there.
    void backKeys_data() {
        QTest::addColumn<QString>("path"); // the links followed from the root sign-in screen
        QTest::addColumn<int>(
            "way"); // 0 Escape, 1 Alt+Left, 2 mouse back, 3 arrow clicked, 4 arrow by Tab+Return
        QTest::addColumn<int>("below"); // the screen expected after it
        // `ways` limits how many entries of the list below apply: the root sign-in takes the first
        // three, leaving out the two that need the arrow. That makes 5 + 5 + 5 + 3 = 18 rows.
        const struct {
            const char *name;
            QString path;
            Screen below;
            int ways;
        } screens[] = {
            {"sign-up", "signUpLink", Screen::SigninScreen, 5},
            {"sign-in on sign-up", "signUpLink logInLink", Screen::SignUpScreen, 5},
            {"reset", "forgotLink", Screen::SigninScreen, 5},
            {"root sign-in", "", Screen::SigninScreen, 3},
        };
        const char *ways[] = {"Escape", "Alt+Left", "mouse back", "arrow clicked", "arrow by key"};
        for (const auto &screen : screens)
            for (int way = 0; way < screen.ways; ++way)
                QTest::addRow("%s, %s", screen.name, ways[way]) << screen.path << way << int(screen.below);
    }
    void backKeys() {
        QFETCH(QString, path);
        QFETCH(int, way);
        QFETCH(int, below);
        QVERIFY(ui->show(Screen::SigninScreen, {{"opensSignUp", true}}));
        // Skipping empty parts makes the root's empty path give no links instead of one empty
        // name.
        const QStringList links = path.split(' ', Qt::SkipEmptyParts);
        for (const QString &link : links) {
            QQuickItem *before = ui->currentScreen();
            ui->click(item(qPrintable(link)));
            // Waits for a different screen object at rest, since the next link is looked up and
            // clicked in whichever screen is current.
            QTRY_VERIFY(ui->currentScreen() != before && ui->settled());
        }
        const int depth = ui->depth();
        // "signUpLink logInLink" has two links, so the depth is 3.
        QCOMPARE(depth, int(links.size()) + 1);
        QQuickItem *arrow = item("backButton");
        QCOMPARE(arrow->isVisible(), depth > 1);

        switch (way) {
        case 0:
            ui->key(Qt::Key_Escape);
            break;
        case 1:
            ui->key(Qt::Key_Left, Qt::AltModifier);
            break;
        case 2:
            QTest::mouseClick(ui->window, Qt::BackButton, {}, QPoint(ui->window->width() / 2, 400));
            break;
        case 3:
            ui->click(arrow);
            break;
        case 4:
            QVERIFY(ui->tabTo(arrow) > 0);
            QCOMPARE(accessibleName(focused()), QStringLiteral("Back"));
            ui->key(Qt::Key_Return);
            break;
        }
        // One screen less, but never below the root: depth 3 gives 2, 2 gives 1, and the root
        // stays at 1.
        QVERIFY(isAt(Screen(below), std::max(1, depth - 1)));
        // Going back at the root must not minimize the window either.
        QVERIFY(!(ui->window->windowStates() & Qt::WindowMinimized));
    }

    // An open dialog keeps the back keys from the screen beneath it; Escape closes the dialog only.
    void backKeysWithTheResetDialogOpen() {
        pushForgotScreen();
        QQuickItem *screen = ui->currentScreen();
        ui->rig->answer(R"({"success":true})");
        ui->click(item("submitButton"));
        QTRY_VERIFY(screen->findChild<QObject *>(QStringLiteral("resetDialog")));
        ui->key(Qt::Key_Left, Qt::AltModifier);
        QTest::mouseClick(ui->window, Qt::BackButton, {}, QPoint(ui->window->width() / 2, 400));
        // Leaves time for a mistaken navigation to show before checking that neither key had an
        // effect.
        QTest::qWait(400);
        QCOMPARE(ui->currentScreen(), screen);
        QVERIFY(screen->findChild<QObject *>(QStringLiteral("resetDialog")));
        ui->key(Qt::Key_Escape);
        QTRY_VERIFY(!screen->findChild<QObject *>(QStringLiteral("resetDialog")));
        // The Escape that closed the dialog must not also leave the screen; only the next one
        // does.
        QTest::qWait(400);
        QCOMPARE(ui->currentScreen(), screen);
        ui->key(Qt::Key_Escape);
        QVERIFY(isAt(Screen::SigninScreen, 1));
    }

    void readingOrder_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("controls"); // the Tab order, by accessible name
        QTest::addColumn<QStringList>("texts");    // objectName=accessible name of texts a user reads
        QTest::newRow("sign-in") << int(Screen::SigninScreen)
                                 << QStringList{"Email",  "Password", "Show password", "Forgot Password?",
                                                "Log In", "Sign Up"}
                                 << QStringList{};
        // "Sign Up" is the button and "Log In" the link here, the reverse of the sign-in screen.
        // "Back" is listed for the two screens that are opened over another.
        QTest::newRow("sign-up")
            << int(Screen::SignUpScreen)
            << QStringList{"Back",    "Email", "Password", "Show password", "Generate Password",
                           "Sign Up", "Log In"}
            << QStringList{"title=Create an Account", "checklistLine0=At least 8 character",
                           "checklistLine3=1 Numeric character"};
        QTest::newRow("reset") << int(Screen::ForgotScreen)
                               << QStringList{"Back", "Email", "Submit", "Back to Login"}
                               << QStringList{QStringLiteral("title=Password Reset \U0001F511"),
                                              "emailLabel=Email"};
    }
    void readingOrder() {
        QFETCH(int, screen);
        QFETCH(QStringList, controls);
        QFETCH(QStringList, texts);
        // The other screens are reached through their links, not shown alone, so that the back
        // arrow is visible and takes its place in the Tab order.
        QVERIFY(ui->show(Screen::SigninScreen, {{"opensSignUp", true}}));
        if (Screen(screen) == Screen::SignUpScreen)
            ui->click(item("signUpLink"));
        else if (Screen(screen) == Screen::ForgotScreen)
            ui->click(item("forgotLink"));
        QVERIFY(ui->waitForScreen(Screen(screen)));

        // From the screen's opening, Tab goes through the controls top to bottom, then round.
        QStringList order;
        QQuickItem *first = nullptr;
        // Ends when the first control comes round again, which is not added twice: seven controls
        // take eight presses. A chain that never comes round stops at 20 names and fails the
        // comparison.
        for (int presses = 0; presses < 20; ++presses) {
            ui->key(Qt::Key_Tab);
            QQuickItem *now = focused();
            QVERIFY(now);
            if (now == first)
                break;
            if (!first)
                first = now;
            QVERIFY2(accessibleRole(now) != QAccessible::NoRole, qPrintable(accessibleName(now)));
            order << accessibleName(now);
        }
        // Also fixes the start: the first press on a newly opened screen must land on the first
        // name listed.
        QCOMPARE(order, controls);

        for (const QString &pair : texts) {
            // Splits at the first "=" only, so an expected text may contain that sign itself.
            const QString name = pair.section('=', 0, 0);
            QCOMPARE(accessibleName(item(qPrintable(name))), pair.section('=', 1));
        }
    }
};

// Supplies main() with the application object that initTestCase() configures. The moc output is
// included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(AccountViewsTest)
#include "test_account_views.moc"
