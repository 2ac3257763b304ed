// The account screens' own logic: the password checklist and shortcut, the links, the reset dialog,
// the activation and update screens' actions, the onboarding strip's timing.
#include "ControllerRig.h"
#include "LogCapture.h"
#include "screens/ForgotState.h"
#include "screens/OnboardingState.h"
#include "screens/PasswordChecklist.h"
#include "screens/SignUpState.h"
#include "screens/SigninState.h"
#include "screens/VerifyState.h"
#include "screens/VersionState.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
// Creates a screen's state as its view does: arguments and context set, then the component completes.
template <typename State>
std::unique_ptr<State> open(ControllerRig &rig, const std::function<void(State &)> &arguments = {}) {
    // The sequence is fixed: screen arguments first, then the context, then completion, so a state
    // sees its arguments by the time it completes. The caller owns the result. Declared after the
    // rig, it is destroyed before the context it was given.
    auto state = std::make_unique<State>();
    // An empty std::function tests false, so a screen without arguments can leave the parameter
    // out.
    if (arguments)
        arguments(*state);
    state->setContext(rig.context.get());
    state->componentComplete();
    return state;
}

// Used for membership alone: a generated password may hold no character that is absent here.
// Repeated characters make no difference to that check.
const QString kAlphabet =
    QStringLiteral("AsBdCDEasFGHIs221JKLMNOP012345JAD67d2029219123ssabAQcdef21ghi31djklmnopq");
} // namespace

// Qt Test runs each private slot as a test, and a slot with a matching _data function once per
// row. Rigs are locals of the slots, so no row inherits stored values, requests or navigation from
// another.
class AccountScreensTest : public QObject {
    Q_OBJECT
private slots:
    // The four states stand in the order of the checklist's lines: length, uppercase, lowercase,
    // digit.
    void checklistRules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QList<int>>("states");
        const int M = PasswordChecklist::Met, X = PasswordChecklist::Missed;
        QTest::newRow("exactly 8, one of each") << "Abcdefg1" << QList<int>{M, M, M, M};
        // Eight characters with Á in front: the length, small letter and digit are met, but
        // uppercase means A to Z here, so the second state is missed.
        QTest::newRow("accented capital is no capital")
            << QString::fromUtf8("Ábcdefg1") << QList<int>{M, X, M, M};
        QTest::newRow("empty") << "" << QList<int>{X, X, X, X};
        QTest::newRow("7 long") << "Abcdef1" << QList<int>{X, M, M, M};
        QTest::newRow("no small letter") << "ABCDEFG1" << QList<int>{M, M, X, M};
        QTest::newRow("no digit, symbols count for nothing") << "Abcdefg!" << QList<int>{M, M, M, X};
        // The top of each range counts.
        QTest::newRow("Z, z and 9") << "ZZZzzzz9" << QList<int>{M, M, M, M};
        QTest::newRow("bottom of each range") << "AAAaaaa0" << QList<int>{M, M, M, M};
        // In ASCII '[' follows 'Z', '{' follows 'z' and ':' follows '9'. The text has 3 + 4 + 1 =
        // 8 characters, so the length alone is met; an upper bound that is one too high fails
        // here.
        QTest::newRow("just past each range") << QString::fromUtf8("[[[{{{{:") << QList<int>{M, X, X, X};
        // The mirror case for the lower bounds: '@' precedes 'A', '`' precedes 'a' and '/'
        // precedes '0', again in eight characters.
        QTest::newRow("just before each range") << "@@@````/" << QList<int>{M, X, X, X};
        // U+0663 is an Arabic-Indic digit that Unicode classes as a decimal digit. A check built
        // on QChar::isDigit would accept it; the rule wants 0 to 9.
        QTest::newRow("other digits are no digits")
            << QString::fromUtf8("Abcdefg\u0663") << QList<int>{M, M, M, X};
    }
    void checklistRules() {
        QFETCH(QString, password);
        QFETCH(QList<int>, states);
        PasswordChecklist checklist;
        // Before the first evaluation the lines are Untouched, which is a different state from
        // Missed, and none counts as met.
        QCOMPARE(checklist.lineStates(), QList<int>(4, PasswordChecklist::Untouched));
        QCOMPARE(checklist.metCount(), 0);
        const bool all = checklist.evaluate(password);
        QCOMPARE(checklist.lineStates(), states);
        // The expected count is derived from the row: {M, X, M, M} must give 3, and the overall
        // verdict on the next line must then be false.
        QCOMPARE(checklist.metCount(), int(states.count(PasswordChecklist::Met)));
        QCOMPARE(all, !states.contains(PasswordChecklist::Missed));
        QCOMPARE(checklist.lines(), (QStringList{"At least 8 character", "1 Uppercase letter",
                                                 "1 Lowercase letter", "1 Numeric character"}));
    }

    void generateShortcutFillsUntilTheRulesAreMet() {
        ControllerRig rig;
        auto state = open<SignUpState>(rig);
        QVERIFY(state->auth());
        QVERIFY(!state->passwordValid());
        // The first touch of the empty field: every rule missed, nothing lit.
        state->passwordEdited();
        QCOMPARE(state->checklist()->lineStates(), QList<int>(4, PasswordChecklist::Missed));
        QVERIFY(!state->passwordValid());

        // Each tap while the rules are not met draws a new 8-character password; a miss leaves
        // passwordValid false for the next tap.
        int taps = 0;
        // Generated passwords may miss a rule, so the number of taps varies. The limit of 200
        // keeps a generator that never succeeds from hanging the test; the check after the loop
        // then fails instead.
        while (!state->passwordValid() && taps < 200) {
            state->generatePass();
            ++taps;
            const QString text = state->auth()->registerPasswordField();
            QCOMPARE(text.size(), 8);
            for (const QChar c : text)
                QVERIFY(kAlphabet.contains(c));
            // A fresh checklist judges the same text, so the state's flag has to follow the
            // generated password without a separate passwordEdited call.
            QCOMPARE(state->passwordValid(), PasswordChecklist().evaluate(text));
        }
        QVERIFY(state->passwordValid());
        const QString kept = state->auth()->registerPasswordField();
        state->generatePass(); // valid: nothing happens
        QCOMPARE(state->auth()->registerPasswordField(), kept);
    }

    void links_data() {
        QTest::addColumn<bool>("opensSignUp");
        QTest::addColumn<QStringList>("moves");
        // With opensSignUp true, sign-up is not below this screen and has to be pushed. With
        // false, the user came from there, and going back avoids stacking a second copy.
        QTest::newRow("root of a signed-out start") << true << QStringList{"push:SignUpScreen"};
        QTest::newRow("opened from the sign-up screen") << false << QStringList{"back"};
    }
    void links() {
        QFETCH(bool, opensSignUp);
        ControllerRig rig;
        auto signIn = open<SigninState>(rig, [&](SigninState &s) { s.setOpensSignUp(opensSignUp); });
        signIn->signUp();
        QTEST(rig.navigator.moves, "moves");

        // Drops the move already checked, so the comparison below sees just the two pushes that
        // follow.
        rig.navigator.moves.clear();
        signIn->forgotPassword();
        auto signUp = open<SignUpState>(rig);
        signUp->logIn();
        QCOMPARE(rig.navigator.moves, (QStringList{"push:ForgotScreen", "push:SigninScreen"}));
        // The sign-in screen reached from sign-up is told false, which is what makes its own link
        // go back, as in the second data row.
        QCOMPARE(rig.navigator.arguments.last(), (QVariantMap{{"opensSignUp", false}}));
        // Both screens edit the same texts.
        QCOMPARE(signIn->auth(), signUp->auth());
    }

    void signInAndUpSendWhatIsTyped() {
        ControllerRig rig;
        auto signIn = open<SigninState>(rig, [](SigninState &s) { s.setOpensSignUp(true); });
        signIn->logIn(); // both fields empty: sent anyway, the backend decides
        QTRY_COMPARE(rig.paths(), QStringList{"/vpn-auth.php"});
        // Both screens work on one controller, and that controller ignores a press while a request
        // is under way. Without this wait the sign-up below could be dropped.
        QTRY_VERIFY(!signIn->auth()->loading());
        QCOMPARE(rig.form(0), (QList<QPair<QString, QString>>{{"email", ""}, {"password", ""}}));

        auto signUp = open<SignUpState>(rig);
        signUp->auth()->setEmailField("x@example.org");
        signUp->auth()->setRegisterPasswordField("a"); // meets no rule: sent anyway
        signUp->signUp();
        QTRY_COMPARE(rig.paths().size(), 2);
        QTRY_VERIFY(!signUp->auth()->loading());
        // Registration sends the address under "create", whereas sign-in sends it under "email";
        // both go to the same path.
        QCOMPARE(rig.form(1),
                 (QList<QPair<QString, QString>>{{"create", "x@example.org"}, {"password", "a"}}));
    }

    void resetDialog_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("verdict");
        const QString sent = ForgotState::kSent, none = ForgotState::kNoAccount,
                      nothing = ForgotState::kNoAnswer;
        QTest::newRow("success") << QByteArray(R"({"success":true})") << sent;
        QTest::newRow("no such account") << QByteArray(R"({"success":false})") << none;
        QTest::newRow("success missing") << QByteArray("{}") << none;
        // The JSON text "true" is not the boolean true, so it ends in the same verdict as a
        // refusal.
        QTest::newRow("success as text") << QByteArray(R"({"success":"true"})") << none;
        // Valid JSON that is not an object counts as no answer, unlike an object without the
        // member.
        QTest::newRow("not an object") << QByteArray("[true]") << nothing;
        // An empty array is the marker for queuing no answer at all; the test body checks for it.
        QTest::newRow("no answer") << QByteArray() << nothing;
    }
    void resetDialog() {
        QFETCH(QByteArray, answer);
        ControllerRig rig;
        if (!answer.isEmpty())
            rig.answer("/vpn-auth.php", answer);
        auto state = open<ForgotState>(rig);
        QSignalSpy dialogs(state.get(), &ForgotState::dialogRequested);
        QStringList emailWhenDialog;
        // The address is recorded inside the signal. Reading it after the wait would be too late,
        // since the field is cleared soon after the dialog is requested.
        connect(state.get(), &ForgotState::dialogRequested, this, [&] { emailWhenDialog << state->email(); });
        // The space shows that the address goes out as typed, neither trimmed nor rejected.
        state->setEmail("a b@example.org");

        state->submit();

        QTRY_COMPARE(dialogs.count(), 1);
        QTEST(dialogs.first().first().toString(), "verdict");
        QCOMPARE(rig.form(0), (QList<QPair<QString, QString>>{{"reset", "a b@example.org"}}));
        // Cleared right after the dialog opened, while it is still on screen.
        QCOMPARE(emailWhenDialog, QStringList{"a b@example.org"});
        QTRY_COMPARE(state->email(), QString());
    }

    void resetAnswerAfterTheScreenClosedOpensNoDialog() {
        ControllerRig rig;
        FakeAnswer late = FakeAnswer::json(R"({"success":true})");
        late.delay = 300ms;
        rig.answer("/vpn-auth.php", late);
        auto state = open<ForgotState>(rig);
        bool dialog = false;
        connect(state.get(), &ForgotState::dialogRequested, this, [&] { dialog = true; });
        state->submit();
        // The request must be out before the screen is destroyed; the 300 ms delay then leaves the
        // answer to arrive with no screen behind it.
        QTRY_COMPARE(rig.paths().size(), 1);
        state.reset();
        rig.settle();
        QVERIFY(!dialog);
    }

    void activationScreen() {
        ControllerRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}, {"index", "1"}});
        auto state = open<VerifyState>(rig);
        rig.answer("/vpn-auth.php", R"({"authentication":true,"verified":false})");
        state->continueToApp();
        QTRY_COMPARE(rig.messenger.snackBars, QStringList{"Please activate your account to continue."});
        QCOMPARE(rig.form(0).first(), (QPair<QString, QString>{"email", "a@example.org"}));

        state->logout();
        // Checked without waiting: the sign-in screen replaces the others before logout returns,
        // while the stored values are checked after settling.
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:SigninScreen"});
        // Sign-in is now the root of the stack, so its sign-up link has to push.
        QCOMPARE(rig.navigator.arguments.last(), (QVariantMap{{"opensSignUp", true}}));
        rig.settle();
        QVERIFY(!rig.store->value("email"));
        QVERIFY(!rig.store->value("logged"));
        // The password is read through the awaitable read rather than value, because it lives in
        // the secret storage.
        QVERIFY(!QCoro::waitFor(rig.store->read("password")));
        QCOMPARE(rig.store->value("index"), QStringLiteral("1")); // the tunnel's record is not touched
        QVERIFY(!rig.tunnel.calls.contains("stop"));
    }

    // The activation screen's "Logout" is the same sign-out: a tunnel in any stage but
    // `disconnected` is stopped (a signed-out user could not lift its block).
    void activationLogoutStopsTheTunnel_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("stops");
        QTest::newRow("connected") << "connected" << true;
        QTest::newRow("connecting") << "connecting" << true;
        QTest::newRow("no_connection") << "no_connection" << true;
        QTest::newRow("reconnect") << "reconnect" << true;
        QTest::newRow("disconnected") << "disconnected" << false;
    }
    void activationLogoutStopsTheTunnel() {
        QFETCH(QString, stage);
        QFETCH(bool, stops);
        ControllerRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {"logged", "true"}, {"index", "1"}});
        rig.tunnel.stage = stage;
        auto state = open<VerifyState>(rig);
        state->logout();
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:SigninScreen"});
        // The screen goes away right after the press, as it would in the app, and the sign-out
        // still has to finish without it.
        state.reset();
        rig.settle();
        QCOMPARE(rig.tunnel.calls.contains("stop"), stops);
        // The tunnel's record goes together with the stop: "connected" gives stops true and no
        // index, "disconnected" gives no stop and the index kept.
        QCOMPARE(rig.store->value("index").has_value(), !stops);
        QVERIFY(!rig.store->value("logged"));
    }

    void updateScreen() {
        ControllerRig rig;
        auto state = open<VersionState>(rig);
        state->updateNow();
        state->updateNow();
        QCOMPARE(rig.launcher.opened,
                 (QList<QUrl>{QUrl("https://www.velmora.test"), QUrl("https://www.velmora.test")}));
        QVERIFY(rig.navigator.moves.isEmpty()); // the screen stays
        state->notNow();
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:BottomNavScreen"});
    }

    void onboardingAdvancesOnlyWhileShownAndNotPressed() {
        ControllerRig rig;
        auto state = open<OnboardingState>(rig);
        QSignalSpy advances(state.get(), &OnboardingState::advanceRequested);
        // Three advances in 12 seconds make a period of 4 seconds. Time comes from the rig's
        // clock, so nothing really waits.
        rig.clock.advance(12s);
        QCOMPARE(advances.count(), 3);

        state->setPressed(true);
        rig.clock.advance(10s);
        QCOMPARE(advances.count(), 3);
        state->setPressed(false);
        // The release comes at 22 s. A timer that had kept its old rhythm would fire at 24 s, so
        // silence up to 25 s shows that the period starts anew.
        rig.clock.advance(3s);
        QCOMPARE(advances.count(), 3); // a full period after the release
        rig.clock.advance(1s);
        QCOMPARE(advances.count(), 4);

        state->setCurrent(false); // the sign-up screen is on top
        rig.clock.advance(20s);
        QCOMPARE(advances.count(), 4);
        // Becoming current again also starts a full period: nothing is made up for the 20 hidden
        // seconds, and one advance follows after 4.
        state->setCurrent(true);
        rig.clock.advance(4s);
        QCOMPARE(advances.count(), 5);

        state.reset();
        // A timer left running would outlive the state that its callback belongs to.
        QCOMPARE(rig.clock.activeTimers(), 0);
    }

    void onboardingStripIsEndless() {
        ControllerRig rig;
        auto state = open<OnboardingState>(rig);
        QCOMPARE(state->currentIndex(), 0);
        QCOMPARE(state->pages().size(), 3);
        // Settled positions run past both ends and are wrapped onto the three pages: -1 becomes 2
        // and 3 becomes 0. A bare C++ remainder would leave -1 negative.
        state->pageSettled(-1); // swiped right from the first page
        QCOMPARE(state->currentIndex(), 2);
        state->pageSettled(3);
        QCOMPARE(state->currentIndex(), 0);
    }

    void getStartedMarksTheIntroductionSeen() {
        ControllerRig rig;
        auto state = open<OnboardingState>(rig);
        state->getStarted();
        QTRY_COMPARE(rig.navigator.moves, QStringList{"push:SignUpScreen"});
        // Read without a further wait, so the mark has to be in the store by the time the sign-up
        // screen is pushed.
        QCOMPARE(rig.store->value("onboard"), QStringLiteral("true"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(AccountScreensTest)
#include "test_account_screens.moc"
