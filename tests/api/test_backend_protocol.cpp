/*
 * Checks what Backend sends for each kind of request and how the answers are turned into typed
 * values. The wire tests go through send(), which picks the Backend call for a Request and reduces
 * its outcome to whether an answer was read, while fake servers record what arrived. The other
 * tests use no network: they hand parsed JSON straight to the read functions, or build a
 * catalogue, write it as text and read it back. Two rules run through them: an answer of the wrong
 * overall shape is no answer, while a wrong field inside a fitting one is only left empty.
 */
#include "FakeHttpsServer.h"
#include "utils/BackendProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroTask>

using namespace velmora;
using namespace velmora::test;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QJsonValue>)

namespace {

// Lets the data tables name a request as a column value. A new value needs its case in send(), and
// one in fittingAnswer() if its answer is not an object.
enum class Request {
    SignIn,
    Register,
    CheckAccount,
    RegisterKey,
    ResetPassword,
    KeyPair,
    Catalogue,
    Closest
};

// Values with characters that must be encoded, so the expected bodies also pin the encoding.
const QString kEmail = QStringLiteral("ann+1@example.test");
const QString kPassword = QStringLiteral("p&ss=w rd");
// Plus, slash and equals sign occur in Base64 keys, and each has to be encoded in a form.
const QString kPublicKey = QStringLiteral("abc+/=");

// Sends `request` with the values above; the value at position `absent` (if any) is left out.
// Yields whether the request's answer came and was read.
QCoro::Task<bool> send(Backend &backend, Request request, int absent = -1) {
    // Positions count the arguments of the Backend call: 0 is the email, 1 the password, 2 the
    // public key. The default of -1 matches none, so all values are sent.
    auto arg = [absent](int i, const QString &v) {
        return i == absent ? std::nullopt : std::optional<QString>(v);
    };
    switch (request) {
    case Request::SignIn:
        // Only the presence of an answer is passed on, so one return type fits requests whose
        // answers have different types.
        co_return (co_await backend.signIn(arg(0, kEmail), arg(1, kPassword))).has_value();
    case Request::Register:
        co_return (co_await backend.registerAccount(arg(0, kEmail), arg(1, kPassword))).has_value();
    case Request::CheckAccount:
        co_return (co_await backend.checkAccount(arg(0, kEmail), arg(1, kPassword))).has_value();
    case Request::RegisterKey:
        co_return (co_await backend.registerKey(arg(0, kEmail), arg(1, kPassword), arg(2, kPublicKey)))
            .has_value();
    case Request::ResetPassword:
        co_return (co_await backend.resetPassword(arg(0, kEmail))).has_value();
    case Request::KeyPair:
        co_return (co_await backend.fetchKeyPair()).has_value();
    case Request::Catalogue:
        co_return (co_await backend.fetchCatalogue()).has_value();
    case Request::Closest:
        co_return (co_await backend.fetchClosestServer()).has_value();
    }
    // Every value of the enum returns from its case, so control does not get here.
    Q_UNREACHABLE();
}

// An answer of the shape `request` reads: a list for the catalogue, an object for the others.
QByteArray fittingAnswer(Request request) {
    // The object has none of the fields the readers look for and still counts as read, because
    // missing fields do not void an answer.
    return request == Request::Catalogue ? QByteArray("[]") : QByteArray(R"({"ok":true})");
}

// Wraps the text in a list, since a document needs a list or object at the top. Text that does not
// parse ends the program, so a slip in a table cannot pass for a missing answer. The result holds
// a value even for "null", which is JSON null and not the same as no answer.
std::optional<QJsonValue> parse(const QByteArray &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return doc.array().first();
}

} // namespace

// Stands outside the unnamed namespace because the macro must be used at global scope, and after
// it because the type has to be known.
Q_DECLARE_METATYPE(Request)

class TestBackendProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestOnTheWire_data();
    void requestOnTheWire();
    void absentValueIsNotSent_data();
    void absentValueIsNotSent();
    void answerOfAnotherShape_data();
    void answerOfAnotherShape();
    void authAnswer_data();
    void authAnswer();
    void nonObjectAnswers_data();
    void nonObjectAnswers();
    void keyPairAndClosest();
    void catalogueShape();
    void cityKeepsEveryServerText_data();
    void cityKeepsEveryServerText();
    void catalogueNeedsList_data();
    void catalogueNeedsList();
    void cachedCatalogueKeepsEveryName_data();
    void cachedCatalogueKeepsEveryName();
    void websitePages();
};

void TestBackendProtocol::requestOnTheWire_data() {
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    // The test values as they must look on the wire: plus becomes %2B, the at sign %40, and in the
    // password & becomes %26, = becomes %3D and the blank a plus.
    const QByteArray email = "ann%2B1%40example.test";
    const QByteArray password = "p%26ss%3Dw+rd";
    // Five requests share this path and are told apart by their fields alone, so the field names
    // and their order are written out in full.
    QTest::newRow("sign-in") << Request::SignIn << QByteArray("POST") << QByteArray("/vpn-auth.php")
                             << "email=" + email + "&password=" + password;
    // The email travels under the name "create" here, which is all that sets a registration apart
    // from a sign-in.
    QTest::newRow("registration") << Request::Register << QByteArray("POST") << QByteArray("/vpn-auth.php")
                                  << "create=" + email + "&password=" + password;
    // A sign-in with the client's version added. The number is spelled out, so a change of the
    // version that is sent has to be made here too.
    QTest::newRow("account check") << Request::CheckAccount << QByteArray("POST")
                                   << QByteArray("/vpn-auth.php")
                                   << "email=" + email + "&password=" + password + "&version=1.2.14";
    QTest::newRow("key registration")
        << Request::RegisterKey << QByteArray("POST") << QByteArray("/vpn-auth.php")
        << "email=" + email + "&password=" + password + "&publickey=abc%2B%2F%3D";
    QTest::newRow("password reset") << Request::ResetPassword << QByteArray("POST")
                                    << QByteArray("/vpn-auth.php") << "reset=" + email;
    // The requests from here on carry no values: they go out as GET with an empty body.
    QTest::newRow("key pair") << Request::KeyPair << QByteArray("GET") << QByteArray("/vpn-keys.php")
                              << QByteArray();
    QTest::newRow("catalogue") << Request::Catalogue << QByteArray("GET") << QByteArray("/vpn-servers.php")
                               << QByteArray();
    QTest::newRow("closest server") << Request::Closest << QByteArray("GET") << QByteArray("/vpn-closest.php")
                                    << QByteArray();
}

void TestBackendProtocol::requestOnTheWire() {
    QFETCH(Request, request);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    cdn.enqueue(FakeResponse::json(fittingAnswer(request)));
    // The backend works through this client, which is declared first and so outlives it.
    ApiClient api(settingsFor(cdn, direct));
    Backend backend(api);

    QVERIFY(QCoro::waitFor(send(backend, request)));
    QCOMPARE(cdn.requests().size(), 1);
    const RecordedRequest &sent = cdn.requests().first();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.target, target);
    // The raw bytes are compared, not decoded fields, so the order of the fields and the exact
    // encoding are fixed as well.
    QCOMPARE(sent.body, body);
}

void TestBackendProtocol::absentValueIsNotSent_data() {
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("absent");
    // The number is the argument's position as send() counts it, here the password.
    QTest::newRow("sign-in without password") << Request::SignIn << 1;
    QTest::newRow("registration without email") << Request::Register << 0;
    QTest::newRow("account check without email") << Request::CheckAccount << 0;
    QTest::newRow("key registration without key") << Request::RegisterKey << 2;
    QTest::newRow("reset without email") << Request::ResetPassword << 0;
}

void TestBackendProtocol::absentValueIsNotSent() {
    QFETCH(Request, request);
    QFETCH(int, absent);
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    cdn.setDefaultResponse(FakeResponse::json("{}"));
    direct.setDefaultResponse(FakeResponse::json("{}"));
    ApiClient api(settingsFor(cdn, direct));
    Backend backend(api);

    // Both hosts would give an object that can be read, so a failure can only come from the
    // missing value.
    QVERIFY(!QCoro::waitFor(send(backend, request, absent)));
    // The request must be given up before any connection is made; that no request was recorded
    // would not be enough.
    QCOMPARE(cdn.connectionsOpened() + direct.connectionsOpened(), 0);
}

// Each request reads its answer with its own reader: the shape another request wants is no answer.
void TestBackendProtocol::answerOfAnotherShape_data() {
    QTest::addColumn<Request>("request");
    const std::pair<const char *, Request> requests[] = {{"sign-in", Request::SignIn},
                                                         {"registration", Request::Register},
                                                         {"account check", Request::CheckAccount},
                                                         {"key registration", Request::RegisterKey},
                                                         {"password reset", Request::ResetPassword},
                                                         {"key pair", Request::KeyPair},
                                                         {"catalogue", Request::Catalogue},
                                                         {"closest server", Request::Closest}};
    // The list covers every value of the enum, so a request added there needs its pair here to be
    // tested.
    for (const auto &[name, request] : requests)
        QTest::newRow(name) << request;
}

void TestBackendProtocol::answerOfAnotherShape() {
    QFETCH(Request, request);
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    // A list holding the fitting answer for the object readers, an object for the catalogue.
    const QByteArray other = request == Request::Catalogue ? QByteArray(R"({"countries":[]})")
                                                           : "[" + fittingAnswer(request) + "]";
    cdn.setDefaultResponse(FakeResponse::json(other));
    direct.setDefaultResponse(FakeResponse::json(other));
    ApiClient api(settingsFor(cdn, direct));
    Backend backend(api);

    QVERIFY(!QCoro::waitFor(send(backend, request)));
    QCOMPARE(cdn.requests().size(), 1); // an answer that came, read as none: the other host is not asked
    QCOMPARE(direct.requests().size(), 0);
}

void TestBackendProtocol::authAnswer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<bool>("activated");
    QTest::addColumn<bool>("outdated");
    QTest::addColumn<bool>("success");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<std::optional<QString>>("ip");
    using T = std::optional<QString>;

    // Fixes the defaults: an account counts as activated until told otherwise, and the other three
    // flags are off.
    QTest::newRow("empty object") << QByteArray("{}") << false << true << false << false << T() << T();
    // Two fields work the other way round: "verified" set to false takes the activation away, and
    // "version" set to false marks the client as outdated.
    QTest::newRow("literals")
        << QByteArray(
               R"({"authentication":true,"verified":false,"version":false,"success":true,"ip":"10.8.0.2"})")
        << true << false << true << true << T() << T("10.8.0.2");
    // The text "true" does not authenticate and the text "false" does not deactivate. Each flag
    // keeps the default it has for an empty object.
    QTest::newRow("texts are not literals")
        << QByteArray(R"({"authentication":"true","verified":"false","version":"false","success":"true"})")
        << false << true << false << false << T() << T();
    QTest::newRow("numbers are not literals")
        << QByteArray(R"({"authentication":1,"verified":0,"version":0,"success":1})") << false << true
        << false << false << T() << T();
    QTest::newRow("nulls are not literals")
        << QByteArray(R"({"authentication":null,"verified":null,"version":null,"success":null})") << false
        << true << false << false << T() << T();
    // For "verified" and "version" a literal true changes nothing, since only false carries a
    // meaning there. The same holds for false in the other two.
    QTest::newRow("literal true elsewhere")
        << QByteArray(R"({"authentication":false,"verified":true,"version":true,"success":false})") << false
        << true << false << false << T() << T();
    QTest::newRow("message on failure, as it stands")
        << QByteArray(R"({"authentication":false,"message":" Wrong Password "})") << false << true << false
        << false << T(" Wrong Password ") << T();
    // Read whatever the flags say; which flag makes it a refusal is up to the request.
    QTest::newRow("message read when authenticated")
        << QByteArray(R"({"authentication":true,"message":"hi"})") << true << true << false << false
        << T("hi") << T();
    QTest::newRow("message read on success") << QByteArray(R"({"success":true,"message":"sent"})") << false
                                             << true << false << true << T("sent") << T();
    QTest::newRow("message read when success is only a text")
        << QByteArray(R"({"success":"true","message":"m"})") << false << true << false << false << T("m")
        << T();
    // A field of the wrong type is treated as absent. Neither the text inside the list nor the
    // number is converted.
    QTest::newRow("non-text message and ip")
        << QByteArray(R"({"message":["m"],"ip":167772162})") << false << true << false << false << T() << T();
}

void TestBackendProtocol::authAnswer() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, authenticated);
    QFETCH(bool, activated);
    QFETCH(bool, outdated);
    QFETCH(bool, success);
    QFETCH(std::optional<QString>, message);
    QFETCH(std::optional<QString>, ip);

    const std::optional<AuthAnswer> read = readAuthAnswer(parse(answer));
    // Whatever its fields hold, an object is always read. This has to be checked before the value
    // is used below.
    QVERIFY(read.has_value());
    QCOMPARE(read->authenticated, authenticated);
    QCOMPARE(read->activated, activated);
    QCOMPARE(read->versionOutdated, outdated);
    QCOMPARE(read->success, success);
    QCOMPARE(read->message, message);
    QCOMPARE(read->ip, ip);
}

void TestBackendProtocol::nonObjectAnswers_data() {
    QTest::addColumn<std::optional<QJsonValue>>("answer");
    // The first row has no value at all, the second holds JSON null; the readers must treat both
    // alike.
    QTest::newRow("no answer") << std::optional<QJsonValue>();
    QTest::newRow("null") << parse("null");
    // The object inside is a good one, but a list is not unwrapped to get at it.
    QTest::newRow("list of an object") << parse(R"([{"authentication":true}])");
    // The text contains JSON of the right shape, yet it is not parsed a second time.
    QTest::newRow("text") << parse(R"("{\"authentication\":true}")");
    QTest::newRow("true") << parse("true");
    QTest::newRow("number") << parse("1");
}

void TestBackendProtocol::nonObjectAnswers() {
    QFETCH(std::optional<QJsonValue>, answer);
    // The three readers of objects share one rule, so one table serves them all.
    QVERIFY(!readAuthAnswer(answer));
    QVERIFY(!readKeyPair(answer));
    QVERIFY(!readClosestServer(answer));
}

void TestBackendProtocol::keyPairAndClosest() {
    const auto keys = readKeyPair(parse(R"({"privatekey":"cHJpdg==","publickey":"cHVi"})"));
    QVERIFY(keys);
    QCOMPARE(keys->privateKey, std::optional<QString>("cHJpdg=="));
    QCOMPARE(keys->publicKey, std::optional<QString>("cHVi"));
    // Fields are judged one by one: both have the wrong type, the object is still read, and each
    // key is merely absent.
    const auto badKeys = readKeyPair(parse(R"({"privatekey":1,"publickey":null})"));
    QVERIFY(badKeys);
    QVERIFY(!badKeys->privateKey && !badKeys->publicKey);

    // The blank at the end and the small first letter must survive, as names are passed on without
    // trimming or changing case.
    const auto closest = readClosestServer(parse(R"({"country_name":"Sweden ","city_name":"malmö"})"));
    QVERIFY(closest);
    QCOMPARE(closest->countryName, std::optional<QString>("Sweden "));
    QCOMPARE(closest->cityName, std::optional<QString>(QStringLiteral("malm\u00f6")));
    // One field has the wrong type and the other is missing; both come out as absent.
    const auto badClosest = readClosestServer(parse(R"({"country_name":["Sweden"]})"));
    QVERIFY(badClosest);
    QVERIFY(!badClosest->countryName && !badClosest->cityName);
}

void TestBackendProtocol::catalogueShape() {
    // Something that does not belong is placed at each level: a number among the servers, a text
    // among the cities, a number among the countries, and fields of the wrong type beside them.
    const auto answer = parse(R"([
        {"country_name":"Sweden","country_code":"SE","rank":1,"cities":[
            {"city_name":"Stockholm","servers":[
                {"ip":"198.51.100.1","publickey":"k1","load":3},
                7,
                {"ip":5,"publickey":"k2"},
                {"publickey":"k3","ip":"198.51.100.2"}]},
            "not a city",
            {"city_name":["Uppsala"],"servers":{"ip":"198.51.100.9"}}]},
        42,
        {"country_name":7,"country_code":null,"cities":"none"}
    ])");

    const std::optional<Catalogue> catalogue = readCatalogue(answer);
    QVERIFY(catalogue);
    // The list is kept as it came, unknown members ("rank", "load") included.
    QCOMPARE(QJsonDocument::fromJson(catalogueText(*catalogue).toUtf8()).array(), answer->toArray());
    // The number 42 is not a country but keeps its place as an empty one. Skipping it would shift
    // the positions by which serverEntryText() finds an entry in the list.
    QCOMPARE(catalogue->countries.size(), 3);

    const CatalogueCountry &sweden = catalogue->countries[0];
    QCOMPARE(sweden.name, QStringLiteral("Sweden"));
    QCOMPARE(sweden.code, QStringLiteral("SE"));
    QCOMPARE(sweden.cities.size(), 3);
    const CatalogueCity &stockholm = sweden.cities[0];
    QCOMPARE(stockholm.name, QStringLiteral("Stockholm"));
    // Servers follow the same rule: the 7 stays as an empty second entry, so the last one is still
    // at position 3.
    QCOMPARE(stockholm.servers.size(), 4);
    QCOMPARE(stockholm.servers[0].ip, QStringLiteral("198.51.100.1"));
    QCOMPARE(stockholm.servers[0].publicKey, QStringLiteral("k1"));
    QVERIFY(stockholm.servers[1].ip.isEmpty() && stockholm.servers[1].publicKey.isEmpty());
    // The number is not taken as an address, but the key beside it is kept.
    QVERIFY(stockholm.servers[2].ip.isEmpty());
    QCOMPARE(stockholm.servers[2].publicKey, QStringLiteral("k2"));
    QCOMPARE(stockholm.servers[3].ip, QStringLiteral("198.51.100.2"));
    // The log's text of each entry, as it came.
    const QStringList logged{R"({"ip":"198.51.100.1","load":3,"publickey":"k1"})", "{}",
                             R"({"ip":5,"publickey":"k2"})", R"({"ip":"198.51.100.2","publickey":"k3"})"};
    // QJsonObject sorts its keys, so the fourth entry came with its key first and is written with
    // "ip" first. The third text still shows the 5 that the typed address leaves out, and the bare
    // 7 becomes an empty object.
    for (int n = 0; n < logged.size(); ++n)
        QCOMPARE(serverEntryText(*catalogue, 0, 0, n), logged[n]);
    // Positions that lead nowhere give an empty object: one past the last server, a city without
    // servers, a country without cities, one past the last country, and a negative number.
    for (auto [country, city, server] : {std::tuple{0, 0, 4}, {0, 1, 0}, {1, 0, 0}, {3, 0, 0}, {0, 0, -1}})
        QCOMPARE(serverEntryText(*catalogue, country, city, server), QStringLiteral("{}"));
    QVERIFY(sweden.cities[1].name.isEmpty() && sweden.cities[1].servers.isEmpty());
    // The servers of this city are an object and not a list, so none are read, even though the
    // object holds an address.
    QVERIFY(sweden.cities[2].name.isEmpty() && sweden.cities[2].servers.isEmpty());

    // A number and an object whose fields all have the wrong type end up the same, an empty
    // country.
    for (const CatalogueCountry &empty : {catalogue->countries[1], catalogue->countries[2]})
        QVERIFY(empty.name.isEmpty() && empty.code.isEmpty() && empty.cities.isEmpty());
}

// A city's servers keep their texts exactly, however wide the characters and wherever in the list
// the first wide one comes.
void TestBackendProtocol::cityKeepsEveryServerText_data() {
    QTest::addColumn<QStringList>("texts"); // address, key, address, key, ...
    // The euro sign lies beyond Latin-1, so it cannot be held in one byte per character.
    const QString euro(QChar(0x20AC));
    // One character outside the basic plane, held as two UTF-16 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91");
    // Half of a surrogate pair on its own, which is no valid character and has no proper UTF-8
    // form, but must come back unchanged all the same.
    const QString lone(QChar(0xD800));
    QTest::newRow("ASCII") << QStringList{"198.51.100.1", "k1", "198.51.100.2", "k2"};
    // These letters go up to U+00FF, the last that fits into one byte. The empty address checks
    // that an empty text keeps its place among the others.
    QTest::newRow("Latin-1") << QStringList{"caf\u00e9", "\u00ff", "", "k"};
    // Three texts are narrow before the first wide one and two more follow it, so the texts on
    // either side are checked as well.
    QTest::newRow("wide after narrow")
        << QStringList{"198.51.100.1", "k1", "198.51.100.2", "k" + euro, "198.51.100.3", "k3"};
    QTest::newRow("wide first") << QStringList{euro, "k1", "198.51.100.2", "\u00e9"};
    QTest::newRow("surrogates") << QStringList{emoji, "k1", lone, "k" + lone + "x"};
}

void TestBackendProtocol::cityKeepsEveryServerText() {
    QFETCH(QStringList, texts);
    QJsonArray servers;
    // Texts are taken in pairs, so each row needs an even number of them.
    for (qsizetype i = 0; i < texts.size(); i += 2)
        servers.append(QJsonObject{{"ip", texts[i]}, {"publickey", texts[i + 1]}});
    const QJsonArray list{
        QJsonObject{{"country_name", "C"},
                    {"cities", QJsonArray{QJsonObject{{"city_name", "c"}, {"servers", servers}}}}}};
    const Catalogue read = *readCatalogue(QJsonValue(list));
    // The same checks run on three catalogues: the one read from JSON, one written as text and
    // read back, and a deep copy. A text that is lost on only one of these ways is found too.
    for (const std::optional<Catalogue> &catalogue :
         {std::optional(read), readCatalogueText(catalogueText(read)), std::optional(deepCopy(read))}) {
        QVERIFY(catalogue);
        const CatalogueServers &read = catalogue->countries[0].cities[0].servers;
        // Two texts make a server, so the six of the third row give three.
        QCOMPARE(read.size(), texts.size() / 2);
        for (qsizetype i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].ip, texts[2 * i]);
            QCOMPARE(read[i].publicKey, texts[2 * i + 1]);
            // Address and key are all that these servers came with, and both are texts; in that
            // case the entry stays null.
            QVERIFY(read[i].entry.isNull());
        }
    }
}

void TestBackendProtocol::catalogueNeedsList_data() {
    QTest::addColumn<std::optional<QJsonValue>>("answer");
    QTest::newRow("no answer") << std::optional<QJsonValue>();
    QTest::newRow("null") << parse("null");
    // A list inside an object is not looked for; the answer itself must be the list.
    QTest::newRow("object") << parse(R"({"countries":[]})");
    QTest::newRow("text") << parse(R"("[]")");
}

void TestBackendProtocol::catalogueNeedsList() {
    QFETCH(std::optional<QJsonValue>, answer);
    // No answer must stay distinct from an empty list, which is a catalogue with no countries.
    QVERIFY(!readCatalogue(answer));
}

void TestBackendProtocol::websitePages() {
    AppSettings settings;
    // The address has no slash at its end; the pages below bring their own.
    settings.websiteUrl = QStringLiteral("https://www.velmora.test");
    QCOMPARE(websiteHome(settings), QStringLiteral("https://www.velmora.test"));
    QCOMPARE(websiteHelp(settings), QStringLiteral("https://www.velmora.test/vpn-chat.php"));
    QCOMPARE(websiteTerms(settings), QStringLiteral("https://www.velmora.test/terms/"));
    QCOMPARE(websitePrivacy(settings), QStringLiteral("https://www.velmora.test/privacy/"));
}

// The catalogue's cache in the store reads back to the same names, U+FEFF included (Qt's JSON reader
// drops one that opens a text); a cache an older client wrote with the character raw inside a name is
// read with it too.
void TestBackendProtocol::cachedCatalogueKeepsEveryName_data() {
    QTest::addColumn<QString>("country");
    QTest::addColumn<bool>("rawInOldCache");
    // U+FEFF is the byte order mark, invisible when printed, so it is built from its number.
    const QString feff(QChar(0xFEFF));
    QTest::newRow("plain") << QStringLiteral("Netherlands") << false;
    QTest::newRow("opens with U+FEFF") << feff + QStringLiteral("Netherlands") << false;
    // If the character were dropped here, the name would become empty.
    QTest::newRow("U+FEFF alone") << feff << false;
    QTest::newRow("U+FEFF inside") << QStringLiteral("Nether") + feff + QStringLiteral("lands") << false;
    // The flag makes the test write the cache with plain QJsonDocument, which leaves the character
    // raw at the start of the name.
    QTest::newRow("old cache, raw U+FEFF opening a name") << feff + QStringLiteral("Netherlands") << true;
}

void TestBackendProtocol::cachedCatalogueKeepsEveryName() {
    QFETCH(QString, country);
    QFETCH(bool, rawInOldCache);
    QJsonObject entry{{"country_name", country}, {"country_code", "nl"}, {"cities", QJsonArray{}}};
    // The catalogue is read from a JSON value and not from text, so no parser has touched the name
    // before the cache text is made.
    const std::optional<Catalogue> catalogue = readCatalogue(QJsonValue(QJsonArray{entry}));
    QVERIFY(catalogue);
    const QString text =
        rawInOldCache ? QString::fromUtf8(QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact))
                      : catalogueText(*catalogue);
    // Old and new caches go through the same reader, which is not told which kind it gets.
    const std::optional<Catalogue> cached = readCatalogueText(text);
    QVERIFY(cached);
    QCOMPARE(cached->countries.size(), 1);
    QCOMPARE(cached->countries[0].name, country);
    QCOMPARE(catalogueText(*cached), text); // the cache's text is kept, not written anew
}

QTEST_MAIN(TestBackendProtocol)
#include "test_backend_protocol.moc"
