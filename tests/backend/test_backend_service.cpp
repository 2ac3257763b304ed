// The backend's endpoints without sockets: what each request answers (member by member, JSON types
// included), the version rule, the address pool and key cap, tokens and their lifetimes, the abuse
// limits, refusals of bad input, and several instances on one database.
// Runs once per storage engine: SQLite files by default; PostgreSQL when VELMORA_TEST_ENGINE is
// "postgresql" (scripts/with-postgres.sh provides the database in VELMORA_TEST_DATABASE; without
// one the run skips).
#include "AccountStore.h"
#include "BackendService.h"
#include "Crypto.h"
#include "LogCapture.h"
#include "Outbox.h"
#include "PeerRegistrar.h"
#include "TunnelValues.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <sodium.h>

#include <QMutex>
#include <QSet>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

using namespace velmora::backend;
using velmora::test::LogCapture;

namespace {

// Site address given to the backend and, at the same time, the marker by which tests find links: a
// mail line counts as a link only if it starts with this text. Changing one use without the other
// would leave linkFor() with nothing to return.
const QString kSite = QStringLiteral("https://www.velmora.test");
const QString kEmail = QStringLiteral("ann@example.test");
// Holds a '&', a '=', blanks and a non-ASCII letter, so a body that was not percent-encoded would
// be split into other fields or decode to another password, and sign-in would fail.
const QString kPassword = QStringLiteral("p&ss=w rd ü");
// A well-formed key of 44 characters. The bad-input rows derive their malformed keys from it by
// cutting it or replacing its tail, so its length and its last two characters matter there.
const QString kOtherKey = QStringLiteral("YjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjI=");

// Stands in for the VPN exit: it changes nothing outside the process, keeps what it was told in
// call order and reports success unless `fail` is set. Tests read the public members directly to
// see which changes reached the exit.
class FakeRegistrar final : public PeerRegistrar {
public:
    // Makes addPeer() report failure. It can be switched between two requests and has no effect on
    // removePeer().
    bool fail = false;
    QList<QPair<QString, QString>> calls;
    QStringList removed;
    bool addPeer(const QString &publicKey, const QString &address, QString *error) override {
        // Recorded before the outcome is decided, so an addition that is then refused still shows
        // in `calls`. An empty list therefore proves the backend never asked the exit.
        calls.append({publicKey, address});
        // Written only on failure and without a null check, so a caller that may see a refusal has
        // to pass a string to fill.
        if (fail)
            *error = QStringLiteral("refused by the test");
        return !fail;
    }
    bool removePeer(const QString &publicKey, QString *) override {
        removed.append(publicKey);
        return true;
    }
};

// Any value other than exactly "postgresql", an unset variable included, selects SQLite.
bool onPostgres() {
    return qEnvironmentVariable("VELMORA_TEST_ENGINE") == QLatin1String("postgresql");
}

// A database of our own: a fresh SQLite file in `dir`, or the test cluster's database emptied.
QString freshDatabase(const QTemporaryDir &dir) {
    // The directory is new for each caller, so the path names a file that does not exist yet and
    // the store starts from nothing. The file lives only as long as `dir` does.
    if (!onPostgres())
        return dir.filePath(QStringLiteral("backend.db"));
    const QString url = qEnvironmentVariable("VELMORA_TEST_DATABASE");
    {
        // The inner block ends this store before the URL is returned. The caller's own open() then
        // comes after the schema was dropped and has to build its tables anew.
        AccountStore store; // connects the way the backend does
        if (!store.open(url))
            qFatal("cannot reach the test database");
        QSqlQuery q(QSqlDatabase::database(store.connectionName()));
        // CASCADE takes the tables down with the schema, whatever an earlier test left in them.
        // The schema has to be created again because the drop removes `public` itself, and later
        // tables would have no place to go.
        if (!q.exec(QStringLiteral("DROP SCHEMA public CASCADE")) ||
            !q.exec(QStringLiteral("CREATE SCHEMA public")))
            qFatal("cannot empty the test database");
    }
    return url;
}

// Blocks the test but not the event loop: waitFor() runs a loop until the coroutine ends, so
// results from the worker threads can arrive and other pending tasks can advance meanwhile. The
// task is moved in, so the caller cannot use it again afterwards.
template <typename T> T run(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// The client address requests claim unless a test changes Rig::peer. Limits count by address, so
// requests that share it also share its counters.
const QString kPeer = QStringLiteral("192.0.2.10");

// Builds a form body from pairs in the order given. A list rather than a map keeps order and would
// allow a repeated name. Both sides are percent-encoded: {"password", "a&b c"} becomes
// password=a%26b%20c, with a blank as %20 and not '+'.
QByteArray form(const QList<QPair<QString, QString>> &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// Returns a different key on each call and drops the private half. Tests that count addresses rely
// on this, because a repeated key would get its old address back instead of a new one.
QString freshPublicKey() {
    return generateKeyPair()->publicKey;
}

// The least a service needs in these tests, with no catalogue and no minimum version. Rig builds
// on it, and tests that construct a BackendService by hand start from it and set their own limits.
BackendConfig baseConfig() {
    BackendConfig config;
    config.websiteUrl = kSite;
    config.poolFirst = 0x0A000002;
    config.poolLast = 0x0A0000FE;
    config.outboxPage = true;
    return config;
}

// One backend on a temporary database and outbox. The backend's clock stands still at the moment the
// rig is made (a second boundary between two steps would move every deadline a test sets) and
// `skew` moves it.
struct Rig {
    // Declared first on purpose of order: `location` and `outbox` are initialised from it, and
    // members are destroyed in reverse, so the folder is removed only after the service, the
    // workers and the store are gone.
    QTemporaryDir dir;
    // On PostgreSQL this empties the one test database, so two rigs must not be alive at once:
    // making the second would drop the tables of the first.
    QString location = freshDatabase(dir);
    AccountStore store;
    Outbox outbox{dir.filePath(QStringLiteral("outbox"))};
    FakeRegistrar registrar;
    // Declared before `service`, which is given a reference to it, so the service is destroyed
    // first and the workers after it.
    std::unique_ptr<PasswordWorker> passwords;
    std::unique_ptr<BackendService> service;
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    // Seconds added to `start` each time the backend asks for the time. A new value counts from
    // the next request on: 900 puts the backend a quarter of an hour ahead without waiting.
    qint64 skew = 0;
    // Sent as the client's address with every request() from here on. Changing it between calls
    // makes the same test appear as several clients.
    QString peer = kPeer;

    // Sets up everything in dependency order: files, configuration, workers, service. No
    // `minVersion` means that every client version is current. `adjust` sees the finished defaults
    // and may overwrite any of them. The rig must stay where it was built, since the clock keeps
    // its address.
    explicit Rig(const QString &pool = QStringLiteral("10.0.0.2-10.0.0.254"),
                 std::optional<QList<quint32>> minVersion = std::nullopt,
                 const std::function<void(BackendConfig &)> &adjust = {},
                 PasswordHashing hashing = PasswordHashing::fastest()) {
        // Ends the whole run instead of failing one test, because no step after it can work
        // without the database and the outbox folder.
        if (!store.open(location) || !outbox.prepare())
            qFatal("cannot set up the backend's files");
        BackendConfig config = baseConfig();
        config.websiteUrl = kSite;
        config.minVersion = minVersion;
        const auto range = BackendService::parsePool(pool);
        config.poolFirst = range->first;
        config.poolLast = range->second;
        config.catalogue =
            QJsonDocument::fromJson(R"([{"country_name":"Testland","country_code":"tl","cities":[)"
                                    R"({"city_name":"Alpha","servers":[{"ip":"192.0.2.1",)"
                                    R"("publickey":"YjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjI=",)"
                                    R"("load":3}]}]}])")
                .array();
        config.closestCountry = QStringLiteral("Testland");
        config.closestCity = QStringLiteral("Alpha");
        // Reads `skew` at each call and not once, so a test can move time after the service was
        // built.
        config.clock = [this] { return start + skew; };
        // An empty function counts as false and is skipped. The call has to stand after the
        // defaults, which would otherwise overwrite the test's values, and before the service is
        // created from `config`.
        if (adjust)
            adjust(config);
        passwords = std::make_unique<PasswordWorker>(hashing, 2);
        service = std::make_unique<BackendService>(config, store, outbox, registrar, *passwords);
    }

    // Sends one request and returns when its answer is complete, hashing included. The content
    // type is a form's even for GET, so a test of other types has to call handle() itself, as
    // wrongContentTypeIsRefused() does.
    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QByteArray &query = {}) {
        return run(service->handle({method, path, query, "application/x-www-form-urlencoded", body, peer}));
    }
    // All account actions share this one endpoint, and the set of fields picks the action:
    // `create` registers, `reset` asks for a reset mail, `email` with `password` signs in, and an
    // added `version` or `publickey` makes it an account check or a key registration.
    HttpReply auth(const QList<QPair<QString, QString>> &fields) {
        return request("POST", QStringLiteral("/vpn-auth.php"), form(fields));
    }
    // A body that is not a JSON object gives an empty object, so a comparison against the expected
    // members fails cleanly instead of crashing.
    static QJsonObject object(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

    // Registers an account and, as a side effect, puts an activation mail in the outbox and counts
    // towards the registration limits. A failing QCOMPARE in here leaves only this helper: the
    // test is marked failed, but its remaining lines still run.
    void signUp(const QString &email = kEmail, const QString &password = kPassword) {
        const HttpReply r = auth({{"create", email}, {"password", password}});
        QCOMPARE(object(r), QJsonObject({{"success", true}}));
    }
    // The link of the newest mail to `to`.
    QString linkFor(const QString &to) {
        // The outbox lists newest first, so the first match is the latest mail: after a reset
        // request that is the reset link, no longer the activation link. A test that needs both
        // has to fetch the activation link before it asks for the reset.
        for (const Outbox::Mail &mail : outbox.list())
            if (mail.to == to)
                for (const QString &line : mail.body.split(u'\n'))
                    if (line.startsWith(kSite))
                        return line;
        // Without a mail to that address the link is empty. Callers usually notice through the
        // status of the request they make with it.
        return {};
    }
    // Splits a mailed link into path and query the way a web server would; the host is not looked
    // at. The query stays percent-encoded because decoding it is the service's task. A POST keeps
    // the query too, beside whatever `body` carries.
    HttpReply openLink(const QString &link, const QByteArray &method = "GET", const QByteArray &body = {}) {
        const QUrl url(link);
        return request(method, url.path(), body, url.query(QUrl::FullyEncoded).toUtf8());
    }
    static QString tokenOf(const QString &link) {
        return QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"));
    }
    // The activation page's button: a POST of the link's token.
    HttpReply confirm(const QString &link) {
        return request("POST", QStringLiteral("/activate"), form({{"token", tokenOf(link)}}));
    }
    // Goes the way of a user: opens the page, then presses the button. Both expect 200, so it also
    // shows that the GET did not use up the token.
    void activate(const QString &email = kEmail) {
        const QString link = linkFor(email);
        QCOMPARE(openLink(link).status, 200);
        QCOMPARE(confirm(link).status, 200);
    }
    // The `version` field is what turns a sign-in into an account check, whose answer also holds
    // "verified" and "version". Tests read "verified" to see whether an account has been
    // activated.
    QJsonObject check(const QString &email = kEmail, const QString &password = kPassword) {
        return object(auth({{"email", email}, {"password", password}, {"version", "1.2.14"}}));
    }
    // Every value of one column, read through the store's own connection.
    QStringList column(const QString &select) {
        // Only the first column of each row is taken, as text. Any SQL error ends the run, so an
        // empty list really means that there were no rows.
        QStringList values;
        QSqlQuery q(QSqlDatabase::database(store.connectionName()));
        if (!q.exec(select))
            qFatal("%s", qPrintable(select));
        while (q.next())
            values.append(q.value(0).toString());
        return values;
    }
};

} // namespace

// The class has no members of its own: each test builds the rig or services it needs, so no
// account, counter or mail is carried from one test or data row to the next.
class TestBackendService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(initCrypto());
        // A skip here, in initTestCase(), skips every test of the class, so freshDatabase() is not
        // reached without a URL. Crypto comes first because keys and hashes are made throughout
        // the tests.
        if (onPostgres() && qEnvironmentVariableIsEmpty("VELMORA_TEST_DATABASE"))
            QSKIP("no PostgreSQL cluster: run through scripts/with-postgres.sh");
    }

    // Each answer whole: an exact JSON object comparison also tells true from "true".
    void answers_data() {
        QTest::addColumn<int>("account"); // 0 none, 1 registered, 2 registered and activated
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

        // These rows hold raw bodies, so values are encoded by hand. Left raw, the '&' in the
        // password would end the field after its first letter.
        const QByteArray email = QUrl::toPercentEncoding(kEmail);
        const QByteArray pw = QUrl::toPercentEncoding(kPassword);
        const QByteArray creds = "email=" + email + "&password=" + pw;
        QTest::newRow("registration")
            << 0 << "create=" + email + "&password=" + pw << 200 << QByteArray(R"({"success":true})");
        QTest::newRow("registration, address taken")
            << 1 << "create=" + email + "&password=other" << 200
            << QByteArray(R"({"success":false,"message":"An account with this email already exists."})");
        QTest::newRow("registration, same address in other case")
            << 1 << QByteArray("create=ANN%40example.test&password=other") << 200
            << QByteArray(R"({"success":false,"message":"An account with this email already exists."})");
        // A field that is present but empty is answered with 200 and a message for the user, while
        // a missing field is a malformed request and gets 400 in badInput().
        QTest::newRow("registration, empty password")
            << 0 << "create=" + email + "&password=" << 200
            << QByteArray(R"({"success":false,"message":"Please enter a password."})");
        QTest::newRow("registration, not an address")
            << 0 << QByteArray("create=ann&password=x") << 200
            << QByteArray(R"({"success":false,"message":"Please enter a valid email address."})");
        // %0D%0A decodes to a line break. Written into a mail's To header, the rest would become a
        // Bcc header of its own, so the whole address is refused.
        QTest::newRow("registration, header injection")
            << 0 << QByteArray("create=ann%40x.test%0D%0ABcc%3A%20b%40x.test&password=x") << 200
            << QByteArray(R"({"success":false,"message":"Please enter a valid email address."})");
        QTest::newRow("sign-in, not activated yet")
            << 1 << creds << 200 << QByteArray(R"({"authentication":true})");
        // Sends "p&ss", the real password up to its '='. A parser that cut the stored value at
        // that character would let it in.
        QTest::newRow("sign-in, wrong password")
            << 1 << "email=" + email + "&password=p%26ss" << 200
            << QByteArray(R"({"authentication":false,"message":"Incorrect email or password."})");
        // Word for word the answer to a wrong password, so signing in does not tell whether the
        // account exists.
        QTest::newRow("sign-in, no account")
            << 0 << creds << 200
            << QByteArray(R"({"authentication":false,"message":"Incorrect email or password."})");
        QTest::newRow("account check, not activated")
            << 1 << creds + "&version=1.2.14" << 200
            << QByteArray(R"({"authentication":true,"verified":false,"version":true})");
        QTest::newRow("account check, activated")
            << 2 << creds + "&version=1.2.14" << 200
            << QByteArray(R"({"authentication":true,"verified":true,"version":true})");
        // The version verdict is given even when the password is wrong, but "verified" is left
        // out: an account's state is shown only to someone who has signed in.
        QTest::newRow("account check, wrong password")
            << 2 << "email=" + email + "&password=x&version=1.2.14" << 200
            << QByteArray(
                   R"({"authentication":false,"version":true,"message":"Incorrect email or password."})");
        QTest::newRow("key registration") << 2 << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey)
                                          << 200 << QByteArray(R"({"authentication":true,"ip":"10.0.0.2"})");
        // "authentication" and "success" say different things: the password was right, but the
        // action was refused. A client must not take this answer for a failed sign-in.
        QTest::newRow("key registration, not activated")
            << 1 << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey) << 200
            << QByteArray(R"({"authentication":true,"success":false,)"
                          R"("message":"Please activate your account to continue."})");
        QTest::newRow("key registration, wrong password")
            << 1 << "email=" + email + "&password=x&publickey=" + QUrl::toPercentEncoding(kOtherKey) << 200
            << QByteArray(R"({"authentication":false,"message":"Incorrect email or password."})");
        QTest::newRow("reset, account exists")
            << 1 << "reset=" + email << 200 << QByteArray(R"({"success":true})");
        QTest::newRow("reset, no account")
            << 0 << "reset=" + email << 200 << QByteArray(R"({"success":false})");
    }
    void answers() {
        QFETCH(int, account);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        Rig rig;
        // The steps build on each other: 1 registers, and 2 registers and then activates.
        if (account >= 1)
            rig.signUp();
        if (account >= 2)
            rig.activate();

        const HttpReply reply = rig.request("POST", QStringLiteral("/vpn-auth.php"), body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
        // Compares parsed objects, so the order of members is free, but a missing, additional or
        // differently typed one fails the row.
        QCOMPARE(Rig::object(reply), QJsonDocument::fromJson(answer).object());
    }

    void registrationWritesActivationMail() {
        Rig rig;
        rig.signUp();
        const QList<Outbox::Mail> mails = rig.outbox.list();
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails[0].to, kEmail);
        QCOMPARE(mails[0].subject, QStringLiteral("Activate your Velmora VPN account"));
        const QString link = rig.linkFor(kEmail);
        QVERIFY(link.startsWith(kSite + QStringLiteral("/activate?token=")));
        // Named by the backend, not by the address.
        const QStringList files = QDir(rig.dir.filePath(QStringLiteral("outbox"))).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9]{17}-[0-9a-f]{16}\\.eml$")).match(files[0]).hasMatch());

        // The outbox page offers the link. Opening it shows a button and activates nothing (mail
        // scanners fetch links); the button's POST activates, once.
        QVERIFY(rig.request("GET", QStringLiteral("/outbox")).body.contains(link.toUtf8()));
        // The token's life from here on: the GET leaves it usable, the first POST spends it, and
        // afterwards both the button and the link itself answer 404.
        const HttpReply page = rig.openLink(link);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<form method=\"post\" action=\"/activate\">"));
        QVERIFY(page.body.contains(Rig::tokenOf(link).toUtf8()));
        QCOMPARE(rig.check()["verified"], false);
        QCOMPARE(rig.confirm(link).status, 200);
        QCOMPARE(rig.check()["verified"], true);
        QCOMPARE(rig.confirm(link).status, 404);
        QCOMPARE(rig.openLink(link).status, 404);
    }

    // The store keeps digests of tokens only: the database alone opens no link.
    void tokensAreStoredAsDigests() {
        Rig rig;
        rig.signUp();
        QCOMPARE(Rig::object(rig.auth({{"reset", kEmail}}))["success"], true);
        QStringList links;
        // Takes the link from every mail, unlike linkFor(), because both the activation and the
        // reset token are needed.
        for (const Outbox::Mail &mail : rig.outbox.list())
            for (const QString &line : mail.body.split(u'\n'))
                if (line.startsWith(kSite))
                    links.append(Rig::tokenOf(line));
        QCOMPARE(links.size(), 2);
        const QStringList stored = rig.column(QStringLiteral("SELECT token_digest FROM activations")) +
                                   rig.column(QStringLiteral("SELECT token_digest FROM resets"));
        // One row in each table for the two mails. With the count settled, finding the digest of
        // each token means that nothing else is stored there, so the check does not depend on
        // order.
        QCOMPARE(stored.size(), 2);
        for (const QString &token : links) {
            QVERIFY(!stored.contains(token));
            QVERIFY(stored.contains(tokenDigest(token)));
        }
    }

    // An activation link works for the configured lifetime (7 days unless set); after it, the
    // address can be registered afresh.
    void activationExpires_data() {
        QTest::addColumn<qint64>("lifetime"); // 0: the default
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("works");
        // 604800 seconds. The deadline itself is already too late: a link works at 604799 and no
        // longer at 604800.
        const qint64 week = 7 * 24 * 3600;
        QTest::newRow("default, a second before a week") << qint64(0) << week - 1 << true;
        QTest::newRow("default, a week") << qint64(0) << week << false;
        QTest::newRow("one day, a second before") << qint64(86400) << qint64(86399) << true;
        QTest::newRow("one day, after") << qint64(86400) << qint64(86401) << false;
    }
    void activationExpires() {
        QFETCH(qint64, lifetime);
        QFETCH(qint64, after);
        QFETCH(bool, works);
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), std::nullopt, [lifetime](BackendConfig &config) {
            // A lifetime of 0 is left out rather than passed on, so those rows test the
            // configuration's own default.
            if (lifetime)
                config.activationLifetimeSecs = lifetime;
        });
        rig.signUp();
        const QString link = rig.linkFor(kEmail);
        rig.skew = after;
        // Page, button and account state are all checked at the same moved time, so a page that
        // opened for a link the button then refuses would be noticed.
        QCOMPARE(rig.openLink(link).status, works ? 200 : 404);
        QCOMPARE(rig.confirm(link).status, works ? 200 : 404);
        QCOMPARE(rig.check()["verified"], works);
        // An account nobody activated in time gives way to a new registration; an active one never.
        const HttpReply again = rig.auth({{"create", kEmail}, {"password", "new one"}});
        // The outcome is the reverse of `works`: a link that worked has activated the account,
        // which keeps the address, while an expired one lets the new registration succeed.
        QCOMPARE(Rig::object(again)["success"], !works);
    }

    // Mails written within one millisecond still list newest first, also after the backend
    // restarts on the same folder.
    void outboxListsNewestFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("outbox"));
        // Each round makes a new Outbox on the same folder, as a restart would. Subjects run from
        // 0 to 19 in the first round and from 20 to 39 in the second, so a counter that began
        // again from zero would mix the rounds.
        for (int run = 0; run < 2; ++run) {
            Outbox outbox(folder);
            QVERIFY(outbox.prepare());
            for (int i = 0; i < 20; ++i)
                QVERIFY(outbox.write({QStringLiteral("a@x.test"), QString::number(run * 20 + i), {}, {}}));
        }
        const QList<Outbox::Mail> mails = Outbox(folder).list();
        QCOMPARE(mails.size(), 40);
        // Newest first means counting down: mails[0] is "39", the last of the second round, and
        // mails[39] is "0".
        for (int i = 0; i < 40; ++i)
            QCOMPARE(mails[i].subject, QString::number(39 - i));
    }

    void passwordResetThroughItsPage() {
        Rig rig;
        rig.signUp();
        QCOMPARE(Rig::object(rig.auth({{"reset", kEmail}}))["success"], true);
        const QString link = rig.linkFor(kEmail); // the newest mail is the reset's
        QVERIFY(link.startsWith(kSite + QStringLiteral("/reset-password?token=")));
        const HttpReply page = rig.openLink(link);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("type=\"password\""));

        const QString token = Rig::tokenOf(link);
        // The quote and the SQL after it must be stored as plain text. That the sign-in with this
        // password succeeds two lines on shows both that it was kept exactly and that the table
        // still exists.
        const QString newPassword = QStringLiteral("n3w'; DROP TABLE accounts;--");
        // The token travels twice here, in the link's query and in the form. The form's copy is
        // enough: resetLinkLifetime() posts to the bare path.
        QCOMPARE(rig.openLink(link, "POST", form({{"token", token}, {"password", newPassword}})).status, 200);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", newPassword}}))["authentication"],
                 true);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}))["authentication"],
                 false);
        // A used link is spent.
        QCOMPARE(rig.openLink(link, "POST", form({{"token", token}, {"password", "again"}})).status, 404);
    }

    // A reset link changes the password for 24 hours and not a second longer, also through a form
    // fetched while it still worked.
    void resetLinkLifetime_data() {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("works");
        QTest::newRow("at once") << qint64(0) << true;
        // The last second that works is 86399, and at 86400 the link is dead.
        QTest::newRow("a second before 24 hours") << qint64(24 * 3600 - 1) << true;
        QTest::newRow("24 hours") << qint64(24 * 3600) << false;
        QTest::newRow("a week") << qint64(7 * 24 * 3600) << false;
    }
    void resetLinkLifetime() {
        QFETCH(qint64, after);
        QFETCH(bool, works);
        Rig rig;
        rig.signUp();
        rig.auth({{"reset", kEmail}});
        const QString link = rig.linkFor(kEmail);
        // Fetching the form neither spends the link nor extends it: the time runs from the reset
        // request, and the POST below is judged by its own time.
        QCOMPARE(rig.openLink(link).status, 200); // the form, fetched in time
        rig.skew = after;
        const HttpReply posted = rig.request("POST", QStringLiteral("/reset-password"),
                                             form({{"token", Rig::tokenOf(link)}, {"password", "changed"}}));
        QCOMPARE(posted.status, works ? 200 : 404);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", "changed"}}))["authentication"],
                 works);
        // Exactly one of the two passwords may work afterwards. When the POST came too late, the
        // old one has to be still valid and not merely the new one refused.
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}))["authentication"],
                 !works);
    }

    // Of several pending links of one account, using one retires the others.
    void oneResetRetiresTheOthers() {
        Rig rig;
        rig.signUp();
        rig.auth({{"reset", kEmail}});
        // Each link has to be read before the next request, because linkFor() sees only the newest
        // mail.
        const QString first = rig.linkFor(kEmail);
        rig.auth({{"reset", kEmail}});
        const QString second = rig.linkFor(kEmail);
        QVERIFY(first != second);
        QCOMPARE(
            rig.openLink(second, "POST", form({{"token", Rig::tokenOf(second)}, {"password", "one"}})).status,
            200);
        // The clock has not moved, so the first link is refused because its sibling was used and
        // not because of its age.
        QCOMPARE(rig.openLink(first).status, 404);
        QCOMPARE(
            rig.openLink(first, "POST", form({{"token", Rig::tokenOf(first)}, {"password", "two"}})).status,
            404);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", "one"}}))["authentication"], true);
    }

    // The client is told to update only when its version is below the minimum, by number.
    void minimumVersion_data() {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("current");
        QTest::newRow("equal") << QStringLiteral("1.2.14") << QStringLiteral("1.2.14") << true;
        QTest::newRow("9 is below 14, though not as text")
            << QStringLiteral("1.2.14") << QStringLiteral("1.2.9") << false;
        QTest::newRow("10 is above 9, though not as text")
            << QStringLiteral("1.9") << QStringLiteral("1.10.0") << true;
        QTest::newRow("missing parts are zero") << QStringLiteral("1.2.0") << QStringLiteral("1.2") << true;
        QTest::newRow("minimum longer than sent")
            << QStringLiteral("1.2.1") << QStringLiteral("1.2") << false;
        // Parts are compared from the left and the first difference decides: 14 against 15 settles
        // it, and the fourth part is not reached.
        QTest::newRow("longer but lower") << QStringLiteral("1.2.15") << QStringLiteral("1.2.14.1") << false;
        QTest::newRow("leading zero") << QStringLiteral("1.2.14") << QStringLiteral("01.02.014") << true;
        QTest::newRow("major wins") << QStringLiteral("1.2.14") << QStringLiteral("2.0") << true;
        // A version that cannot be read counts as outdated. It does not make the request invalid,
        // and the sign-in in it still succeeds.
        QTest::newRow("not a version") << QStringLiteral("1.2.14") << QStringLiteral("1.2.x") << false;
        QTest::newRow("empty part") << QStringLiteral("1.2.14") << QStringLiteral("1..14") << false;
        QTest::newRow("empty") << QStringLiteral("1.2.14") << QStringLiteral("") << false;
    }
    void minimumVersion() {
        QFETCH(QString, minimum);
        QFETCH(QString, sent);
        QFETCH(bool, current);
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), parseVersion(minimum));
        rig.signUp();
        const QJsonObject answer =
            Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}, {"version", sent}}));
        QCOMPARE(answer["version"], QJsonValue(current));
        // An old version is only reported: the account check still authenticates the user.
        QCOMPARE(answer["authentication"], true);
    }

    void everyVersionIsCurrentWithoutMinimum() {
        Rig rig;
        rig.signUp();
        QCOMPARE(Rig::object(
                     rig.auth({{"email", kEmail}, {"password", kPassword}, {"version", "0.0.1"}}))["version"],
                 true);
    }

    void addressPool() {
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.3"));
        rig.signUp();
        rig.activate();
        auto registerKey = [&rig](const QString &key) {
            return Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}, {"publickey", key}}));
        };
        // Three keys for a pool of two addresses: a and b use it up, and c has to be refused.
        const QString a = freshPublicKey(), b = freshPublicKey(), c = freshPublicKey();
        QCOMPARE(registerKey(a)["ip"], "10.0.0.2");
        QCOMPARE(registerKey(a)["ip"], "10.0.0.2"); // the same key keeps its address
        QCOMPARE(registerKey(b)["ip"], "10.0.0.3");
        const QJsonObject full = registerKey(c);
        // The account's password was right, so "authentication" stays true and only "success" is
        // false. No "ip" member may appear, which the comparison of the whole object covers.
        QCOMPARE(full,
                 QJsonObject({{"authentication", true},
                              {"success", false},
                              {"message", "No VPN address is free right now. Please try again later."}}));
        // Every assignment reached the exit, a known key again; the refused one did not.
        const QList<QPair<QString, QString>> expected = {{a, "10.0.0.2"}, {a, "10.0.0.2"}, {b, "10.0.0.3"}};
        // Key a stands here twice because registering a known key tells the exit again even though
        // its address is unchanged. Key c is absent because the pool was found empty before the
        // exit was asked.
        QCOMPARE(rig.registrar.calls, expected);

        // Another account cannot take a key that is in use.
        rig.signUp(QStringLiteral("bob@example.test"));
        // Bob has to be activated, or the answer would be the request to activate. The pool is
        // also still full, yet the message is about the key, so ownership is settled before a free
        // address is looked for.
        rig.activate(QStringLiteral("bob@example.test"));
        QCOMPARE(Rig::object(rig.auth(
                     {{"email", "bob@example.test"}, {"password", kPassword}, {"publickey", a}}))["message"],
                 "This key belongs to another account.");
    }

    void addressGoesBackWhenTheExitRefuses() {
        // A pool of exactly one address: if the failed registration of key a kept it, key b below
        // would be told that none is free.
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.2"));
        rig.signUp();
        rig.activate();
        rig.registrar.fail = true;
        const QString a = freshPublicKey();
        const HttpReply refused = rig.auth({{"email", kEmail}, {"password", kPassword}, {"publickey", a}});
        QCOMPARE(refused.status, 502);
        QVERIFY(!Rig::object(refused).contains("ip"));
        rig.registrar.fail = false;
        const QString b = freshPublicKey();
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}, {"publickey", b}}))["ip"],
                 "10.0.0.2");
    }

    // Bad requests are refused in JSON, make no account, and never reach the exit.
    void badInput_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray pw = "&password=x";
        // Credentials of the account badInput() signs up but does not activate. A well-formed key
        // would get a 200 asking for activation, so a 400 in the key rows shows that the key's
        // form is checked before that.
        const QByteArray creds = "email=ann%40example.test&password=" + QUrl::toPercentEncoding(kPassword);
        const QString auth = QStringLiteral("/vpn-auth.php");
        QTest::newRow("no fields") << QByteArray("POST") << auth << QByteArray() << 400;
        QTest::newRow("missing password")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test") << 400;
        // `version` is a known field, but it belongs to an account check. Fields are accepted only
        // in the combinations an action defines.
        QTest::newRow("extra field") << QByteArray("POST") << auth
                                     << QByteArray("create=new%40x.test" + pw + "&version=1") << 400;
        QTest::newRow("unknown field")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test" + pw + "&a=b") << 400;
        QTest::newRow("field twice") << QByteArray("POST") << auth
                                     << QByteArray("create=new%40x.test&create=new%40x.test" + pw) << 400;
        QTest::newRow("field without =") << QByteArray("POST") << auth << QByteArray("create" + pw) << 400;
        // The text before the filler is 29 bytes long, so the body is 29 bytes over the limit.
        QTest::newRow("body too large")
            << QByteArray("POST") << auth
            << QByteArray("create=new%40x.test&password=" + QByteArray(BackendService::kMaxBody, 'a')) << 413;
        QTest::newRow("address too long")
            << QByteArray("POST") << auth << QByteArray("create=" + QByteArray(250, 'a') + "%40x.test" + pw)
            << 400;
        QTest::newRow("password too long")
            << QByteArray("POST") << auth
            << QByteArray("create=new%40x.test&password=" + QByteArray(1025, 'a')) << 400;
        // The byte FF occurs nowhere in UTF-8. The next row is the other case: C3 opens a two-byte
        // character whose second byte is missing.
        QTest::newRow("not UTF-8, encoded")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test&password=%FF") << 400;
        QTest::newRow("not UTF-8, raw")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test&password=\xC3") << 400;
        QTest::newRow("broken escape")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test&password=%G1") << 400;
        QTest::newRow("cut escape") << QByteArray("POST") << auth
                                    << QByteArray("create=new%40x.test&password=a%4") << 400;
        QTest::newRow("NUL") << QByteArray("POST") << auth << QByteArray("create=new%40x.test%00&password=x")
                             << 400;
        QTest::newRow("key too short")
            << QByteArray("POST") << auth
            << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey.left(43)) << 400;
        // 43 base64 characters hold 258 bits and a key needs 256, so the last two bits have to be
        // zero. 'I' is 001000 and fits, while 'J' is 001001 and does not. A lenient decoder would
        // take both as the same key and let one peer have two spellings.
        QTest::newRow("key not canonical")
            << QByteArray("POST") << auth
            << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey.left(42) + QStringLiteral("J="))
            << 400;
        QTest::newRow("key of zeros")
            << QByteArray("POST") << auth
            << creds + "&publickey=" + QUrl::toPercentEncoding(QByteArray(32, '\0').toBase64()) << 400;
        // An accepted key becomes an argument of the `wg set` command, so text that looks like an
        // option must not pass as one.
        QTest::newRow("key with an option")
            << QByteArray("POST") << auth
            << creds + "&publickey=--endpoint%3D1.2.3.4%3A5%20xxxxxxxxxxxxxxxxxxxxxx" << 400;
        // Some base64 decoders skip a trailing line break. The text is later used as it was sent,
        // so it has to match exactly and not just decode.
        QTest::newRow("key with a line break")
            << QByteArray("POST") << auth << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey + "\n")
            << 400;
        QTest::newRow("GET of the account endpoint") << QByteArray("GET") << auth << QByteArray() << 405;
        QTest::newRow("POST of the key pair")
            << QByteArray("POST") << QStringLiteral("/vpn-keys.php") << QByteArray() << 405;
        QTest::newRow("fields to the catalogue")
            << QByteArray("GET") << QStringLiteral("/vpn-servers.php") << QByteArray("a=b") << 400;
        QTest::newRow("unknown path")
            << QByteArray("GET") << QStringLiteral("/vpn-admin.php") << QByteArray() << 404;
    }
    void badInput() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        Rig rig;
        rig.signUp();
        const HttpReply reply = rig.request(method, path, body);
        QCOMPARE(reply.status, status);
        const QJsonObject answer = Rig::object(reply);
        // Holds for each status in the table, 404, 405 and 413 included: a client can parse every
        // refusal the same way.
        QCOMPARE(answer["success"], false);
        QVERIFY(answer["message"].isString());
        QVERIFY(!answer.contains("ip"));
        QVERIFY(!rig.store.findAccount(QStringLiteral("new@x.test")));
        QVERIFY(rig.registrar.calls.isEmpty());
        QCOMPARE(rig.outbox.list().size(), 1); // the fixture's own activation mail only
    }

    void wrongContentTypeIsRefused() {
        Rig rig;
        // Built by hand because request() sets the form type itself. Only a wrong type is refused:
        // other tests here pass an empty one and are served.
        const HttpReply reply = run(rig.service->handle({"POST",
                                                         QStringLiteral("/vpn-auth.php"),
                                                         {},
                                                         "application/json",
                                                         R"({"create":"a@x.test"})",
                                                         kPeer}));
        QCOMPARE(reply.status, 415);
        QCOMPARE(Rig::object(reply)["success"], false);
    }

    // Values are data, never SQL.
    void sqlMetacharactersInEveryField() {
        Rig rig;
        // A valid address that holds a quote as well as '%', '_' and '*', which act as wildcards
        // in SQL pattern matching.
        const QString email = QStringLiteral("o'brien%_*@x.test");
        const QString password = QStringLiteral("' OR '1'='1'; DROP TABLE accounts; --");
        rig.signUp(email, password);
        rig.activate(email);
        QCOMPARE(Rig::object(rig.auth({{"email", email}, {"password", password}}))["authentication"], true);
        const QString injected = QStringLiteral("' OR '1'='1");
        QCOMPARE(Rig::object(rig.auth({{"email", injected}, {"password", injected}}))["authentication"],
                 false);
        // The password is the right one for the only account, so the address alone decides. If it
        // were used as a pattern, '%' would match that account and sign in.
        QCOMPARE(Rig::object(rig.auth({{"email", "%"}, {"password", password}}))["authentication"], false);
        QCOMPARE(Rig::object(rig.auth(
                     {{"email", injected}, {"password", injected}, {"version", injected}}))["authentication"],
                 false);
        QCOMPARE(Rig::object(rig.auth({{"reset", injected}}))["success"], false);
        QCOMPARE(Rig::object(rig.auth({{"reset", "%"}}))["success"], false);
        const QJsonObject key = Rig::object(
            rig.auth({{"email", email}, {"password", password}, {"publickey", freshPublicKey()}}));
        QCOMPARE(key["ip"], "10.0.0.2");
        QVERIFY(rig.store.findAccount(email)); // the table is still there
    }

    void keyPairIsFreshValidAndNotCached() {
        Rig rig;
        LogCapture log;
        const HttpReply first = rig.request("GET", QStringLiteral("/vpn-keys.php"));
        const HttpReply second = rig.request("GET", QStringLiteral("/vpn-keys.php"));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.header("Cache-Control"), QByteArray("no-store"));
        const QJsonObject pair = Rig::object(first);
        // QJsonObject returns its keys sorted, so this compares the full set of members: the
        // answer holds the two keys and nothing else.
        QCOMPARE(pair.keys(), QStringList({"privatekey", "publickey"}));
        const auto secret = velmora::shared::decodeWireGuardKey(pair["privatekey"].toString());
        const auto pub = velmora::shared::decodeWireGuardKey(pair["publickey"].toString());
        QVERIFY(secret && pub);
        QByteArray derived(crypto_scalarmult_BYTES, '\0');
        // Computes the public key from the private one with libsodium and compares it with the one
        // sent. Two valid but unrelated keys would pass the decoding above and fail here.
        QCOMPARE(crypto_scalarmult_base(reinterpret_cast<unsigned char *>(derived.data()),
                                        reinterpret_cast<const unsigned char *>(secret->constData())),
                 0);
        QCOMPARE(derived, *pub);
        QVERIFY(Rig::object(second)["privatekey"] != pair["privatekey"]);
        for (const auto &m : log.messages())
            QVERIFY(!m.text.contains(pair["privatekey"].toString()));
    }

    void passwordsNeverReachTheLog() {
        // Starts before the rig, so messages from setting up the backend are covered as well.
        LogCapture log;
        Rig rig;
        const QString password = QStringLiteral("Sup3rSecret-pw");
        rig.signUp(kEmail, password);
        rig.auth({{"email", kEmail}, {"password", password}});
        rig.auth({{"email", kEmail}, {"password", password}, {"publickey", freshPublicKey()}});
        // Makes the next key registration fail at the exit, because error paths write log messages
        // of their own.
        rig.registrar.fail = true;
        rig.auth({{"email", kEmail}, {"password", password}, {"publickey", freshPublicKey()}});
        // The wrong password begins with the real one, so the search for "Sup3rSecret" below would
        // also find a rejected password in the log.
        rig.auth({{"email", kEmail}, {"password", password + "x"}});
        // Without this, a capture that recorded nothing would let the loop pass without checking
        // anything.
        QVERIFY(!log.messages().isEmpty());
        for (const auto &m : log.messages())
            QVERIFY2(!m.text.contains(QStringLiteral("Sup3rSecret")), qPrintable(m.text));
    }

    void catalogueAndClosest() {
        Rig rig;
        const HttpReply catalogue = rig.request("GET", QStringLiteral("/vpn-servers.php"));
        QCOMPARE(catalogue.status, 200);
        const QJsonArray list = QJsonDocument::fromJson(catalogue.body).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0]["cities"][0]["servers"][0]["load"], 3); // passed on whole
        QCOMPARE(Rig::object(rig.request("GET", QStringLiteral("/vpn-closest.php"))),
                 QJsonObject({{"country_name", "Testland"}, {"city_name", "Alpha"}}));
    }

    // Every page is HTML that no cache keeps: the forms and links carry tokens.
    void htmlPages_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("status");
        for (const char *path : {"/", "/privacy/", "/terms/", "/vpn-chat.php", "/outbox"})
            QTest::newRow(path) << QString::fromLatin1(path) << 200;
        QTest::newRow("activation button") << QStringLiteral("activate") << 200;
        QTest::newRow("activation done") << QStringLiteral("activate POST") << 200;
        QTest::newRow("activation refused") << QStringLiteral("activate bad") << 404;
        QTest::newRow("reset form") << QStringLiteral("reset") << 200;
        QTest::newRow("reset done") << QStringLiteral("reset POST") << 200;
        QTest::newRow("reset refused") << QStringLiteral("reset bad") << 404;
        // The form is sent without its password field, so it is a malformed request and gets 400,
        // not the 404 of an unknown token. The answer is still an HTML page.
        QTest::newRow("reset form unreadable") << QStringLiteral("reset POST bad") << 400;
    }
    void htmlPages() {
        QFETCH(QString, page);
        QFETCH(int, status);
        Rig rig;
        rig.signUp();
        // Read before the reset is requested: afterwards the newest mail, and so linkFor(), gives
        // the reset link.
        const QString activation = rig.linkFor(kEmail);
        rig.auth({{"reset", kEmail}});
        const QString reset = rig.linkFor(kEmail);
        // A token that no mail carried, for the two pages that have to refuse it.
        const QByteArray badToken = "token=" + QByteArray(64, 'a');
        HttpReply reply;
        // Rows that start with a slash are fetched as they are, and the others name a step. The
        // final else takes "reset POST bad", so a new row needs a branch of its own above it.
        if (page.startsWith(u'/'))
            reply = rig.request("GET", page);
        else if (page == QLatin1String("activate"))
            reply = rig.openLink(activation);
        else if (page == QLatin1String("activate POST"))
            reply = rig.confirm(activation);
        else if (page == QLatin1String("activate bad"))
            reply = rig.request("GET", QStringLiteral("/activate"), {}, badToken);
        else if (page == QLatin1String("reset"))
            reply = rig.openLink(reset);
        else if (page == QLatin1String("reset POST"))
            reply = rig.request("POST", QStringLiteral("/reset-password"),
                                form({{"token", Rig::tokenOf(reset)}, {"password", "new"}}));
        else if (page == QLatin1String("reset bad"))
            reply = rig.request("GET", QStringLiteral("/reset-password"), {}, badToken);
        else
            reply = rig.request("POST", QStringLiteral("/reset-password"), "token=1");
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.contentType, QByteArray("text/html; charset=utf-8"));
        QVERIFY(reply.body.startsWith("<!DOCTYPE html>"));
        QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
    }

    // Without the lab's flag the outbox page does not exist and nothing links to it: it lists
    // every activation and reset link.
    void outboxPageOnlyWhenAsked() {
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), std::nullopt,
                [](BackendConfig &config) { config.outboxPage = false; });
        rig.signUp();
        QCOMPARE(rig.request("GET", QStringLiteral("/outbox")).status, 404);
        // The home page has to stay available without the flag; only its link to the outbox goes
        // away.
        const HttpReply home = rig.request("GET", QStringLiteral("/"));
        QCOMPARE(home.status, 200);
        QVERIFY(!home.body.contains("/outbox"));
    }

    // Characters that would break a mail header or a page, each refused before anything is
    // stored or mailed.
    void unsafeAddressesAreRefused_data() {
        QTest::addColumn<QString>("address");
        for (const QChar c : QStringLiteral("<>\",;\\()[]"))
            QTest::newRow(qPrintable(QString(c))) << QStringLiteral("an%1n@example.test").arg(c);
    }
    void unsafeAddressesAreRefused() {
        QFETCH(QString, address);
        Rig rig;
        const HttpReply reply = rig.auth({{"create", address}, {"password", kPassword}});
        QCOMPARE(Rig::object(reply),
                 QJsonObject({{"success", false}, {"message", "Please enter a valid email address."}}));
        QVERIFY(rig.outbox.list().isEmpty());
        QVERIFY(!rig.store.findAccount(address));
    }

    // What the store keeps is argon2id with the cost it was configured with, also after a reset.
    void storedHashIsArgon2idAtTheConfiguredCost() {
        // Three passes and 32 * 1024 bytes of memory. The hash text states memory in KiB, so the
        // prefix below reads m=32 and t=3.
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), std::nullopt, {}, PasswordHashing{3, 32 * 1024});
        rig.signUp();
        const QString prefix = QStringLiteral("$argon2id$v=19$m=32,t=3,p=1$");
        QVERIFY2(rig.store.findAccount(kEmail)->passwordHash.startsWith(prefix),
                 qPrintable(rig.store.findAccount(kEmail)->passwordHash.left(30)));
        // A reset hashes the new password in a request of its own, so it could use another cost
        // than registration did. The prefix is therefore checked again afterwards.
        rig.auth({{"reset", kEmail}});
        const QString link = rig.linkFor(kEmail);
        QCOMPARE(rig.openLink(link, "POST", form({{"token", Rig::tokenOf(link)}, {"password", "x"}})).status,
                 200);
        QVERIFY(rig.store.findAccount(kEmail)->passwordHash.startsWith(prefix));
    }

    // A request that checks a password is not answered from inside the call: the hash runs on the
    // worker threads while the event loop serves others.
    void hashingLeavesTheEventLoop() {
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), std::nullopt, {}, PasswordHashing::interactive());
        // The task starts running when it is created and stops at its first wait. There is no
        // account in this rig, and the sign-in still waits for a worker, as it would for an
        // existing one.
        QCoro::Task<HttpReply> signIn = rig.service->handle({"POST",
                                                             QStringLiteral("/vpn-auth.php"),
                                                             {},
                                                             {},
                                                             form({{"email", kEmail}, {"password", "x"}}),
                                                             kPeer});
        QVERIFY(!signIn.isReady());
        QCoro::Task<HttpReply> catalogue =
            rig.service->handle({"GET", QStringLiteral("/vpn-servers.php"), {}, {}, {}, kPeer});
        QVERIFY(catalogue.isReady()); // answered at once, beside the hash
        QVERIFY(!signIn.isReady());
        QCOMPARE(Rig::object(run(std::move(signIn)))["authentication"], false);
    }

    // With every worker busy and no room to wait, a sign-in is turned away at once (the client
    // then tries its other host), not queued.
    void fullPasswordQueueTurnsAway() {
        Rig rig;
        // One worker and a waiting line of zero: a single running hash already fills it.
        PasswordWorker one(PasswordHashing::interactive(), 1, 0);
        BackendService service(baseConfig(), rig.store, rig.outbox, rig.registrar, one);
        const QByteArray body = form({{"email", kEmail}, {"password", "x"}});
        // Started but not awaited, so it holds the only worker while the second request arrives.
        QCoro::Task<HttpReply> first =
            service.handle({"POST", QStringLiteral("/vpn-auth.php"), {}, {}, body, kPeer});
        const HttpReply second =
            run(service.handle({"POST", QStringLiteral("/vpn-auth.php"), {}, {}, body, kPeer}));
        QCOMPARE(second.status, 503);
        // Turning the second request away must not disturb the first, which still gets its normal
        // answer.
        QCOMPARE(Rig::object(run(std::move(first)))["authentication"], false);
    }

    // Each limit refuses in its request's own failure shape with a message, before any hashing,
    // and only the key it counts.
    void limits_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("sign-ins per address") << QStringLiteral("address");
        QTest::newRow("failed sign-ins per account, from many addresses") << QStringLiteral("account");
        QTest::newRow("registrations per address") << QStringLiteral("register");
        QTest::newRow("registrations of one address") << QStringLiteral("register account");
        QTest::newRow("resets per address") << QStringLiteral("reset");
        QTest::newRow("resets of one account") << QStringLiteral("reset account");
    }
    void limits() {
        QFETCH(QString, which);
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.254"), std::nullopt, [](BackendConfig &config) {
            // Each pair is a count and a window in seconds. The windows of 600, 900 and 3600 show
            // up in the messages as 10, 15 and 60 minutes, which tells the tests which limit has
            // answered.
            config.limits = {{3, 600}, {3, 900}, {3, 3600}, {3, 3600}, {3, 3600}, {3, 3600}};
        });
        rig.signUp();
        rig.activate();
        // The registration and activation above came from the default address. Moving on keeps
        // them out of the counts for the addresses tested below.
        rig.peer = QStringLiteral("198.51.100.1");
        const QString tooMany = QStringLiteral("Too many attempts. Please try again in %1 minutes.");
        auto fromPeer = [&rig](int i) { rig.peer = QStringLiteral("198.51.100.%1").arg(i + 1); };
        QJsonObject refused;
        QJsonObject other; // the same request from elsewhere or for someone else
        if (which == QLatin1String("address")) {
            // Right passwords count as much as wrong ones.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(
                    Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}))["authentication"],
                    true);
            // The fourth request within the window. The clock stands still, so the whole 600
            // seconds remain and the message says 10 minutes.
            refused = Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}));
            QCOMPARE(refused, QJsonObject({{"authentication", false}, {"message", tooMany.arg(10)}}));
            // The account check and key registration count too.
            QCOMPARE(rig.check()["message"], tooMany.arg(10));
            fromPeer(7);
            other = Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}));
            QCOMPARE(other["authentication"], true);
        } else if (which == QLatin1String("account")) {
            // Three failures from three addresses, one each, so no address is near its own limit
            // and only the account's counter fills up.
            for (int i = 0; i < 3; ++i) {
                fromPeer(i);
                rig.auth({{"email", kEmail}, {"password", "wrong"}});
            }
            fromPeer(9);
            // The right password from a new address is refused as well, which is the price of
            // counting by account: the limit holds for its owner too, until the window ends.
            refused = Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}));
            QCOMPARE(refused, QJsonObject({{"authentication", false}, {"message", tooMany.arg(15)}}));
            QCOMPARE(rig.check()["message"], tooMany.arg(15));
            rig.skew = 900; // the window is over
            QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}))["authentication"],
                     true);
        } else if (which.startsWith(QLatin1String("register"))) {
            const bool perAccount = which.endsWith(QLatin1String("account"));
            for (int i = 0; i < 3; ++i) {
                if (perAccount)
                    fromPeer(i);
                // By account, the same address is registered three times: the first attempt
                // succeeds, and the next two are refused as taken but still count. Otherwise three
                // different accounts are made from one client address.
                rig.auth({{"create",
                           perAccount ? QStringLiteral("zed@x.test") : QStringLiteral("u%1@x.test").arg(i)},
                          {"password", "pw"}});
            }
            fromPeer(perAccount ? 9 : 0);
            refused = Rig::object(rig.auth({{"create", "zed@x.test"}, {"password", "pw"}}));
            QCOMPARE(refused, QJsonObject({{"success", false}, {"message", tooMany.arg(60)}}));
            fromPeer(perAccount ? 10 : 5);
            other = Rig::object(rig.auth({{"create", "fresh@x.test"}, {"password", "pw"}}));
            QCOMPARE(other["success"], true);
        } else {
            const bool perAccount = which.endsWith(QLatin1String("account"));
            for (int i = 0; i < 3; ++i) {
                if (perAccount)
                    fromPeer(i);
                QCOMPARE(Rig::object(rig.auth({{"reset", kEmail}}))["success"], true);
            }
            // Taken before the refused request, to show that a request over the limit sends no
            // mail.
            const qsizetype mails = rig.outbox.list().size();
            fromPeer(perAccount ? 9 : 0);
            refused = Rig::object(rig.auth({{"reset", kEmail}}));
            QCOMPARE(refused, QJsonObject({{"success", false}, {"message", tooMany.arg(60)}}));
            QCOMPARE(rig.outbox.list().size(), mails);
            rig.signUp(QStringLiteral("bob@x.test"));
            // By account, Bob's reset comes from the very address that was just refused, which
            // shows that only the other account was blocked. By address, it has to come from a new
            // one.
            fromPeer(perAccount ? 9 : 5);
            QCOMPARE(Rig::object(rig.auth({{"reset", "bob@x.test"}}))["success"], true);
        }
    }

    // A new key beyond the account's cap removes its oldest key from the store and the exit, and
    // the address goes back to the pool.
    void keyCap() {
        // Pool and cap are both two, so the third key can only get an address if the oldest key's
        // is freed within the same request.
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.3"), std::nullopt,
                [](BackendConfig &config) { config.maxKeysPerAccount = 2; });
        rig.signUp();
        rig.activate();
        auto registerKey = [&rig](const QString &key) {
            return Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}, {"publickey", key}}))
                .value(QStringLiteral("ip"));
        };
        const QString a = freshPublicKey(), b = freshPublicKey(), c = freshPublicKey();
        QCOMPARE(registerKey(a), "10.0.0.2");
        QCOMPARE(registerKey(b), "10.0.0.3");
        QVERIFY(rig.registrar.removed.isEmpty());
        QCOMPARE(registerKey(c), "10.0.0.2"); // a's, though the pool has only two
        QCOMPARE(rig.registrar.removed, QStringList{a});
        const QList<AccountStore::Peer> peers = rig.store.peersOf(rig.store.findAccount(kEmail)->id);
        QCOMPARE(peers.size(), 2);
        // peersOf() returns the oldest key first, so what is left is b and then c.
        QCOMPARE(peers[0].publicKey, b);
        QCOMPARE(peers[1].publicKey, c);
        QCOMPARE(registerKey(b), "10.0.0.3"); // a known key is not new: nothing goes
        QCOMPARE(rig.registrar.removed.size(), 1);
    }

    void outboxPageEscapesAddresses() {
        Rig rig;
        rig.signUp(QStringLiteral("x&amp'@x.test"));
        const QByteArray page = rig.request("GET", QStringLiteral("/outbox")).body;
        // The address already contains "&amp" as plain text. Its '&' has to be escaped once more,
        // giving "&amp;amp", or a browser would show a different address. The apostrophe stays as
        // it is.
        QVERIFY(page.contains("To: x&amp;amp'@x.test"));
        QVERIFY(!page.contains("x&amp'"));
    }

    void poolAndCatalogueOptions() {
        QVERIFY(BackendService::parsePool(QStringLiteral("10.0.0.2-10.0.0.254")));
        // Both ends are needed and in ascending order. A pool of one address is written with the
        // same address twice, as addressGoesBackWhenTheExitRefuses() does.
        QVERIFY(!BackendService::parsePool(QStringLiteral("10.0.0.9-10.0.0.2")));
        QVERIFY(!BackendService::parsePool(QStringLiteral("10.0.0.2")));
        QString error;
        QVERIFY(!BackendService::readCatalogue(R"({"country_name":"x"})", &error));
        QVERIFY(!error.isEmpty());
        // command() only builds the argument list, so nothing is run here. Each value is an
        // argument of its own, and /32 limits the peer to its single address.
        const QStringList argv = WgPeerRegistrar(QStringLiteral("exit"), QStringLiteral("wg0"))
                                     .command(kOtherKey, QStringLiteral("10.0.0.7"));
        QCOMPARE(argv, QStringList({"ip", "netns", "exec", "exit", "wg", "set", "wg0", "peer", kOtherKey,
                                    "allowed-ips", "10.0.0.7/32"}));
        QVERIFY(!WgPeerRegistrar::isValidName(QStringLiteral("wg0; rm -rf /")));
        // Consists of permitted characters, but a leading dash would make the command read the
        // name as an option.
        QVERIFY(!WgPeerRegistrar::isValidName(QStringLiteral("-wg")));
        QVERIFY(WgPeerRegistrar::isValidName(QStringLiteral("wg-exit_0")));
    }

    // Two instances on one database, each its own thread, connection and workers, many requests
    // in flight on each: one account from 32 registrations of one address, and 64 distinct
    // addresses for 64 keys.
    void instancesShareOneDatabase() {
        QTemporaryDir dir;
        const QString location = freshDatabase(dir);
        // One outbox for both instances, so the count of mails below covers what either of them
        // wrote.
        Outbox outbox(dir.filePath(QStringLiteral("outbox")));
        QVERIFY(outbox.prepare());
        {
            AccountStore schema; // migrated once before the instances start
            QVERIFY(schema.open(location));
        }
        constexpr int kInstances = 2;
        // Runs `requests` (made by the factory) on each instance at once; the answers of all.
        auto onInstances = [&](int perInstance, const std::function<QByteArray(int)> &body) {
            QList<QJsonObject> answers;
            QMutex mutex;
            // Counts the instances that are ready. Each waits until all have arrived, so that
            // their requests overlap; otherwise the first could be finished before the second had
            // opened its database.
            std::atomic<int> ready{0};
            std::vector<std::unique_ptr<QThread>> threads;
            for (int n = 0; n < kInstances; ++n) {
                // `n` is captured by value because the loop goes on while the thread runs. The
                // rest is captured by reference, which holds because the threads are awaited
                // before this lambda returns.
                threads.emplace_back(QThread::create([&, n] {
                    // Created inside the thread because Qt allows a database connection to be used
                    // only in the thread that made it.
                    AccountStore store;
                    FakeRegistrar registrar;
                    if (!store.open(location))
                        return;
                    BackendConfig config = baseConfig();
                    // Zero means no cap. With one, the 64 keys of a single account would push each
                    // other out and the final count could not be reached.
                    config.maxKeysPerAccount = 0;
                    config.limits = BackendConfig::noLimits();
                    PasswordWorker passwords(PasswordHashing::fastest(), 2);
                    BackendService service(config, store, outbox, registrar, passwords);
                    ++ready;
                    while (ready.load() < kInstances)
                        QThread::yieldCurrentThread();
                    std::vector<QCoro::Task<HttpReply>> tasks;
                    // All requests are started before the first is awaited. `n * perInstance + i`
                    // gives each its own number: with 16 per instance, the first sends 0 to 15 and
                    // the second 16 to 31.
                    for (int i = 0; i < perInstance; ++i)
                        tasks.push_back(service.handle({"POST",
                                                        QStringLiteral("/vpn-auth.php"),
                                                        {},
                                                        {},
                                                        body(n * perInstance + i),
                                                        kPeer}));
                    for (auto &task : tasks) {
                        const QJsonObject answer =
                            QJsonDocument::fromJson(run(std::move(task)).body).object();
                        QMutexLocker lock(&mutex);
                        answers.append(answer);
                    }
                }));
                threads.back()->start();
            }
            for (auto &thread : threads)
                thread->wait();
            return answers;
        };

        // Even numbers register the address in capitals and odd ones in lower case, so the race
        // also covers two spellings of one account.
        const QList<QJsonObject> registrations = onInstances(16, [](int i) {
            return form(
                {{"create", i % 2 ? kEmail : kEmail.toUpper()}, {"password", QStringLiteral("pw%1").arg(i)}});
        });
        QCOMPARE(registrations.size(), 32);
        int created = 0;
        for (const QJsonObject &answer : registrations) {
            if (answer == QJsonObject({{"success", true}}))
                ++created;
            else
                QCOMPARE(answer["message"], "An account with this email already exists.");
        }
        QCOMPARE(created, 1);
        // Only the winner may write a mail: a losing registration must notice its loss before it
        // reaches the outbox.
        QCOMPARE(outbox.list().size(), 1);

        // One activated account with a password we know, then 64 keys at once.
        AccountStore store;
        QVERIFY(store.open(location));
        FakeRegistrar registrar;
        PasswordWorker passwords(PasswordHashing::fastest(), 1);
        BackendConfig config = baseConfig();
        config.limits = BackendConfig::noLimits();
        BackendService service(config, store, outbox, registrar, passwords);
        const QString link = [&] {
            for (const QString &line : outbox.list().first().body.split(u'\n'))
                if (line.startsWith(kSite))
                    return line;
            return QString();
        }();
        const QByteArray token = "token=" + Rig::tokenOf(link).toLatin1();
        QCOMPARE(run(service.handle({"POST", QStringLiteral("/activate"), {}, {}, token, kPeer})).status,
                 200);
        const QString email = store.findAccount(kEmail)->email;
        QString password;
        // Which of the 32 registrations won depends on timing, so each password, pw0 to pw31, is
        // tried against the stored hash. This stays quick because the account was hashed at the
        // fastest cost.
        for (int i = 0; i < 32 && password.isEmpty(); ++i)
            if (PasswordHashing::verify(store.findAccount(kEmail)->passwordHash,
                                        QStringLiteral("pw%1").arg(i)))
                password = QStringLiteral("pw%1").arg(i);
        QVERIFY(!password.isEmpty());

        QStringList keys;
        for (int i = 0; i < 64; ++i)
            keys.append(freshPublicKey());
        const QList<QJsonObject> assigned = onInstances(32, [&](int i) {
            return form({{"email", email}, {"password", password}, {"publickey", keys[i]}});
        });
        // A set drops repeats, so 64 entries for 64 answers mean that no address was given out
        // twice by the two instances.
        QSet<QString> addresses;
        for (const QJsonObject &answer : assigned) {
            QVERIFY2(answer["ip"].isString(), QJsonDocument(answer).toJson().constData());
            addresses.insert(answer["ip"].toString());
        }
        QCOMPARE(addresses.size(), 64);
        // The answers alone would not show a lost write, so the keys are also counted in the
        // database.
        QCOMPARE(store.peersOf(store.findAccount(kEmail)->id).size(), 64);
    }
};

// Runs the tests with an event loop but without a GUI, which run() needs to wait for coroutines.
// The include after it brings in the code moc generates, as the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestBackendService)
#include "test_backend_service.moc"
