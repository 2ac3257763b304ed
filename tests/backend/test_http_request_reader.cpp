// The backend's HTTP/1.1 framing, piece by piece: the cases a random byte stream meets only by chance.
#include "HttpRequestReader.h"

#include <QTest>

using namespace velmora::backend;
using State = HttpRequestReader::State;

namespace {

// "METHOD target name=value ... body": what a request came to.
QByteArray summary(const HttpRequestReader::Request &r) {
    // A summary flattens a request to one line so that QCOMPARE can check method, target, headers
    // and body together and print them when they differ. Nothing is normalised here: the
    // lower-case header names and trimmed values that the rows expect come from the reader.
    QByteArray s = r.method + ' ' + r.target;
    for (const auto &[name, value] : r.headers)
        s += ' ' + name + '=' + value;
    // The space before the body is written even when the body is empty, so the expected text of a
    // GET ends in a space.
    return s + ' ' + r.body;
}

// Empty unless the reader has refused, which lets a row with an empty refusal column also check
// that no refusal happened.
QByteArray refusalText(const HttpRequestReader &reader) {
    if (reader.state() != State::Refused)
        return {};
    const HttpRequestReader::Refusal &r = reader.refusal();
    QByteArray s = QByteArray::number(r.status) + ' ' + r.message;
    // The drop count appears only when it isn't zero, so a row without "then drop" expects a
    // discard of 0.
    return r.discard ? s + " then drop " + QByteArray::number(r.discard) : s;
}

char letter(State state) {
    switch (state) {
    case State::Idle:
        return 'I';
    case State::Head:
        return 'H';
    case State::Body:
        return 'B';
    case State::Refused:
        return 'R';
    }
    // Reached only by a value outside the enum; no row expects '?', so such a state fails the
    // comparison.
    return '?';
}

QByteArrayList bytewise(const QByteArray &stream) {
    QByteArrayList pieces;
    for (const char c : stream)
        pieces.append(QByteArray(1, c));
    return pieces;
}

const QByteArray kGet = "GET /vpn-servers.php HTTP/1.1\r\nHost: vpn.test\r\n\r\n";
const QByteArray kPostHead = "POST /vpn-auth.php HTTP/1.1\r\nContent-Length: 5\r\n\r\n";

// A GET whose head, line ends and empty line included, is `size` bytes.
QByteArray headOfSize(qsizetype size) {
    // These 23 bytes and the 4 of the closing CRLF CRLF leave size - 27 for the padding, so `size`
    // must be at least 27.
    const QByteArray start = "GET / HTTP/1.1\r\nX-Pad: ";
    return start + QByteArray(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// No space follows the colon, so `value` brings its own blanks and can even carry a further header
// line after a CRLF. The default body is 5 bytes long; a row that declares another length passes a
// body to match.
QByteArray withLength(const QByteArray &value, const QByteArray &body = "a=b&c") {
    return "POST /vpn-auth.php HTTP/1.1\r\nContent-Length:" + value + "\r\n\r\n" + body;
}

} // namespace

class TestHttpRequestReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first, then framing() once for each row. The column names and types must
    // match the QFETCH lines there.
    void framing_data() {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("states"); // after each piece, its requests taken
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<QByteArray>("refusal");

        const QByteArray post = "POST /vpn-auth.php content-length=5 a=b&c";
        const QByteArray get = "GET /vpn-servers.php host=vpn.test ";

        // One letter per byte: the head's last byte moves the reader from H to B, four body bytes
        // keep it at B, and the fifth completes the request and gives I.
        QTest::newRow("split byte by byte")
            << bytewise(kPostHead + "a=b&c") << QByteArray(kPostHead.size() - 1, 'H') + "BBBBBI"
            << QByteArrayList{post} << QByteArray();
        QTest::newRow("two requests in one read")
            << QByteArrayList{kGet + kPostHead + "a=b&c"} << QByteArray("I") << QByteArrayList{get, post}
            << QByteArray();
        QTest::newRow("a request and the start of the next")
            << QByteArrayList{kGet + "GET /vpn-ser", "vers.php HTTP/1.1\r\nHost: vpn.test\r\n\r\n"}
            << QByteArray("HI") << QByteArrayList{get, get} << QByteArray();
        QTest::newRow("body after a pause") << QByteArrayList{kPostHead, "a=b", "&c"} << QByteArray("BBI")
                                            << QByteArrayList{post} << QByteArray();
        // The good request is still handed out although the same read ends in a refusal.
        QTest::newRow("a request, then garbage")
            << QByteArrayList{kGet + "\x16\x03\x01\x02\r\n"} << QByteArray("R") << QByteArrayList{get}
            << QByteArray("400 The request line is malformed.");

        const QByteArray badLength = "400 The Content-Length is malformed.";
        QTest::newRow("length with a plus")
            << QByteArrayList{withLength(" +5")} << QByteArray("R") << QByteArrayList{} << badLength;
        QTest::newRow("length with a minus")
            << QByteArrayList{withLength(" -5")} << QByteArray("R") << QByteArrayList{} << badLength;
        QTest::newRow("length with a space inside")
            << QByteArrayList{withLength(" 0 5")} << QByteArray("R") << QByteArrayList{} << badLength;
        QTest::newRow("length between blanks") << QByteArrayList{withLength(" \t5 \t")} << QByteArray("I")
                                               << QByteArrayList{post} << QByteArray();
        // The value is reported as it was sent, "0005", so `post` can't serve as the expectation
        // here.
        QTest::newRow("length with leading zeros")
            << QByteArrayList{withLength("0005")} << QByteArray("I")
            << QByteArrayList{"POST /vpn-auth.php content-length=0005 a=b&c"} << QByteArray();
        QTest::newRow("two lengths in one line")
            << QByteArrayList{withLength(" 5, 5")} << QByteArray("R") << QByteArrayList{} << badLength;
        // The second header line is smuggled in through the value. Both copies stay in the header
        // list, and the body is read once.
        QTest::newRow("the same length twice")
            << QByteArrayList{withLength(" 5\r\nContent-Length: 5")} << QByteArray("I")
            << QByteArrayList{"POST /vpn-auth.php content-length=5 content-length=5 a=b&c"} << QByteArray();
        // The six-byte body would satisfy either length, so the refusal can only come from the
        // disagreement.
        QTest::newRow("two different lengths")
            << QByteArrayList{withLength(" 5\r\nContent-Length: 6", "a=b&cd")} << QByteArray("R")
            << QByteArrayList{} << badLength;
        // Twenty nines exceed what 64 bits can hold; this counts as malformed (400), not as too
        // large (413).
        QTest::newRow("length beyond 64 bits") << QByteArrayList{withLength(" 99999999999999999999")}
                                               << QByteArray("R") << QByteArrayList{} << badLength;
        // The body follows kMaxBody, but the lengths in the rows below are written out as 65536
        // and 65537: change them along with the constant.
        const QByteArray atCap(HttpRequestReader::kMaxBody, 'a');
        QTest::newRow("body at the cap")
            << QByteArrayList{withLength(" 65536", atCap)} << QByteArray("I")
            << QByteArrayList{"POST /vpn-auth.php content-length=65536 " + atCap} << QByteArray();
        // Refused from the head; the body that follows is read and dropped, unless it is far too long.
        QTest::newRow("length over the cap")
            << QByteArrayList{withLength(" 65537", "")} << QByteArray("R") << QByteArrayList{}
            << QByteArray("413 The request is too large. then drop 65537");
        QTest::newRow("length far over the cap")
            << QByteArrayList{withLength(" 1048577", "")} << QByteArray("R") << QByteArrayList{}
            << QByteArray("413 The request is too large.");

        const qsizetype cap = HttpRequestReader::kMaxHead;
        // The padding is the head's size less the 27 fixed bytes of headOfSize(), and the last
        // space is the one summary() puts before an empty body.
        const QByteArray pad = "GET / x-pad=" + QByteArray(cap - 27, 'p') + ' ';
        QTest::newRow("head at the cap")
            << QByteArrayList{headOfSize(cap)} << QByteArray("I") << QByteArrayList{pad} << QByteArray();
        QTest::newRow("head a byte over the cap")
            << QByteArrayList{headOfSize(cap + 1)} << QByteArray("R") << QByteArrayList{}
            << QByteArray("431 The request head is too large.");
        // Refused as soon as the cap is passed, not when the head ends.
        QTest::newRow("head over the cap, unfinished")
            << QByteArrayList{"GET / HTTP/1.1\r\nX-Pad: " + QByteArray(cap, 'p')} << QByteArray("R")
            << QByteArrayList{} << QByteArray("431 The request head is too large.");

        QTest::newRow("bare LF after the request line")
            << QByteArrayList{"GET / HTTP/1.1\nHost: vpn.test\r\n\r\n"} << QByteArray("R") << QByteArrayList{}
            << QByteArray("400 The request line is malformed.");
        QTest::newRow("bare LF after a header")
            << QByteArrayList{"GET / HTTP/1.1\r\nHost: vpn.test\n\r\n"} << QByteArray("R") << QByteArrayList{}
            << QByteArray("400 A header line is malformed.");
        // Refused at once rather than waiting for a CRLF CRLF that never comes.
        QTest::newRow("bare LF as the empty line")
            << QByteArrayList{"GET / HTTP/1.1\r\nHost: vpn.test\r\n\n"} << QByteArray("R") << QByteArrayList{}
            << QByteArray("400 A header line is malformed.");
        QTest::newRow("bare CR in a header")
            << QByteArrayList{"GET / HTTP/1.1\r\nHost: vpn\r.test\r\n\r\n"} << QByteArray("R")
            << QByteArrayList{} << QByteArray("400 A header line is malformed.");
        QTest::newRow("chunked body")
            << QByteArrayList{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na=b&c\r\n0\r\n\r\n"}
            << QByteArray("R") << QByteArrayList{} << QByteArray("501 Send the body with a Content-Length.");
        // The continuation line is refused, not joined to the value before it.
        QTest::newRow("obsolete line folding")
            << QByteArrayList{"GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n"} << QByteArray("R") << QByteArrayList{}
            << QByteArray("400 A header line is malformed.");
    }

    void framing() {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, states);
        QFETCH(QByteArrayList, requests);
        QFETCH(QByteArray, refusal);

        HttpRequestReader reader;
        QByteArray seen;
        QByteArrayList got;
        for (const QByteArray &piece : pieces) {
            // Each piece must be accepted whole, even one that ends in a refusal; this holds
            // because the loop below leaves no request waiting between pieces.
            QCOMPARE(reader.feed(piece), piece.size());
            // One piece may complete several requests, so take until nothing is left. The state is
            // noted only afterwards, since an untaken request holds back the bytes behind it.
            while (const std::optional<HttpRequestReader::Request> request = reader.take())
                got.append(summary(*request));
            seen += letter(reader.state());
        }
        QCOMPARE(seen, states);
        QCOMPARE(got, requests);
        QCOMPARE(refusalText(reader), refusal);

        if (!refusal.isEmpty()) {
            // For good: a good request after it is not read.
            reader.feed(kGet);
            QVERIFY(!reader.take());
            QCOMPARE(refusalText(reader), refusal);
        }
    }

    // A request not taken yet holds back what follows it: at most the backlog's worth is taken, and the
    // rest is left to the caller until the request is taken.
    void backlogIsCapped() {
        // Below the body cap, so each request is valid by itself. With its 54-byte head it makes
        // 60054 bytes, and the three together 180162.
        const QByteArray body(60000, 'b');
        const QByteArray one = withLength(" 60000", body);
        const QByteArray stream = one + one + one;

        HttpRequestReader reader;
        const qsizetype taken = reader.feed(stream);
        // The first request is complete and doesn't count towards the backlog; only what follows
        // it does.
        QCOMPARE(taken, one.size() + HttpRequestReader::kMaxBacklog);
        QCOMPARE(reader.held().backlog, HttpRequestReader::kMaxBacklog);
        QCOMPARE(reader.room(), qsizetype(0));
        // A return of 0 means that nothing was consumed, so the caller keeps these bytes and
        // offers the same slice again, as happens below after a take.
        QCOMPARE(reader.feed(stream.sliced(taken)), qsizetype(0));

        QCOMPARE(reader.take()->body, body);
        // The backlog is read: the second request is whole, and part of the third is waiting behind it.
        QVERIFY(reader.hasRequest());
        QCOMPARE(reader.state(), State::Head);
        // The second request is still held, so the whole third one, 60054 bytes, has to fit in the
        // backlog for this to be accepted in full.
        QCOMPARE(reader.feed(stream.sliced(taken)), stream.size() - taken);
        QCOMPARE(reader.take()->body, body);
        // Nothing is fed between these two takes: the first of them lets the reader go through the
        // backlog and complete the third request.
        QCOMPARE(reader.take()->body, body);
        QCOMPARE(reader.state(), State::Idle);
        QVERIFY(!reader.take());
    }
};

// Runs the tests with a QCoreApplication, without a GUI. The moc include below is needed because
// the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestHttpRequestReader)
#include "test_http_request_reader.moc"
