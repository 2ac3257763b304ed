/*
 * Drives ApiClient against two local HTTPS servers, or an in-memory network for the 32 MiB bodies,
 * and checks which host's answer is returned, what the servers received and what was logged. A
 * typical case queues an answer on the CDN and a different one on the direct host, runs callApi to
 * its end through run(), then compares the result, the recorded requests and the captured log
 * lines. Since the two answers differ, the result itself tells which host gave it. Servers and
 * clients are locals of the test functions, so no state passes from one row to the next.
 */
#include "FakeHttpsServer.h"
#include "FakeNetworkAccess.h"
#include "LogCapture.h"
#include "utils/ApiClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSslConfiguration>
#include <QTest>
#include <QUrl>

#include <QCoroTask>

#include <memory>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QJsonValue>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(velmora::FormFields)
Q_DECLARE_METATYPE(velmora::test::FakeResponse)

namespace {

const QString kLog = QStringLiteral("log");
// No CDN answer below has this value, so a result equal to it can only have come from the direct
// host. answerCharset also uses it to mark the rows that must fall back.
const QByteArray kDirectAnswer = R"({"from":"direct"})";

// waitFor spins an event loop until the coroutine has ended, so sockets, timers and signals of
// this thread go on working while the test stands still here.
std::optional<QJsonValue> run(QCoro::Task<std::optional<QJsonValue>> task) {
    return QCoro::waitFor(std::move(task));
}

// QJsonDocument wants a list or an object at the top, so the text is put in brackets and the first
// element taken: 42 is parsed as [42] and gives 42. The text must be valid JSON; a parse error is
// not reported here.
QJsonValue json(const QByteArray &text) {
    return QJsonDocument::fromJson("[" + text + "]").array().first();
}

// The largest answer the client takes in.
constexpr qint64 kAnswerCap = 32 * 1024 * 1024;

// A JSON text (one string) of exactly `size` bytes.
QByteArray jsonStringOfSize(qint64 size) {
    // The quotes replace the first and last byte, so the parsed text is two characters shorter
    // than the size: 33554430 for the cap of 33554432. The size must be at least 2 for both quotes
    // to fit.
    QByteArray text(size, 'a');
    text.front() = '"';
    text.back() = '"';
    return text;
}

// Bytes passed through read(2) and its kin so far, by this thread or by the whole process (exited
// threads included); -1 when the system does not say.
qint64 bytesRead(const char *ioFile) {
    QFile io(QString::fromLatin1(ioFile));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the content is read until it ends and then split,
    // not read by size.
    for (const QByteArray &line : io.readAll().split('\n')) {
        // The line looks like "rchar: 4096"; dropping the six characters of the label and trimming
        // the blank leaves the number.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
// The path stands for whichever thread opens it, so this has to be called on the thread to be
// measured.
qint64 bytesReadByThisThread() {
    return bytesRead("/proc/thread-self/io");
}
// Reading done by a worker shows up here but not in the count of the thread that started it; the
// trust store test rests on that difference.
qint64 bytesReadByProcess() {
    return bytesRead("/proc/self/io");
}
// The threads this process runs now (Linux), or -1.
int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The count follows an eight-character label and a tab: "Threads:\t3" gives 3.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// The two hosts and a client that asks them, CDN first.
struct Hosts {
    // The order of these members matters. The client is initialised from both servers and so comes
    // after them, and being last it is destroyed first, while the servers it may still be
    // connected to exist.
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    ApiClient client{settingsFor(cdn, direct)};

    // Paths are passed without a leading slash, as callApi takes them; the slash comes with the
    // base URL.
    QString cdnUrl(const QString &path) const { return cdn.baseUrl() + path; }
    QString directUrl(const QString &path) const { return direct.baseUrl() + path; }
};

// Reverses the form encoding as a server would, so tests compare what arrived with what was meant.
QList<QPair<QString, QString>> decodeForm(const QByteArray &body) {
    QList<QPair<QString, QString>> fields;
    // The body is cut at the separators before anything is decoded, so an encoded & or = inside a
    // value is not mistaken for one.
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // Plus signs turn into blanks before the percent sequences are resolved. The other way
        // round, the %2B in "z%2B1+2" would become a plus and then a blank, giving "z 1 2" for
        // "z+1 2".
        auto decode = [](QByteArray part) { return QUrl::fromPercentEncoding(part.replace('+', ' ')); };
        fields.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
    }
    return fields;
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cdnAnswerIsUsed_data();
    void cdnAnswerIsUsed();
    void unusableCdnAnswerFallsBackToDirect_data();
    void unusableCdnAnswerFallsBackToDirect();
    void slowCdnIsCutOffAfterFiveSeconds_data();
    void slowCdnIsCutOffAfterFiveSeconds();
    void announcedOverCapIsRefusedAtOnce();
    void answerSizeIsCapped_data();
    void answerSizeIsCapped();
    void bothHostsFail_data();
    void bothHostsFail();
    void answerCharset_data();
    void answerCharset();
    void encodeForm_data();
    void encodeForm();
    void formReachesServerIntact_data();
    void formReachesServerIntact();
    void getHasNoBodyAndNoExtraHeaders();
    void absentFieldSendsNothing();
    void eachAttemptUsesItsOwnConnection();
    void logNeverCarriesBodies();
    void clientDestroyedDuringCall_data();
    void clientDestroyedDuringCall();
    void trustStoreIsReadOnFirstRequestNotBefore();
};

void TestApiClient::cdnAnswerIsUsed_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<QJsonValue>>("expected");

    using Answer = std::optional<QJsonValue>;
    QTest::newRow("object") << QByteArray(R"({"a":[1,2]})") << Answer(json(R"({"a":[1,2]})"));
    QTest::newRow("list") << QByteArray("[]") << Answer(QJsonArray());
    // Blanks around a value belong to valid JSON, so this is an answer, whereas the bare word
    // error with blanks around it is not.
    QTest::newRow("number with blanks") << QByteArray(" 42\n") << Answer(42);
    QTest::newRow("false") << QByteArray("false") << Answer(false);
    // Only the bare text "error" means failure; the JSON text "error" is an answer.
    QTest::newRow("quoted error") << QByteArray(R"("error")") << Answer(QStringLiteral("error"));
    // The CDN did answer, and its answer is "nothing": no reason to ask the direct host.
    QTest::newRow("null is no answer") << QByteArray("null") << Answer();
    // To the caller this looks just like a failed call, an empty optional. Only the direct host
    // left unasked shows the difference.
    QTest::newRow("null with blanks") << QByteArray(" null\r\n") << Answer();
}

void TestApiClient::cdnAnswerIsUsed() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<QJsonValue>, expected);
    Hosts hosts;
    hosts.cdn.enqueue(FakeResponse::json(body));
    // The direct host is given a good answer too, so an unneeded second attempt would go through
    // and be seen in its recorded requests.
    hosts.direct.enqueue(FakeResponse::json(kDirectAnswer));

    const auto result = run(hosts.client.callApi(QStringLiteral("vpn-servers.php")));

    QCOMPARE(result, expected);
    QCOMPARE(hosts.cdn.requests().size(), 1);
    QCOMPARE(hosts.cdn.requests().first().target, QByteArray("/vpn-servers.php"));
    QVERIFY(hosts.direct.requests().isEmpty());
}

void TestApiClient::unusableCdnAnswerFallsBackToDirect_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failureLogged"); // an "Error fetching" line besides the response line

    // The marker comes with status 200 and is not put through the JSON parser, so the response
    // line is the only one logged for this attempt.
    QTest::newRow("200 error") << 200 << QByteArray("error") << false;
    // Only the exact text is the failure marker; anything else is judged as JSON (and fails).
    QTest::newRow("200 ERROR") << 200 << QByteArray("ERROR") << true;
    QTest::newRow("200 error with blanks") << 200 << QByteArray(" error\n") << true;
    // This body and the next two are valid JSON, so it is the status alone that makes the attempt
    // fail. Such an attempt logs no second line.
    QTest::newRow("500") << 500 << QByteArray(R"({"a":1})") << false;
    QTest::newRow("404") << 404 << QByteArray(R"({"a":1})") << false;
    QTest::newRow("302 is not followed") << 302 << QByteArray(R"({"a":1})") << false;
    QTest::newRow("200 invalid JSON") << 200 << QByteArray(R"({"a":)") << true;
    QTest::newRow("200 empty") << 200 << QByteArray() << true;
    // Put in brackets, as json() above does it, this text would be the valid list [1,2]. A client
    // that parses that way must still refuse more than one value.
    QTest::newRow("200 two values") << 200 << QByteArray("1,2") << true;
    // In brackets this becomes "[1] [2]": a complete list with something after it, which must not
    // be read as just the first list.
    QTest::newRow("200 two documents") << 200 << QByteArray("1] [2") << true;
}

void TestApiClient::unusableCdnAnswerFallsBackToDirect() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, failureLogged);
    Hosts hosts;
    hosts.cdn.enqueue(FakeResponse::json(body, status));
    hosts.direct.enqueue(FakeResponse::json(kDirectAnswer));
    LogCapture logs;

    const auto result = run(hosts.client.callApi(QStringLiteral("vpn-keys.php")));

    QVERIFY(result.has_value());
    QCOMPARE(*result, json(kDirectAnswer));
    QCOMPARE(hosts.cdn.requests().size(), 1);
    QCOMPARE(hosts.direct.requests().size(), 1);
    const QString cdnUrl = hosts.cdnUrl(QStringLiteral("vpn-keys.php"));
    // The lines are compared in order of the attempts: the CDN's status, its parse failure if
    // there is one, the direct host's status. The 500 row therefore expects two lines and the
    // empty 200 row three.
    QStringList expected{QStringLiteral("Response from %1: %2").arg(cdnUrl).arg(status)};
    if (failureLogged)
        expected << QStringLiteral("Error fetching from %1: answer is not valid JSON").arg(cdnUrl);
    expected << QStringLiteral("Response from %1: 200").arg(hosts.directUrl("vpn-keys.php"));
    QCOMPARE(logs.texts(kLog), expected);
}

void TestApiClient::slowCdnIsCutOffAfterFiveSeconds_data() {
    QTest::addColumn<FakeResponse>("cdnResponse");

    // Not a byte comes back here, so a limit on silence would be enough for this row; the next one
    // needs more.
    QTest::newRow("never answers") << FakeResponse::hanging();
    // Data keeps arriving, so only a limit on the whole answer stops this one in time.
    FakeResponse trickling = FakeResponse::json(R"({"a":"0123456789"})");
    trickling.trickle = 500ms;
    QTest::newRow("body trickles") << trickling;
}

void TestApiClient::slowCdnIsCutOffAfterFiveSeconds() {
    QFETCH(FakeResponse, cdnResponse);
    Hosts hosts;
    hosts.cdn.enqueue(cdnResponse);
    hosts.direct.enqueue(FakeResponse::json(kDirectAnswer));
    LogCapture logs;
    // The cut-off is timed where the server sees it: from the CDN request's arrival to the direct
    // request's arrival. That leaves out the client's own set-up and is a few ms short of (TLS to
    // the CDN) or over (TLS to the direct host) the real limit; far less than the slack below.
    QElapsedTimer clock;
    clock.start();
    // Minus one means that no request has been seen yet. The last check asks for a value of at
    // least 0, so a CDN request that never arrived cannot pass as an early one.
    qint64 cdnAskedAt = -1;
    qint64 directAskedAt = -1;
    // Both connections are made before the call starts, because the signals arrive while run() is
    // spinning the event loop.
    connect(&hosts.cdn, &FakeHttpsServer::requestReceived, this, [&] { cdnAskedAt = clock.elapsed(); });
    connect(&hosts.direct, &FakeHttpsServer::requestReceived, this, [&] { directAskedAt = clock.elapsed(); });

    const auto result = run(hosts.client.callApi(QStringLiteral("vpn-closest.php")));

    QVERIFY(result.has_value());
    QCOMPARE(*result, json(kDirectAnswer));
    QCOMPARE(hosts.direct.requests().size(), 1);
    // Neither CDN response carries a status of 408. The client itself reports its cut-off that
    // way, in the same form as a status that a server sent.
    QCOMPARE(
        logs.texts(kLog),
        QStringList(
            {QStringLiteral("Response from %1: 408").arg(hosts.cdnUrl(QStringLiteral("vpn-closest.php"))),
             QStringLiteral("Response from %1: 200")
                 .arg(hosts.directUrl(QStringLiteral("vpn-closest.php")))}));
    // With the CDN asked at 40 ms and the direct host at 5045 ms this is 5005 ms, inside the
    // window from 4900 up to but not including 5500.
    const qint64 cutOff = directAskedAt - cdnAskedAt;
    // A coarse timer may fire up to 5% early (4750 ms); a limit of 6 s must not pass either.
    QVERIFY2(cdnAskedAt >= 0 && cutOff >= 4900 && cutOff < 5500, qPrintable(QString::number(cutOff)));
}

// Over sockets: the length is judged when the headers come, not after a body that never does.
void TestApiClient::announcedOverCapIsRefusedAtOnce() {
    Hosts hosts;
    FakeResponse announced = FakeResponse::json("{}");
    // The body is two bytes long but 33554433 are announced. A client that waited for the rest
    // would run into the five-second cut-off and log a 408, not the line expected below.
    announced.contentLength = kAnswerCap + 1;
    hosts.cdn.enqueue(announced);
    hosts.direct.enqueue(FakeResponse::json(kDirectAnswer));
    LogCapture logs;

    const auto result = run(hosts.client.callApi(QStringLiteral("vpn-servers.php")));

    QCOMPARE(result, std::optional<QJsonValue>(json(kDirectAnswer)));
    // A refusal for size takes the place of the response line, so the CDN attempt leaves one line
    // and not two.
    QCOMPARE(logs.texts(kLog), QStringList({QStringLiteral("Error fetching from %1: answer too large")
                                                .arg(hosts.cdnUrl(QStringLiteral("vpn-servers.php"))),
                                            QStringLiteral("Response from %1: 200")
                                                .arg(hosts.directUrl(QStringLiteral("vpn-servers.php")))}));
}

// In memory: 32 MiB through TLS takes seconds on a busy machine, more than an attempt may last.
void TestApiClient::answerSizeIsCapped_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::optional<qint64>>("announced"); // Content-Length; none as when chunked
    QTest::addColumn<bool>("accepted");

    using Length = std::optional<qint64>;
    // The body itself is tiny, so only the announced length can cause the refusal.
    QTest::newRow("announced over the cap") << QByteArray("{}") << Length(kAnswerCap + 1) << false;
    // No length is announced here, so the client has to count what arrives and stop once the count
    // passes the cap.
    QTest::newRow("streamed over the cap") << jsonStringOfSize(kAnswerCap + 1) << Length() << false;
    // The cap is inclusive: an answer of exactly 33554432 bytes is taken, one byte more is not.
    QTest::newRow("exactly the cap") << jsonStringOfSize(kAnswerCap) << Length(kAnswerCap) << true;
}

void TestApiClient::answerSizeIsCapped() {
    QFETCH(QByteArray, body);
    QFETCH(std::optional<qint64>, announced);
    QFETCH(bool, accepted);
    FakeNetwork net;
    FakeAnswer answer = FakeAnswer::json(body);
    // The header is set by hand and need not agree with the body, which lets the first row
    // announce far more than it sends. Without a value the answer goes out with no length.
    if (announced)
        answer.headers.append({"Content-Length", QByteArray::number(*announced)});
    net.route(QString::fromLatin1(FakeNetwork::kCdnHost), QStringLiteral("/vpn-servers.php"), answer);
    net.route(QString::fromLatin1(FakeNetwork::kDirectHost), QStringLiteral("/vpn-servers.php"),
              FakeAnswer::json(kDirectAnswer));
    // The client gets its network access from the factory, so its requests end at the routes set
    // above and not at real sockets.
    ApiClient client(net.settings(), net.factory());
    LogCapture logs;

    const auto result = run(client.callApi(QStringLiteral("vpn-servers.php")));

    // The log first: it says what happened in a line, where the answers are 32 MiB long.
    const QString cdnUrl = net.settings().apiCdnUrl + QStringLiteral("vpn-servers.php");
    // The single log line also shows that the direct host was not asked, since its attempt would
    // have added a second one.
    if (accepted) {
        QCOMPARE(logs.texts(kLog), QStringList{QStringLiteral("Response from %1: 200").arg(cdnUrl)});
        QVERIFY(result.has_value());
        // The two quotes count towards the size of the answer but not towards the text inside.
        QCOMPARE(result->toString().size(), kAnswerCap - 2);
        return;
    }
    QCOMPARE(logs.texts(kLog),
             QStringList({QStringLiteral("Error fetching from %1: answer too large").arg(cdnUrl),
                          QStringLiteral("Response from %1: 200")
                              .arg(net.settings().apiDirectUrl + QStringLiteral("vpn-servers.php"))}));
    // The message is fixed because a wrong result could be the 32 MiB text, which a comparison
    // macro would try to print.
    QVERIFY2(result == std::optional<QJsonValue>(json(kDirectAnswer)), "not the direct host's answer");
    // Stopped on the way, and let go of.
    QCOMPARE(net.inFlight(), 0);
}

void TestApiClient::bothHostsFail_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expectedLine"); // %1 is the URL

    // The placeholder stays open until the test fills it in once for each host, as the servers'
    // addresses are not known here.
    QTest::newRow("bad statuses") << "status"
                                  << "Response from %1: 503";
    // Transport failures are logged by the name of their QNetworkReply error value, and no
    // response line goes with them.
    QTest::newRow("connection refused") << "refused"
                                        << "Error fetching from %1: ConnectionRefusedError";
    QTest::newRow("untrusted certificate") << "untrusted"
                                           << "Error fetching from %1: SslHandshakeFailedError";
}

void TestApiClient::bothHostsFail() {
    QFETCH(QString, how);
    QFETCH(QString, expectedLine);
    // Both hosts get the same kind of certificate, so both attempts fail alike and one expected
    // line fits both.
    const auto certificate = how == QLatin1String("untrusted") ? FakeHttpsServer::Certificate::Untrusted
                                                               : FakeHttpsServer::Certificate::Trusted;
    // The servers are held by pointer so that the refused case can destroy them before the call.
    auto cdn = std::make_unique<FakeHttpsServer>(certificate);
    auto direct = std::make_unique<FakeHttpsServer>(certificate);
    for (FakeHttpsServer *s : {cdn.get(), direct.get()})
        s->setDefaultResponse(FakeResponse::json(R"({"a":1})", 503));
    // The settings are taken while the servers still exist. Once they are gone the URLs point to
    // ports where nobody listens, and the connection is refused.
    AppSettings settings = settingsFor(*cdn, *direct);
    if (how == QLatin1String("refused")) {
        cdn.reset();
        direct.reset();
    }
    ApiClient client(settings);
    LogCapture logs;

    const auto result = run(client.callApi(QStringLiteral("vpn-servers.php")));

    QVERIFY(!result.has_value());
    QCOMPARE(logs.texts(kLog), QStringList({expectedLine.arg(settings.apiCdnUrl + "vpn-servers.php"),
                                            expectedLine.arg(settings.apiDirectUrl + "vpn-servers.php")}));
    // Certificate trouble ends the handshake before any HTTP is sent, so no request, and with it
    // no form data, may have reached either server.
    if (how == QLatin1String("untrusted")) {
        QVERIFY(cdn->requests().isEmpty());
        QVERIFY(direct->requests().isEmpty());
    }
}

void TestApiClient::answerCharset_data() {
    QTest::addColumn<std::optional<QByteArray>>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QJsonValue>("expected"); // the direct answer when the CDN attempt must fail

    // One expected value for different bytes: the last letter is the single byte E9 in ISO-8859-1
    // and the pair C3 A9 in UTF-8.
    const QJsonValue cafe(QStringLiteral("caf\u00e9"));
    // A lone E9 is not valid UTF-8, so the expected text can only come from decoding the body as
    // ISO-8859-1 before it is parsed.
    QTest::newRow("no charset: ISO-8859-1")
        << std::optional<QByteArray>("application/json") << QByteArray("\"caf\xE9\"") << cafe;
    QTest::newRow("no Content-Type: ISO-8859-1")
        << std::optional<QByteArray>() << QByteArray("\"caf\xE9\"") << cafe;
    QTest::newRow("unknown charset: ISO-8859-1")
        << std::optional<QByteArray>("application/json; charset=x-no-such-set") << QByteArray("\"caf\xE9\"")
        << cafe;
    // Read as ISO-8859-1 these two bytes would give two letters, so the row fails if the named
    // charset is ignored.
    QTest::newRow("utf-8") << std::optional<QByteArray>("application/json; charset=utf-8")
                           << QByteArray("\"caf\xC3\xA9\"") << cafe;
    // The parameter's name and value count in either case, the quotes are not part of the value,
    // and no blank is needed after the semicolon.
    QTest::newRow("quoted, other case") << std::optional<QByteArray>("application/json;CharSet=\"UTF-8\"")
                                        << QByteArray("\"caf\xC3\xA9\"") << cafe;
    // Byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so falling
    // back to the default would show.
    QTest::newRow("named single-byte set")
        << std::optional<QByteArray>("application/json; charset=windows-1252") << QByteArray("\"\x80\"")
        << QJsonValue(QStringLiteral("\u20ac"));
    // In UTF-8 the byte E9 opens a sequence of three, yet the closing quote follows it. The
    // attempt has to fail; a replacement character must not slip into the answer.
    QTest::newRow("invalid utf-8 asks direct") << std::optional<QByteArray>("application/json; charset=utf-8")
                                               << QByteArray("\"caf\xE9\"") << json(kDirectAnswer);
}

void TestApiClient::answerCharset() {
    QFETCH(std::optional<QByteArray>, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QJsonValue, expected);
    Hosts hosts;
    FakeResponse response = FakeResponse::json(body);
    response.contentType = contentType;
    hosts.cdn.enqueue(response);
    hosts.direct.enqueue(FakeResponse::json(kDirectAnswer));

    const auto result = run(hosts.client.callApi(QStringLiteral("vpn-keys.php")));

    QVERIFY(result.has_value());
    QCOMPARE(*result, expected);
    // The expected value also serves as the switch: a row that expects the direct answer needs one
    // request there, the others none.
    QCOMPARE(hosts.direct.requests().size(), expected == json(kDirectAnswer) ? 1 : 0);
}

void TestApiClient::encodeForm_data() {
    QTest::addColumn<FormFields>("fields");
    QTest::addColumn<std::optional<QByteArray>>("expected");

    // No fields give an empty text, which is still a form to send. It is not the same as the
    // missing result in the last row.
    QTest::newRow("no fields") << FormFields{} << std::optional<QByteArray>("");
    QTest::newRow("order kept") << FormFields{{"z", QString("1")}, {"a", QString("2")}, {"m", QString("")}}
                                << std::optional<QByteArray>("z=1&a=2&m=");
    // Besides letters and digits just these four marks stay as they are; the asterisk in a later
    // row is encoded.
    QTest::newRow("unreserved kept") << FormFields{{"k", QString("AZaz09-._~")}}
                                     << std::optional<QByteArray>("k=AZaz09-._~");
    QTest::newRow("separators, plus, blank")
        << FormFields{{"a b", QString("x&y=z+1 2")}} << std::optional<QByteArray>("a+b=x%26y%3Dz%2B1+2");
    QTest::newRow("other ASCII") << FormFields{{"k", QString("*/?%#@!\n")}}
                                 << std::optional<QByteArray>("k=%2A%2F%3F%25%23%40%21%0A");
    // Each UTF-8 byte gets its own sequence: the first letter is C3 A9, the second character E6 97
    // A5.
    QTest::newRow("UTF-8, uppercase hex") << FormFields{{"k", QStringLiteral("\u00e9\u65e5")}}
                                          << std::optional<QByteArray>("k=%C3%A9%E6%97%A5");
    // One absent value voids the whole form, also when other fields have theirs. An empty value is
    // different and gives "m=" above.
    QTest::newRow("absent value") << FormFields{{"a", QString("1")}, {"b", std::nullopt}}
                                  << std::optional<QByteArray>();
}

void TestApiClient::encodeForm() {
    QFETCH(FormFields, fields);
    QFETCH(std::optional<QByteArray>, expected);
    // The namespace has to be written out, because inside this class the plain name finds the test
    // function.
    QCOMPARE(velmora::encodeForm(fields), expected);
}

void TestApiClient::formReachesServerIntact_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("separators and plus") << QStringLiteral("a&b=c+d");
    QTest::newRow("blanks") << QStringLiteral(" two  blanks ");
    QTest::newRow("non-ASCII letters") << QStringLiteral("Zo\u00eb \u00c5sa \u0416\u65e5");
    // The percent sign must itself be encoded. Sent as it stands, this value would be decoded by
    // the server to "A+".
    QTest::newRow("percent sequence") << QStringLiteral("%41%2B");
}

void TestApiClient::formReachesServerIntact() {
    QFETCH(QString, value);
    Hosts hosts;
    hosts.cdn.enqueue(FakeResponse::json("{}"));
    // A second field follows the value under test, so a value that runs past its end would also
    // spoil or displace the email.
    const FormFields fields{{"password", value}, {"email", QStringLiteral("x@y")}};

    QVERIFY(run(hosts.client.callApi(QStringLiteral("vpn-auth.php"), fields)).has_value());

    QCOMPARE(hosts.cdn.requests().size(), 1);
    const RecordedRequest &request = hosts.cdn.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/vpn-auth.php"));
    // Comparing the whole list of values also catches a header that is sent twice.
    QCOMPARE(request.headerValues("Content-Type"),
             QList<QByteArray>{"application/x-www-form-urlencoded; charset=\"utf-8\""});
    const QList<QPair<QString, QString>> expected{{"password", value}, {"email", "x@y"}};
    QCOMPARE(decodeForm(request.body), expected);
}

void TestApiClient::getHasNoBodyAndNoExtraHeaders() {
    Hosts hosts;
    hosts.cdn.enqueue(FakeResponse::json("{}"));
    hosts.cdn.enqueue(FakeResponse::json("{}"));

    // Whether a form is passed decides the method: this call goes out as GET, the next one, with a
    // form, as POST.
    QVERIFY(run(hosts.client.callApi(QStringLiteral("vpn-servers.php"))).has_value());
    QVERIFY(
        run(hosts.client.callApi(QStringLiteral("vpn-auth.php"), FormFields{{"reset", "r"}})).has_value());

    QCOMPARE(hosts.cdn.requests().size(), 2);
    const RecordedRequest &get = hosts.cdn.requests()[0];
    QCOMPARE(get.method, QByteArray("GET"));
    QVERIFY(get.body.isEmpty());
    QVERIFY(!get.header("Content-Type"));
    // Both ways of saying that there is no body are accepted, as the choice belongs to the
    // transport.
    QVERIFY(!get.header("Content-Length") || *get.header("Content-Length") == "0");

    // Only what the transport itself adds, plus the form's type and length on POST.
    const QSet<QByteArray> transport{"host", "connection", "accept-encoding", "accept-language",
                                     "user-agent"};
    for (const RecordedRequest &request : hosts.cdn.requests()) {
        for (const auto &[name, value] : request.headers) {
            // Header names have no fixed case, so they are compared in lower case.
            const QByteArray lower = name.toLower();
            const bool formHeader =
                request.method == "POST" && (lower == "content-type" || lower == "content-length");
            QVERIFY2(transport.contains(lower) || formHeader, name.constData());
        }
    }
}

void TestApiClient::absentFieldSendsNothing() {
    Hosts hosts;
    // Either host would answer with a usable object, so an empty result can only mean that the
    // client sent nothing.
    hosts.cdn.setDefaultResponse(FakeResponse::json("{}"));
    hosts.direct.setDefaultResponse(FakeResponse::json("{}"));
    LogCapture logs;

    const auto result =
        run(hosts.client.callApi(QStringLiteral("vpn-auth.php"),
                                 FormFields{{"email", QStringLiteral("a@b")}, {"password", std::nullopt}}));

    QVERIFY(!result.has_value());
    // Connections are counted, not requests, so even a handshake without a request after it would
    // fail here.
    QCOMPARE(hosts.cdn.connectionsOpened() + hosts.direct.connectionsOpened(), 0);
    const QStringList lines = logs.texts(kLog);
    QCOMPARE(lines.size(), 2);
    // The wording of the reason is left open; only the host and the kind of line are fixed.
    QVERIFY(lines[0].startsWith("Error fetching from " + hosts.cdnUrl("vpn-auth.php") + ": "));
    QVERIFY(lines[1].startsWith("Error fetching from " + hosts.directUrl("vpn-auth.php") + ": "));
}

void TestApiClient::eachAttemptUsesItsOwnConnection() {
    Hosts hosts;
    hosts.cdn.setDefaultResponse(FakeResponse::json("{}"));

    // After the first call one connection has been opened and closed, after the second two. A
    // reused connection would leave the opened count at 1.
    for (int call = 1; call <= 2; ++call) {
        QVERIFY(run(hosts.client.callApi(QStringLiteral("vpn-keys.php"))).has_value());
        QCOMPARE(hosts.cdn.connectionsOpened(), call);
        // The server keeps connections open; only the client can have closed it.
        QTRY_COMPARE_WITH_TIMEOUT(hosts.cdn.connectionsClosed(), call, 3000);
    }
    // Connections are numbered from 1, so the second request came in over the second one.
    QCOMPARE(hosts.cdn.requests()[1].connection, 2);
}

void TestApiClient::logNeverCarriesBodies() {
    const QByteArray canary = "CANARY-5d1e";
    Hosts hosts;
    // The first call uses up the CDN's 500 and the direct host's broken answer and fails; the
    // second gets the next CDN answer and succeeds. The canary thus passes through a bad status, a
    // parse failure and a success, and through the password sent both times.
    hosts.cdn.enqueue(FakeResponse::json("{\"x\":\"" + canary + "\"}", 500));
    hosts.direct.enqueue(FakeResponse::json("not json " + canary));
    hosts.cdn.enqueue(FakeResponse::json("{\"x\":\"" + canary + "\"}"));
    LogCapture logs;

    const FormFields fields{{"email", "e"}, {"password", QString::fromLatin1(canary)}};
    QVERIFY(!run(hosts.client.callApi(QStringLiteral("vpn-auth.php"), fields)).has_value());
    QVERIFY(run(hosts.client.callApi(QStringLiteral("vpn-auth.php"), fields)).has_value());

    const QList<CapturedMessage> messages = logs.messages();
    // The count makes sure that the loop below has real lines to look at and does not pass on an
    // empty log.
    QCOMPARE(logs.texts(kLog).size(), 4); // two responses, one failure, one response
    for (const CapturedMessage &m : messages)
        QVERIFY2(!m.text.contains(QLatin1String(canary)), qPrintable(m.text));
}

void TestApiClient::clientDestroyedDuringCall_data() {
    QTest::addColumn<int>("cdnRequests"); // that had arrived when the client went
    // The first call waits for the TLS settings, made on another thread.
    QTest::newRow("while TLS settings are made") << 0;
    QTest::newRow("while the answer is awaited") << 1;
}

void TestApiClient::clientDestroyedDuringCall() {
    QFETCH(int, cdnRequests);
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    cdn.enqueue(FakeResponse::hanging());
    direct.setDefaultResponse(FakeResponse::json("{}"));
    // Held by pointer so that it can be destroyed in mid-call while the task lives on.
    auto client = std::make_unique<ApiClient>(settingsFor(cdn, direct));

    QElapsedTimer clock;
    clock.start();
    // Counted before the call, since the call may start the worker at once.
    const int threads = threadCount();
    // A QCoro task starts running when it is made, so the call is already under way before
    // anything waits for it.
    auto task = client->callApi(QStringLiteral("vpn-servers.php"));
    // With 0 expected this holds at once and the event loop does not turn, so the client goes
    // while its settings are still being made. With 1 it waits for the request to arrive.
    QTRY_COMPARE(cdn.requests().size(), cdnRequests);
    client.reset();
    // No worker outlives the client: one still reading when the program ends meets the TLS
    // backend's teardown. (The worker has finished when the client is gone; its system thread may
    // take a moment more to leave, far less than reading the trust store takes. A thread of an
    // earlier case may still be leaving too, hence no more threads than before, not as many.)
    if (cdnRequests == 0)
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threads, 50);
    // The task is awaited after its client is gone; it must end with no result and must not hang.
    const auto result = run(std::move(task));

    QVERIFY(!result.has_value());
    // The limit lies below the five-second cut-off, so a call that merely ran into its timeout
    // fails here.
    QVERIFY2(clock.elapsed() < 4000, "the call waited for its deadline instead of ending");
    QCOMPARE(cdn.connectionsOpened(), cdnRequests);
    QVERIFY(direct.requests().isEmpty());
}

// Reading the system trust store takes a few hundred ms. A client is made before the first frame
// and its first request may come before it too, so the store is read on first use and away from
// the thread that draws.
void TestApiClient::trustStoreIsReadOnFirstRequestNotBefore() {
    // One read of the store on this thread gives the yardstick: how many bytes it takes on this
    // machine.
    const qint64 start = bytesReadByThisThread();
    if (start < 0 || bytesReadByProcess() < 0)
        QSKIP("this system does not count the bytes a thread reads");
    (void)QSslConfiguration::systemCaCertificates();
    const qint64 storeBytes = bytesReadByThisThread() - start;
    if (storeBytes < 4096)
        QSKIP("no system trust store to read here");
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    cdn.enqueue(FakeResponse::json("{}"));
    const AppSettings settings = settingsFor(cdn, direct);
    QVERIFY(!settings.extraCaPem.isEmpty()); // the case that needs the system store listed
    auto readSince = [](qint64 mark) { return QStringLiteral("%1 bytes").arg(bytesReadByProcess() - mark); };

    // Half the store is the dividing line, which leaves room for unrelated small reads. If the
    // store takes 200000 bytes, making the client must stay below 100000.
    qint64 mark = bytesReadByProcess();
    ApiClient client(settings);
    QVERIFY2(bytesReadByProcess() - mark < storeBytes / 2, qPrintable(readSince(mark)));

    mark = bytesReadByProcess();
    // Two marks are taken, because the same call must raise the count of the process by the store
    // and leave that of this thread nearly unchanged.
    const qint64 markHere = bytesReadByThisThread();
    QVERIFY(run(client.callApi(QStringLiteral("vpn-keys.php"))).has_value());
    QVERIFY2(bytesReadByProcess() - mark >= storeBytes / 2, qPrintable(readSince(mark)));
    QVERIFY2(bytesReadByThisThread() - markHere < storeBytes / 2,
             qPrintable(QStringLiteral("%1 bytes on this thread").arg(bytesReadByThisThread() - markHere)));
}

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
QTEST_MAIN(TestApiClient)
#include "test_api_client.moc"
