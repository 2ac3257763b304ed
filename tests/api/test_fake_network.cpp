// The in-process fake network that controller tests route their answers through, and the API
// client's seam that takes it: answers reach the client as real ones would, hangs end only by
// abort, and "nothing in flight" means the client has taken in every answer.
#include "FakeNetworkAccess.h"
#include "LogCapture.h"
#include "utils/ApiClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

const QString kLog = QStringLiteral("log");
// An empty optional, which is not the same as an optional holding JSON null. callApi gives it once
// neither host has produced a usable answer.
const std::optional<QJsonValue> kNoAnswer;

// The format supplies the slash after the host, so paths go in without a leading one.
QString cdnUrl(const QString &path) {
    return QStringLiteral("https://%1/%2").arg(QLatin1String(FakeNetwork::kCdnHost), path);
}
QString directUrl(const QString &path) {
    return QStringLiteral("https://%1/%2").arg(QLatin1String(FakeNetwork::kDirectHost), path);
}

// Blocks the test but keeps the event loop running, so replies and timers go on while the task is
// pending. The task is moved in because a QCoro task cannot be copied.
std::optional<QJsonValue> run(QCoro::Task<std::optional<QJsonValue>> task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestFakeNetwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routesByPathAndHost();
    void requestsAreRecorded();
    void answerHeadersReachTheClient();
    void hangingRouteDoesNotHoldUpOthers();
    void abortEndsAHangAtOnce();
    void delayedAnswerComesLater();
};

void TestFakeNetwork::routesByPathAndHost() {
    FakeNetwork net;
    net.route(QStringLiteral("/vpn-keys.php"), FakeAnswer::json(R"({"k":"any"})"));
    // Given without the leading slash, yet it matches the same way as the route above. Neither
    // route names a host, so both hosts can answer from them.
    net.route(QStringLiteral("vpn-servers.php"), FakeAnswer::json(R"({"s":"direct"})"));
    // This path now matches two routes. The one naming the host takes the CDN's request, so the
    // CDN says 500 and the direct host still says 200, which is the answer the client returns.
    net.route(QString::fromLatin1(FakeNetwork::kCdnHost), QStringLiteral("/vpn-servers.php"),
              FakeAnswer::json(R"({"s":"cdn"})", 500));
    // No route covers this path on the direct host, so the fallback after the refused connection
    // ends in a 404.
    net.route(QString::fromLatin1(FakeNetwork::kCdnHost), QStringLiteral("/vpn-closest.php"),
              FakeAnswer::failing(QNetworkReply::ConnectionRefusedError));
    ApiClient client(net.settings(), net.factory());
    LogCapture logs;

    QCOMPARE(run(client.callApi(QStringLiteral("vpn-keys.php"))),
             std::optional<QJsonValue>(QJsonObject{{"k", "any"}}));
    QCOMPARE(run(client.callApi(QStringLiteral("vpn-servers.php"))),
             std::optional<QJsonValue>(QJsonObject{{"s", "direct"}}));
    // Neither host routes it: 404.
    QCOMPARE(run(client.callApi(QStringLiteral("vpn-auth.php"))), kNoAnswer);
    QCOMPARE(run(client.callApi(QStringLiteral("vpn-closest.php"))), kNoAnswer);

    // Error statuses and transport failures look to the client as they do from a real server.
    const QString closest = QStringLiteral("vpn-closest.php");
    QCOMPARE(
        logs.texts(kLog),
        QStringList({QStringLiteral("Response from %1: 200").arg(cdnUrl("vpn-keys.php")),
                     QStringLiteral("Response from %1: 500").arg(cdnUrl("vpn-servers.php")),
                     QStringLiteral("Response from %1: 200").arg(directUrl("vpn-servers.php")),
                     QStringLiteral("Response from %1: 404").arg(cdnUrl("vpn-auth.php")),
                     QStringLiteral("Response from %1: 404").arg(directUrl("vpn-auth.php")),
                     QStringLiteral("Error fetching from %1: ConnectionRefusedError").arg(cdnUrl(closest)),
                     QStringLiteral("Response from %1: 404").arg(directUrl(closest))}));
    // Unrouted and refused requests are recorded too. The four calls make 1 + 2 + 2 + 2 = 7
    // attempts, since only the first is settled by the CDN.
    QCOMPARE(net.paths(),
             QStringList({"/vpn-keys.php", "/vpn-servers.php", "/vpn-servers.php", "/vpn-auth.php",
                          "/vpn-auth.php", "/vpn-closest.php", "/vpn-closest.php"}));
    // One access object per attempt, as with the real network.
    for (int i = 0; i < net.requests().size(); ++i)
        QCOMPARE(net.requests()[i].access, i + 1);
    QCOMPARE(net.inFlight(), 0);
}

void TestFakeNetwork::requestsAreRecorded() {
    FakeNetwork net;
    net.route(QStringLiteral("/vpn-auth.php"), FakeAnswer::json("{}"));
    net.route(QStringLiteral("/vpn-keys.php"), FakeAnswer::json("{}"));
    ApiClient client(net.settings(), net.factory());
    // Connected before the first call, because a spy counts only what is emitted after its
    // construction.
    QSignalSpy received(&net, &FakeNetwork::requestReceived);

    // Passing form fields turns the call into a POST; the call below has none and goes out as a
    // GET.
    QVERIFY(
        run(client.callApi(QStringLiteral("vpn-auth.php"), FormFields{{"email", QStringLiteral("a b&c")}}))
            .has_value());
    QVERIFY(run(client.callApi(QStringLiteral("vpn-keys.php"))).has_value());

    // One request for each call: the CDN answers both, so the direct host is not tried.
    QCOMPARE(received.size(), 2);
    const QList<FakeRequest> requests = net.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QByteArray("POST"));
    QCOMPARE(requests[0].url, QUrl(cdnUrl("vpn-auth.php")));
    // The space becomes "+" and the "&" becomes "%26". A bare "&" would end the value at "a b" and
    // start another field.
    QCOMPARE(requests[0].body, QByteArray("email=a+b%26c"));
    QCOMPARE(requests[0].header("content-type"),
             std::optional<QByteArray>("application/x-www-form-urlencoded; charset=\"utf-8\""));
    QCOMPARE(requests[1].method, QByteArray("GET"));
    QCOMPARE(requests[1].path(), QStringLiteral("/vpn-keys.php"));
    QVERIFY(requests[1].body.isEmpty());
    QVERIFY(!requests[1].header("Content-Type"));
}

void TestFakeNetwork::answerHeadersReachTheClient() {
    FakeNetwork net;
    // Without a charset the client reads ISO-8859-1; with one, that charset.
    net.route(QStringLiteral("/latin1"),
              FakeAnswer::text(200, "\"caf\xE9\"", QByteArray("application/json")));
    // C3 A9 is é in UTF-8 but would come out as two characters in ISO-8859-1, while the lone E9
    // above is not valid UTF-8. Neither body passes if the wrong charset is used.
    net.route(QStringLiteral("/utf8"),
              FakeAnswer::text(200, "\"caf\xC3\xA9\"", QByteArray("application/json; charset=utf-8")));
    ApiClient client(net.settings(), net.factory());

    const QJsonValue cafe(QStringLiteral("caf\u00e9"));
    QCOMPARE(run(client.callApi(QStringLiteral("latin1"))), std::optional<QJsonValue>(cafe));
    QCOMPARE(run(client.callApi(QStringLiteral("utf8"))), std::optional<QJsonValue>(cafe));
}

// What controller tests do: one request hangs while another is answered, and the test waits for
// "nothing in flight" rather than for a guessed time.
void TestFakeNetwork::hangingRouteDoesNotHoldUpOthers() {
    FakeNetwork net;
    net.route(QStringLiteral("/vpn-auth.php"), FakeAnswer::hanging());
    net.route(QStringLiteral("/vpn-servers.php"), FakeAnswer::json("[]"));
    // Held by pointer so that the client can be destroyed below while its call is still pending.
    auto client = std::make_unique<ApiClient>(net.settings(), net.factory());

    // A QCoro task starts running when it is called, so this request is out before the next one is
    // made. The task is kept because its result is read after the client has gone.
    auto hanging = client->callApi(QStringLiteral("vpn-auth.php"));
    const auto answered = run(client->callApi(QStringLiteral("vpn-servers.php")));
    QCOMPARE(answered, std::optional<QJsonValue>(QJsonArray()));
    QCOMPARE(net.inFlight(), 1);
    QVERIFY(!net.waitUntilIdle(100ms));

    client.reset(); // aborts the hang
    QVERIFY(net.waitUntilIdle());
    // The task outlives its client and still completes, with no answer. The paths below hold
    // "/vpn-auth.php" once, so the abort did not set off a try at the direct host.
    QCOMPARE(run(std::move(hanging)), kNoAnswer);
    QCOMPARE(net.paths(), QStringList({"/vpn-auth.php", "/vpn-servers.php"}));
}

void TestFakeNetwork::abortEndsAHangAtOnce() {
    FakeNetwork net;
    net.route(QStringLiteral("/h"), FakeAnswer::hanging());
    FakeNetworkAccess access(net);
    // Declared after the access object and the network, so it is destroyed before them if a check
    // fails and the test returns early.
    std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(QUrl(cdnUrl("h")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);

    // Events are processed for the full 200 ms, so the reply had its chance to finish and did not.
    QVERIFY(!QTest::qWaitFor([&] { return reply->isFinished(); }, 200));
    reply->abort();

    QCOMPARE(finished.size(), 1); // at once, inside abort()
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    // The count follows reply objects, not unfinished transfers, and drops only when the reply is
    // destroyed. That is why an idle network means the client has dealt with its answers.
    QCOMPARE(net.inFlight(), 1); // finished, still held
    reply.reset();
    QCOMPARE(net.inFlight(), 0);
}

void TestFakeNetwork::delayedAnswerComesLater() {
    FakeNetwork net;
    FakeAnswer slow = FakeAnswer::json("{}");
    slow.delay = 1s;
    net.route(QStringLiteral("/slow"), slow);
    net.route(QStringLiteral("/fast"), FakeAnswer::json("{}"));
    FakeNetworkAccess access(net);
    // Requested first but due last, so the checks below show that answers come by their delay and
    // not in request order.
    std::unique_ptr<QNetworkReply> slowReply(access.get(QNetworkRequest(QUrl(cdnUrl("slow")))));
    std::unique_ptr<QNetworkReply> fastReply(access.get(QNetworkRequest(QUrl(cdnUrl("fast")))));
    // Never inside get(): the caller connects to the reply first.
    QVERIFY(!fastReply->isFinished());

    QTRY_VERIFY(fastReply->isFinished());
    QVERIFY(!slowReply->isFinished());
    // QTRY_VERIFY gives up after five seconds by default, which leaves ample room for the
    // one-second delay. A delay near that limit would need QTRY_VERIFY_WITH_TIMEOUT.
    QTRY_VERIFY(slowReply->isFinished());
    QCOMPARE(slowReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(slowReply->readAll(), QByteArray("{}"));
}

// Supplies the application object that the event loop needs. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFakeNetwork)
#include "test_fake_network.moc"
