// Signing in and up, the account checks with their verdicts, and key provisioning.
#include "ControllerRig.h"
#include "LogCapture.h"
#include "controllers/AuthController.h"
#include "utils/KeyProvisioning.h"

#include <QSignalSpy>

using namespace velmora;
using namespace velmora::test;

namespace {
const QString kCannotConnect = QStringLiteral("Cannot connect to our our servers.");
const QString kActivate = QStringLiteral("Please activate your account to continue.");
// The private key is a distinctive text, so the logging test can search every captured message for
// it.
const QByteArray kKeyPair =
    R"({"privatekey":"cHJpdmF0ZS1rZXktY2FuYXJ5LTAwMDAwMDAwMDAwMDA=","publickey":"PUBLIC"})";

// Adds a controller wired to the rig's own store, backend, navigator and messenger. As a member of
// the derived struct it is built after them and destroyed before them, so what it was given
// outlives it.
struct AuthRig : ControllerRig {
    AuthController auth{*store, *backend, navigator, messenger};
};
} // namespace

// Every slot builds its own rig. Answers queued for one path are used up in the order they were
// added, so the order of the rig.answer calls is part of each scenario.
class AccountsTest : public QObject {
    Q_OBJECT
private slots:
    void accountCheckVerdict_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("moves");
        // The list named stay is empty on purpose: the user remains on the current screen.
        const QStringList verify{"replaceAll:VerifyScreen"}, version{"replaceAll:VersionScreen"}, stay;
        QTest::newRow("all good") << QByteArray(R"({"authentication":true,"version":true,"verified":true})")
                                  << stay;
        // An absent version or verified member counts as good. Authentication has no such
        // leniency, as the rows with a text or false value show.
        QTest::newRow("members missing: current and activated")
            << QByteArray(R"({"authentication":true})") << stay;
        QTest::newRow("outdated") << QByteArray(R"({"authentication":true,"version":false})") << version;
        // Both verdicts apply here, and the update screen wins; the activation screen must not be
        // opened as well.
        QTest::newRow("outdated beats not activated")
            << QByteArray(R"({"authentication":true,"version":false,"verified":false})") << version;
        QTest::newRow("not activated") << QByteArray(R"({"authentication":true,"verified":false})") << verify;
        // Only the boolean false sends the user to activation, so the text "false" is let through.
        QTest::newRow("verified as text is activated")
            << QByteArray(R"({"authentication":true,"verified":"false"})") << stay;
        // The opposite strictness to verified: authentication has to be the boolean true, and the
        // text "true" counts as refused.
        QTest::newRow("authentication as text") << QByteArray(R"({"authentication":"true"})") << verify;
        // Refusal is decided before the version is looked at; otherwise this row would end on the
        // update screen.
        QTest::newRow("credentials refused")
            << QByteArray(R"({"authentication":false,"version":false})") << verify;
        // An unusable answer says nothing about the account, so a server fault does not throw a
        // signed-in user out of the app.
        QTest::newRow("not an object") << QByteArray("[true]") << stay;
        QTest::newRow("no answer") << QByteArray() << stay;
    }
    void accountCheckVerdict() {
        QFETCH(QByteArray, answer);
        AuthRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}});
        if (!answer.isEmpty())
            rig.answer("/vpn-auth.php", answer);

        // waitFor runs the event loop until the coroutine has finished, so the checks below need
        // no retrying.
        QCoro::waitFor(rig.home->getUser());

        QTEST(rig.navigator.moves, "moves");
        // The stored credentials go out together with the app's version, which the server needs to
        // judge whether it is outdated.
        QCOMPARE(rig.form(0), (QList<QPair<QString, QString>>{
                                  {"email", "a@example.org"}, {"password", "pw"}, {"version", "1.2.14"}}));
        // This check reports through navigation alone: even a missing answer shows no message.
        QVERIFY(rig.messenger.snackBars.isEmpty());
    }

    void accountRefreshOfflineSendsNothing() {
        AuthRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}});
        // The argument tells whether there is a connection. With false the call must end without a
        // request, although credentials are stored.
        QCoro::waitFor(rig.home->getUserInfo(false));
        QVERIFY(rig.paths().isEmpty());
        rig.answer("/vpn-auth.php", R"({"authentication":true,"verified":false})");
        // The same rig with true does send and act, which shows that the flag, not the setup, held
        // back the first call.
        QCoro::waitFor(rig.home->getUserInfo(true));
        QCOMPARE(rig.navigator.moves, QStringList{"replaceAll:VerifyScreen"});
    }

    void checkVerification_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("snackBars");
        // With these members the check behind getUser would open the update screen; here the
        // version is ignored and the user gets in.
        QTest::newRow("activated; version is not its business")
            << QByteArray(R"({"authentication":true,"verified":true,"version":false})") << true
            << QStringList{};
        QTest::newRow("not yet activated")
            << QByteArray(R"({"authentication":true,"verified":false})") << false << QStringList{kActivate};
        // A refusal and a missing activation share one message, while a missing answer gets the
        // connection message.
        QTest::newRow("refused") << QByteArray(R"({"authentication":false})") << false
                                 << QStringList{kActivate};
        QTest::newRow("no answer") << QByteArray() << false << QStringList{kCannotConnect};
    }
    void checkVerification() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, signedIn);
        AuthRig rig;
        // A complete key pair is stored, so a successful check goes straight to registering the
        // key and asks for no new pair.
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {"public", "PUB"}, {"private", "PRIV"}});
        if (!answer.isEmpty()) {
            rig.answer("/vpn-auth.php", answer);
            // Used in the accepted row alone. The other rows stop after the first answer, and the
            // ip check below confirms that no address was stored.
            rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.7"})"); // key registration
        }

        QCoro::waitFor(rig.home->checkVerification());

        QTEST(rig.messenger.snackBars, "snackBars");
        // All the effects go together: the logged mark, the move to the app and the address are
        // present when signed in and absent otherwise.
        QCOMPARE(rig.store->value("logged").has_value(), signedIn);
        QCOMPARE(rig.navigator.moves, signedIn ? QStringList{"replaceAll:BottomNavScreen"} : QStringList{});
        QCOMPARE(rig.store->value("ip").has_value(), signedIn);
    }

    void signInAccepted() {
        AuthRig rig;
        rig.auth.setEmailField("new@example.org");
        // The characters '&', '=', '+', the space and 'ö' all need escaping in a form body.
        // Unescaped, '&' would split the field and '+' would be read as a space.
        rig.auth.setLoginPasswordField("p&ss=wörd +");
        rig.answer("/vpn-auth.php", R"({"authentication":true})");
        rig.answer("/vpn-keys.php", kKeyPair);
        // The second answer on this path serves the key registration, the third request in the
        // flow.
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.9"})");
        QSignalSpy loading(&rig.auth, &AuthController::loadingChanged);

        auto task = rig.auth.loginUser();
        // The coroutine runs up to its first suspension when called, so the flag is already set
        // before the event loop turns. A press in that gap is covered too.
        QVERIFY(rig.auth.loading());
        QCoro::waitFor(std::move(task));

        QVERIFY(!rig.auth.loading());
        // Exactly two changes: on at the start and off at the end, with no flicker between the
        // three requests.
        QCOMPARE(loading.count(), 2);
        QCOMPARE(rig.paths(), (QStringList{"/vpn-auth.php", "/vpn-keys.php", "/vpn-auth.php"}));
        QCOMPARE(rig.form(0),
                 (QList<QPair<QString, QString>>{{"email", "new@example.org"}, {"password", "p&ss=wörd +"}}));
        // Index 2 is the registration; index 1 was the key pair request. It repeats the
        // credentials and adds the public key, and the private key is not among its fields.
        QCOMPARE(rig.form(2),
                 (QList<QPair<QString, QString>>{
                     {"email", "new@example.org"}, {"password", "p&ss=wörd +"}, {"publickey", "PUBLIC"}}));
        QCOMPARE(rig.store->value("logged"), QStringLiteral("true"));
        QCOMPARE(rig.store->value("email"), QStringLiteral("new@example.org"));
        // What is stored must be the password as typed, not its escaped form.
        QCOMPARE(QCoro::waitFor(rig.store->read("password")), QStringLiteral("p&ss=wörd +"));
        QCOMPARE(rig.store->value("public"), QStringLiteral("PUBLIC"));
        QCOMPARE(rig.store->value("ip"), QStringLiteral("10.8.0.9"));
        QCOMPARE(rig.navigator.moves, QStringList{"push:BottomNavScreen"});
        QVERIFY(rig.messenger.snackBars.isEmpty());
    }

    void signInOrUpRefused_data() {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sign-in, message")
            << false << QByteArray(R"({"authentication":false,"message":"Wrong password."})")
            << "Wrong password.";
        // Without a message from the server, the connection text is shown even though an answer
        // came.
        QTest::newRow("sign-in, no message")
            << false << QByteArray(R"({"authentication":false})") << kCannotConnect;
        // The number 7 is not converted to text; a message of another type counts as missing. The
        // absent authentication member already makes this a refusal.
        QTest::newRow("sign-in, message not a text")
            << false << QByteArray(R"({"message":7})") << kCannotConnect;
        // The text "true" does not sign in, yet the message beside it is still usable and is
        // shown.
        QTest::newRow("sign-in, text true")
            << false << QByteArray(R"({"authentication":"true","message":"No."})") << "No.";
        QTest::newRow("sign-in, no answer") << false << QByteArray() << kCannotConnect;
        QTest::newRow("sign-up, message")
            << true << QByteArray(R"({"success":false,"message":"Email taken."})") << "Email taken.";
        // The text null is valid JSON but no object, so there is no message to read.
        QTest::newRow("sign-up, not an object") << true << QByteArray("null") << kCannotConnect;
        // The message is read by the request's own flag, whatever the other one says.
        QTest::newRow("sign-in refused, success true")
            << false << QByteArray(R"({"authentication":false,"success":true,"message":"Wrong password."})")
            << "Wrong password.";
        QTest::newRow("sign-up refused, authentication true")
            << true << QByteArray(R"({"success":false,"authentication":true,"message":"Email taken."})")
            << "Email taken.";
    }
    void signInOrUpRefused() {
        QFETCH(bool, registering);
        QFETCH(QByteArray, answer);
        AuthRig rig;
        rig.auth.setEmailField("a@example.org");
        rig.auth.setLoginPasswordField("pw");
        // Both password fields are filled, so either branch below has something to send.
        rig.auth.setRegisterPasswordField("pw");
        if (!answer.isEmpty())
            rig.answer("/vpn-auth.php", answer);

        if (registering)
            QCoro::waitFor(rig.auth.registerUser());
        else
            QCoro::waitFor(rig.auth.loginUser());

        // The size is checked first, as first() on an empty list is invalid and QCOMPARE leaves
        // the test on failure. It also rules out two messages for one refusal.
        QCOMPARE(rig.messenger.snackBars.size(), 1);
        QTEST(rig.messenger.snackBars.first(), "shown");
        // The flag has to fall after a refusal as well; if it stayed set, the next attempt would
        // be ignored.
        QVERIFY(!rig.auth.loading());
        QVERIFY(rig.navigator.moves.isEmpty());
        QVERIFY(!rig.store->value("logged"));
    }

    void signUpSendsCreateAndSignsIn() {
        AuthRig rig;
        rig.seed({{"public", "PUB"}, {"private", "PRIV"}});
        rig.auth.setEmailField("new@example.org");
        rig.auth.setRegisterPasswordField("secret");
        // The sign-in field holds a different text, so sending or storing the wrong field would
        // show up below.
        rig.auth.setLoginPasswordField("other");
        rig.answer("/vpn-auth.php", R"({"success":true})");
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.3"})");

        QCoro::waitFor(rig.auth.registerUser());

        QCOMPARE(rig.form(0),
                 (QList<QPair<QString, QString>>{{"create", "new@example.org"}, {"password", "secret"}}));
        // A pair is stored: only the key registration follows.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-auth.php", "/vpn-auth.php"}));
        QCOMPARE(rig.form(1).last(), (QPair<QString, QString>{"publickey", "PUB"}));
        QCOMPARE(QCoro::waitFor(rig.store->read("password")), QStringLiteral("secret"));
        QCOMPARE(rig.store->value("ip"), QStringLiteral("10.8.0.3"));
        QCOMPARE(rig.navigator.moves, QStringList{"push:BottomNavScreen"});
    }

    void keyPairRequestFailsButTheShellOpens() {
        AuthRig rig;
        rig.auth.setEmailField("a@example.org");
        rig.auth.setLoginPasswordField("pw");
        rig.answer("/vpn-auth.php", R"({"authentication":true})");
        // The key pair request gets no answer from either host.

        QCoro::waitFor(rig.auth.loginUser());

        // The flow stops after the failed pair request: without a public key there is nothing to
        // register, so no third request follows.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-auth.php", "/vpn-keys.php"}));
        QVERIFY(!rig.store->value("public"));
        QVERIFY(!QCoro::waitFor(rig.store->read("private")));
        QVERIFY(!rig.store->value("ip"));
        // Provisioning is not a condition for signing in; the account was accepted, so the app
        // opens without keys or an address.
        QCOMPARE(rig.navigator.moves, QStringList{"push:BottomNavScreen"});
    }

    void provisioningNeverLogsTheSecrets() {
        AuthRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw-canary-123"}});
        rig.answer("/vpn-keys.php", kKeyPair);
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.5"})");
        // The capture starts before provisioning, so all of its messages are recorded.
        LogCapture capture;

        QCoro::waitFor(getIp(*rig.store, *rig.backend));

        // First proves that the key really passed through the code; a search for something never
        // received would succeed for nothing.
        QCOMPARE(QCoro::waitFor(rig.store->read("private")),
                 QStringLiteral("cHJpdmF0ZS1rZXktY2FuYXJ5LTAwMDAwMDAwMDAwMDA="));
        const QStringList lines = capture.texts("log");
        // The public key and the address are logged, which shows that the capture works and that
        // the silence about the secrets is no accident.
        QVERIFY(lines.contains("PUBLIC"));
        QVERIFY(lines.contains("10.8.0.5"));
        for (const auto &message : capture.messages()) {
            // The search uses the first part of the key, so a message that cut the key short would
            // be caught too.
            QVERIFY(!message.text.contains("cHJpdmF0ZS1rZXktY2FuYXJ5"));
            QVERIFY(!message.text.contains("pw-canary-123"));
        }
    }

    void keyPairRequestedWhileEitherKeyIsMissing_data() {
        QTest::addColumn<QString>("storedKey");
        QTest::newRow("only public stored") << "public";
        QTest::newRow("only private stored") << "private";
    }
    void keyPairRequestedWhileEitherKeyIsMissing() {
        QFETCH(QString, storedKey);
        AuthRig rig;
        // The row's name for the key becomes the store key, so one half of a pair holds "OLD" and
        // the other is absent.
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}, {storedKey, "OLD"}});
        rig.answer("/vpn-keys.php", kKeyPair);
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.5"})");

        QCoro::waitFor(getIp(*rig.store, *rig.backend));

        QCOMPARE(rig.paths(), (QStringList{"/vpn-keys.php", "/vpn-auth.php"}));
        QCOMPARE(rig.form(1).last(), (QPair<QString, QString>{"publickey", "PUBLIC"}));
        // The old half must be replaced, not completed: with "OLD" left in either place, the two
        // keys would not belong together.
        QCOMPARE(rig.store->value("public"), QStringLiteral("PUBLIC"));
        QCOMPARE(rig.secrets.entries.value("private"),
                 QStringLiteral("cHJpdmF0ZS1rZXktY2FuYXJ5LTAwMDAwMDAwMDAwMDA="));
    }

    // A locked or unreachable secret storage says nothing about the private key it may hold: a new
    // pair now would leave the next start with the old private key beside the new public one.
    void lockedSecretStorageProvisionsNothing() {
        AuthRig rig;
        const QString storeFile = QDir(rig.dir.path()).filePath(PersistentStore::fileName);
        const QByteArray before = R"({"email":"a@example.org","logged":"true","public":"OLD-PUB"})";
        {
            // The inner scope closes the file, which writes its buffer out before the store is
            // used.
            QFile file(storeFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        rig.secrets.entries = {{"password", "pw"}, {"private", "OLD-PRIV"}};
        // The secrets exist but cannot be read. Provisioning has to tell this apart from a key
        // that is missing, which would justify a new pair.
        rig.secrets.available = false;
        rig.answer("/vpn-keys.php", kKeyPair);
        // Both answers are ready, so the empty list of requests below comes from the decision to
        // send nothing, not from a server that failed.
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.5"})");

        QCoro::waitFor(getIp(*rig.store, *rig.backend));
        // Forces out any pending write, so that a change to the store would be visible in the
        // file.
        QCoro::waitFor(rig.store->flush());

        QCOMPARE(rig.paths(), QStringList{});
        QCOMPARE(rig.store->value("public"), QStringLiteral("OLD-PUB"));
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte by byte: even a rewrite with the same values in another layout would fail.
        QCOMPARE(file.readAll(), before);
        QCOMPARE(rig.secrets.entries.value("private"), QStringLiteral("OLD-PRIV"));
    }

    void newPublicKeyWaitsForItsPrivateKeyToBeStored() {
        AuthRig rig;
        rig.seed({{"email", "a@example.org"}, {"password", "pw"}});
        rig.secrets.writable = false; // answers reads, turns away changes
        rig.answer("/vpn-keys.php", kKeyPair);
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.5"})");

        QCoro::waitFor(getIp(*rig.store, *rig.backend));
        QCoro::waitFor(rig.store->flush());

        // The pair was fetched but could not be kept, so its public key is not registered.
        // Otherwise the server would know a key whose private half is lost.
        QCOMPARE(rig.paths(), QStringList{"/vpn-keys.php"});
        // Public key and address stay absent, so the next run finds the pair incomplete and can
        // ask again.
        QVERIFY(!rig.store->value("public"));
        QVERIFY(!rig.store->value("ip"));
        QVERIFY(!rig.secrets.entries.contains("private"));
    }

    // The flow's controller is shared while any account screen holds it and is dropped with the
    // last one; a sign-out ends it at once, so the sign-in screen it shows (built before the old
    // screens go) starts empty and keeps its controller when they go.
    void accountFlowOwnsTheController() {
        AuthRig rig;
        // The factory hands over a bare pointer, and the registry decides when that controller
        // ends.
        AuthControllerRegistry registry(
            [&] { return new AuthController(*rig.store, *rig.backend, rig.navigator, rig.messenger); });
        // Plain objects play the screens: the registry follows the lifetime of its holders and
        // needs nothing else from them.
        auto signIn = std::make_unique<QObject>();
        auto signUp = std::make_unique<QObject>();
        // A QPointer turns null when its object is destroyed, so the test can watch for deletion
        // without owning the controller.
        QPointer<AuthController> first = registry.acquire(signIn.get());
        first->setEmailField("typed@example.org");
        QCOMPARE(registry.acquire(signUp.get()), first.data());
        signIn.reset(); // another screen still holds it
        QCOMPARE(registry.current(), first.data());
        signUp.reset();
        // The registry lets go as soon as the last holder is destroyed, while the controller
        // itself is deleted later by the event loop; hence the retrying check that follows.
        QVERIFY(!registry.current());
        QTRY_VERIFY(!first);

        // Several rounds on one registry also check that an ended flow leaves nothing behind that
        // disturbs the next.
        for (int round = 0; round < 3; ++round) {
            auto old = std::make_unique<QObject>();
            QPointer<AuthController> ended = registry.acquire(old.get());
            ended->setEmailField("typed@example.org");
            ended->setLoginPasswordField("pw");
            registry.endFlow(); // the sign-out
            auto next = std::make_unique<QObject>();
            QPointer<AuthController> fresh = registry.acquire(next.get());
            QVERIFY(fresh && fresh != ended);
            QVERIFY(fresh->emailField().isEmpty());
            QVERIFY(fresh->loginPasswordField().isEmpty());
            old.reset(); // the old screen goes after the new one was built
            // Deferred deletions wait for the event loop, which is not running here. Sending them
            // by hand makes the old controller's end observable now.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!ended);
            // The old screen belonged to the ended flow, so its destruction must not count as the
            // last holder of the new one leaving.
            QCOMPARE(registry.current(), fresh.data());
            QVERIFY(fresh);
        }
    }

    // A second press while the first request is on its way sends nothing; what is stored is what
    // was sent, not the fields as edited meanwhile.
    void signInWhileOneIsOnItsWay_data() {
        QTest::addColumn<bool>("registering");
        QTest::newRow("sign-in") << false;
        QTest::newRow("registration") << true;
    }
    void signInWhileOneIsOnItsWay() {
        QFETCH(bool, registering);
        AuthRig rig;
        rig.auth.setEmailField("sent@example.org");
        rig.auth.setLoginPasswordField("sent-pw");
        rig.auth.setRegisterPasswordField("sent-pw");
        // Each kind of request has its own success flag, so the queued answer must match the one
        // being sent.
        FakeAnswer slow =
            FakeAnswer::json(registering ? R"({"success":true})" : R"({"authentication":true})");
        slow.delay = std::chrono::milliseconds(300);
        rig.answer("/vpn-auth.php", slow);
        rig.answer("/vpn-keys.php", kKeyPair);
        rig.answer("/vpn-auth.php", R"({"ip":"10.8.0.9"})");

        // The task is kept without waiting for it, which leaves the first request open while the
        // fields are edited.
        auto first = registering ? rig.auth.registerUser() : rig.auth.loginUser();
        // Once the request has arrived, its form is fixed; the edits below can affect only what
        // the controller reads later.
        QTRY_COMPARE(rig.paths().size(), 1);
        rig.auth.setEmailField("edited@example.org");
        rig.auth.setLoginPasswordField("edited");
        rig.auth.setRegisterPasswordField("edited");
        // Both actions are tried in each row, so a sign-in is also ignored during a registration
        // and the other way round. Their tasks still finish, so waiting on them does not hang.
        QCoro::waitFor(rig.auth.loginUser());
        QCoro::waitFor(rig.auth.registerUser());
        QCoro::waitFor(std::move(first));
        rig.settle();

        // Three requests belong to one flow; a second one let through would lengthen the list.
        QCOMPARE(rig.paths(), (QStringList{"/vpn-auth.php", "/vpn-keys.php", "/vpn-auth.php"}));
        QCOMPARE(rig.store->value("email"), QStringLiteral("sent@example.org"));
        QCOMPARE(QCoro::waitFor(rig.store->read("password")), QStringLiteral("sent-pw"));
        // The key registration comes after the edits and still carries the sent password. Here
        // value(1) yields an empty pair if the form is too short, so the comparison fails instead
        // of reading out of range.
        QCOMPARE(rig.form(2).value(1), (QPair<QString, QString>{"password", "sent-pw"}));
        // One entry: the ignored presses must not open the app a second time.
        QCOMPARE(rig.navigator.moves, QStringList{"push:BottomNavScreen"});
    }
};

QTEST_GUILESS_MAIN(AccountsTest)
#include "test_accounts.moc"
