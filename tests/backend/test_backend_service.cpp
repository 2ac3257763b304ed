// The backend's endpoints without sockets: what each request answers (member by member, JSON types
// included), the version rule, the address pool, refusals of bad input and concurrent registration.
#include "AccountStore.h"
#include "BackendService.h"
#include "Crypto.h"
#include "LogCapture.h"
#include "Outbox.h"
#include "PeerRegistrar.h"
#include "TunnelValues.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <sodium.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velmora::backend;
using velmora::test::LogCapture;

namespace {

const QString kSite = QStringLiteral("https://www.velmora.test");
const QString kEmail = QStringLiteral("ann@example.test");
const QString kPassword = QStringLiteral("p&ss=w rd ü");
const QString kOtherKey = QStringLiteral("YjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjI=");

class FakeRegistrar final : public PeerRegistrar {
public:
    bool fail = false;
    QList<QPair<QString, QString>> calls;
    bool addPeer(const QString &publicKey, const QString &address, QString *error) override {
        calls.append({publicKey, address});
        if (fail)
            *error = QStringLiteral("refused by the test");
        return !fail;
    }
};

QByteArray form(const QList<QPair<QString, QString>> &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QString freshPublicKey() {
    return generateKeyPair()->publicKey;
}

// One backend on a temporary database and outbox.
struct Rig {
    QTemporaryDir dir;
    AccountStore store;
    Outbox outbox{dir.filePath(QStringLiteral("outbox"))};
    FakeRegistrar registrar;
    std::unique_ptr<BackendService> service;

    explicit Rig(const QString &pool = QStringLiteral("10.0.0.2-10.0.0.254"),
                 std::optional<QList<quint32>> minVersion = std::nullopt) {
        if (!store.open(dir.filePath(QStringLiteral("backend.db"))) || !outbox.prepare())
            qFatal("cannot set up the backend's files");
        BackendConfig config;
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
        config.hashing = PasswordHashing::fastest();
        service = std::make_unique<BackendService>(config, store, outbox, registrar);
    }

    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QByteArray &query = {}) {
        return service->handle({method, path, query, "application/x-www-form-urlencoded", body});
    }
    HttpReply auth(const QList<QPair<QString, QString>> &fields) {
        return request("POST", QStringLiteral("/vpn-auth.php"), form(fields));
    }
    static QJsonObject object(const HttpReply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

    void signUp(const QString &email = kEmail, const QString &password = kPassword) {
        const HttpReply r = auth({{"create", email}, {"password", password}});
        QCOMPARE(object(r), QJsonObject({{"success", true}}));
    }
    // The link of the newest mail to `to`.
    QString linkFor(const QString &to) {
        for (const Outbox::Mail &mail : outbox.list())
            if (mail.to == to)
                for (const QString &line : mail.body.split(u'\n'))
                    if (line.startsWith(kSite))
                        return line;
        return {};
    }
    HttpReply openLink(const QString &link, const QByteArray &method = "GET", const QByteArray &body = {}) {
        const QUrl url(link);
        return request(method, url.path(), body, url.query(QUrl::FullyEncoded).toUtf8());
    }
};

} // namespace

class TestBackendService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }

    // Each answer whole: an exact JSON object comparison also tells true from "true".
    void answers_data() {
        QTest::addColumn<int>("account"); // 0 none, 1 registered, 2 registered and activated
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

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
        QTest::newRow("registration, empty password")
            << 0 << "create=" + email + "&password=" << 200
            << QByteArray(R"({"success":false,"message":"Please enter a password."})");
        QTest::newRow("registration, not an address")
            << 0 << QByteArray("create=ann&password=x") << 200
            << QByteArray(R"({"success":false,"message":"Please enter a valid email address."})");
        QTest::newRow("registration, header injection")
            << 0 << QByteArray("create=ann%40x.test%0D%0ABcc%3A%20b%40x.test&password=x") << 200
            << QByteArray(R"({"success":false,"message":"Please enter a valid email address."})");
        QTest::newRow("sign-in, not activated yet")
            << 1 << creds << 200 << QByteArray(R"({"authentication":true})");
        QTest::newRow("sign-in, wrong password")
            << 1 << "email=" + email + "&password=p%26ss" << 200
            << QByteArray(R"({"authentication":false,"message":"Incorrect email or password."})");
        QTest::newRow("sign-in, no account")
            << 0 << creds << 200
            << QByteArray(R"({"authentication":false,"message":"Incorrect email or password."})");
        QTest::newRow("account check, not activated")
            << 1 << creds + "&version=1.2.14" << 200
            << QByteArray(R"({"authentication":true,"verified":false,"version":true})");
        QTest::newRow("account check, activated")
            << 2 << creds + "&version=1.2.14" << 200
            << QByteArray(R"({"authentication":true,"verified":true,"version":true})");
        QTest::newRow("account check, wrong password")
            << 2 << "email=" + email + "&password=x&version=1.2.14" << 200
            << QByteArray(
                   R"({"authentication":false,"version":true,"message":"Incorrect email or password."})");
        QTest::newRow("key registration") << 1 << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey)
                                          << 200 << QByteArray(R"({"authentication":true,"ip":"10.0.0.2"})");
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
        if (account >= 1)
            rig.signUp();
        if (account >= 2)
            QCOMPARE(rig.openLink(rig.linkFor(kEmail)).status, 200);

        const HttpReply reply = rig.request("POST", QStringLiteral("/vpn-auth.php"), body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.contentType, QByteArray("application/json; charset=utf-8"));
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

        // The outbox page offers the link; opening it activates once.
        QVERIFY(rig.request("GET", QStringLiteral("/outbox")).body.contains(link.toUtf8()));
        QCOMPARE(rig.openLink(link).status, 200);
        QCOMPARE(rig.openLink(link).status, 404);
        const QByteArray check = form({{"email", kEmail}, {"password", kPassword}, {"version", "1.2.14"}});
        QCOMPARE(Rig::object(rig.request("POST", QStringLiteral("/vpn-auth.php"), check))["verified"], true);
    }

    // Mails written within one millisecond still list newest first, also after the backend
    // restarts on the same folder.
    void outboxListsNewestFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("outbox"));
        for (int run = 0; run < 2; ++run) {
            Outbox outbox(folder);
            QVERIFY(outbox.prepare());
            for (int i = 0; i < 20; ++i)
                QVERIFY(outbox.write({QStringLiteral("a@x.test"), QString::number(run * 20 + i), {}, {}}));
        }
        const QList<Outbox::Mail> mails = Outbox(folder).list();
        QCOMPARE(mails.size(), 40);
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

        const QString token = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("token"));
        const QString newPassword = QStringLiteral("n3w'; DROP TABLE accounts;--");
        QCOMPARE(rig.openLink(link, "POST", form({{"token", token}, {"password", newPassword}})).status, 200);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", newPassword}}))["authentication"],
                 true);
        QCOMPARE(Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}}))["authentication"],
                 false);
        // A used link is spent.
        QCOMPARE(rig.openLink(link, "POST", form({{"token", token}, {"password", "again"}})).status, 404);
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
        QTest::newRow("longer but lower") << QStringLiteral("1.2.15") << QStringLiteral("1.2.14.1") << false;
        QTest::newRow("leading zero") << QStringLiteral("1.2.14") << QStringLiteral("01.02.014") << true;
        QTest::newRow("major wins") << QStringLiteral("1.2.14") << QStringLiteral("2.0") << true;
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
        auto registerKey = [&rig](const QString &key) {
            return Rig::object(rig.auth({{"email", kEmail}, {"password", kPassword}, {"publickey", key}}));
        };
        const QString a = freshPublicKey(), b = freshPublicKey(), c = freshPublicKey();
        QCOMPARE(registerKey(a)["ip"], "10.0.0.2");
        QCOMPARE(registerKey(a)["ip"], "10.0.0.2"); // the same key keeps its address
        QCOMPARE(registerKey(b)["ip"], "10.0.0.3");
        const QJsonObject full = registerKey(c);
        QCOMPARE(full,
                 QJsonObject({{"authentication", true},
                              {"success", false},
                              {"message", "No VPN address is free right now. Please try again later."}}));
        // Every assignment reached the exit, a known key again; the refused one did not.
        const QList<QPair<QString, QString>> expected = {{a, "10.0.0.2"}, {a, "10.0.0.2"}, {b, "10.0.0.3"}};
        QCOMPARE(rig.registrar.calls, expected);

        // Another account cannot take a key that is in use.
        rig.signUp(QStringLiteral("bob@example.test"));
        QCOMPARE(Rig::object(rig.auth(
                     {{"email", "bob@example.test"}, {"password", kPassword}, {"publickey", a}}))["message"],
                 "This key belongs to another account.");
    }

    void addressGoesBackWhenTheExitRefuses() {
        Rig rig(QStringLiteral("10.0.0.2-10.0.0.2"));
        rig.signUp();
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
        const QByteArray creds = "email=ann%40example.test&password=" + QUrl::toPercentEncoding(kPassword);
        const QString auth = QStringLiteral("/vpn-auth.php");
        QTest::newRow("no fields") << QByteArray("POST") << auth << QByteArray() << 400;
        QTest::newRow("missing password")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test") << 400;
        QTest::newRow("extra field") << QByteArray("POST") << auth
                                     << QByteArray("create=new%40x.test" + pw + "&version=1") << 400;
        QTest::newRow("unknown field")
            << QByteArray("POST") << auth << QByteArray("create=new%40x.test" + pw + "&a=b") << 400;
        QTest::newRow("field twice") << QByteArray("POST") << auth
                                     << QByteArray("create=new%40x.test&create=new%40x.test" + pw) << 400;
        QTest::newRow("field without =") << QByteArray("POST") << auth << QByteArray("create" + pw) << 400;
        QTest::newRow("body too large")
            << QByteArray("POST") << auth
            << QByteArray("create=new%40x.test&password=" + QByteArray(BackendService::kMaxBody, 'a')) << 413;
        QTest::newRow("address too long")
            << QByteArray("POST") << auth << QByteArray("create=" + QByteArray(250, 'a') + "%40x.test" + pw)
            << 400;
        QTest::newRow("password too long")
            << QByteArray("POST") << auth
            << QByteArray("create=new%40x.test&password=" + QByteArray(1025, 'a')) << 400;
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
        QTest::newRow("key not canonical")
            << QByteArray("POST") << auth
            << creds + "&publickey=" + QUrl::toPercentEncoding(kOtherKey.left(42) + QStringLiteral("J="))
            << 400;
        QTest::newRow("key of zeros")
            << QByteArray("POST") << auth
            << creds + "&publickey=" + QUrl::toPercentEncoding(QByteArray(32, '\0').toBase64()) << 400;
        QTest::newRow("key with an option")
            << QByteArray("POST") << auth
            << creds + "&publickey=--endpoint%3D1.2.3.4%3A5%20xxxxxxxxxxxxxxxxxxxxxx" << 400;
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
        QCOMPARE(answer["success"], false);
        QVERIFY(answer["message"].isString());
        QVERIFY(!answer.contains("ip"));
        QVERIFY(!rig.store.findAccount(QStringLiteral("new@x.test")));
        QVERIFY(rig.registrar.calls.isEmpty());
        QCOMPARE(rig.outbox.list().size(), 1); // the fixture's own activation mail only
    }

    void wrongContentTypeIsRefused() {
        Rig rig;
        const HttpReply reply = rig.service->handle(
            {"POST", QStringLiteral("/vpn-auth.php"), {}, "application/json", R"({"create":"a@x.test"})"});
        QCOMPARE(reply.status, 415);
        QCOMPARE(Rig::object(reply)["success"], false);
    }

    // Values are data, never SQL.
    void sqlMetacharactersInEveryField() {
        Rig rig;
        const QString email = QStringLiteral("o'brien%_*@x.test");
        const QString password = QStringLiteral("' OR '1'='1'; DROP TABLE accounts; --");
        rig.signUp(email, password);
        QCOMPARE(Rig::object(rig.auth({{"email", email}, {"password", password}}))["authentication"], true);
        const QString injected = QStringLiteral("' OR '1'='1");
        QCOMPARE(Rig::object(rig.auth({{"email", injected}, {"password", injected}}))["authentication"],
                 false);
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
        QCOMPARE(pair.keys(), QStringList({"privatekey", "publickey"}));
        const auto secret = velmora::shared::decodeWireGuardKey(pair["privatekey"].toString());
        const auto pub = velmora::shared::decodeWireGuardKey(pair["publickey"].toString());
        QVERIFY(secret && pub);
        QByteArray derived(crypto_scalarmult_BYTES, '\0');
        QCOMPARE(crypto_scalarmult_base(reinterpret_cast<unsigned char *>(derived.data()),
                                        reinterpret_cast<const unsigned char *>(secret->constData())),
                 0);
        QCOMPARE(derived, *pub);
        QVERIFY(Rig::object(second)["privatekey"] != pair["privatekey"]);
        for (const auto &m : log.messages())
            QVERIFY(!m.text.contains(pair["privatekey"].toString()));
    }

    void passwordsNeverReachTheLog() {
        LogCapture log;
        Rig rig;
        const QString password = QStringLiteral("Sup3rSecret-pw");
        rig.signUp(kEmail, password);
        rig.auth({{"email", kEmail}, {"password", password}});
        rig.auth({{"email", kEmail}, {"password", password}, {"publickey", freshPublicKey()}});
        rig.registrar.fail = true;
        rig.auth({{"email", kEmail}, {"password", password}, {"publickey", freshPublicKey()}});
        rig.auth({{"email", kEmail}, {"password", password + "x"}});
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

    void websitePages_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("home") << QStringLiteral("/");
        QTest::newRow("privacy") << QStringLiteral("/privacy/");
        QTest::newRow("terms") << QStringLiteral("/terms/");
        QTest::newRow("help chat") << QStringLiteral("/vpn-chat.php");
        QTest::newRow("outbox") << QStringLiteral("/outbox");
    }
    void websitePages() {
        QFETCH(QString, path);
        Rig rig;
        const HttpReply page = rig.request("GET", path);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.contentType, QByteArray("text/html; charset=utf-8"));
        QVERIFY(page.body.startsWith("<!DOCTYPE html>"));
    }

    void outboxPageEscapesAddresses() {
        Rig rig;
        rig.signUp(QStringLiteral("x&amp'@x.test"));
        const QByteArray page = rig.request("GET", QStringLiteral("/outbox")).body;
        QVERIFY(page.contains("To: x&amp;amp'@x.test"));
        QVERIFY(!page.contains("x&amp'"));
    }

    void poolAndCatalogueOptions() {
        QVERIFY(BackendService::parsePool(QStringLiteral("10.0.0.2-10.0.0.254")));
        QVERIFY(!BackendService::parsePool(QStringLiteral("10.0.0.9-10.0.0.2")));
        QVERIFY(!BackendService::parsePool(QStringLiteral("10.0.0.2")));
        QString error;
        QVERIFY(!BackendService::readCatalogue(R"({"country_name":"x"})", &error));
        QVERIFY(!error.isEmpty());
        const QStringList argv = WgPeerRegistrar(QStringLiteral("exit"), QStringLiteral("wg0"))
                                     .command(kOtherKey, QStringLiteral("10.0.0.7"));
        QCOMPARE(argv, QStringList({"ip", "netns", "exec", "exit", "wg", "set", "wg0", "peer", kOtherKey,
                                    "allowed-ips", "10.0.0.7/32"}));
        QVERIFY(!WgPeerRegistrar::isValidName(QStringLiteral("wg0; rm -rf /")));
        QVERIFY(!WgPeerRegistrar::isValidName(QStringLiteral("-wg")));
        QVERIFY(WgPeerRegistrar::isValidName(QStringLiteral("wg-exit_0")));
    }

    // Several backends on one database (threads, each its own connection) registering one address
    // at once: one account, one mail.
    void concurrentRegistrationsMakeOneAccount() {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("backend.db"));
        {
            AccountStore schema;
            QVERIFY(schema.open(db));
        }
        Outbox outbox(dir.filePath(QStringLiteral("outbox")));
        QVERIFY(outbox.prepare());
        constexpr int kThreads = 8;
        std::atomic<int> created{0}, refused{0}, other{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                AccountStore store;
                FakeRegistrar registrar;
                if (!store.open(db)) {
                    ++other;
                    return;
                }
                BackendConfig config;
                config.websiteUrl = kSite;
                config.poolFirst = 1;
                config.poolLast = 2;
                config.hashing = PasswordHashing::fastest();
                BackendService service(config, store, outbox, registrar);
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                const HttpReply r =
                    service.handle({"POST",
                                    QStringLiteral("/vpn-auth.php"),
                                    {},
                                    {},
                                    form({{"create", kEmail}, {"password", QStringLiteral("pw%1").arg(t)}})});
                const QJsonObject o = QJsonDocument::fromJson(r.body).object();
                if (o == QJsonObject({{"success", true}}))
                    ++created;
                else if (o["message"] == "An account with this email already exists.")
                    ++refused;
                else
                    ++other;
            });
        }
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(created.load(), 1);
        QCOMPARE(refused.load(), kThreads - 1);
        QCOMPARE(other.load(), 0);
        QCOMPARE(outbox.list().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBackendService)
#include "test_backend_service.moc"
