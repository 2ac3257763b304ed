// The client and the backend side by side, in one process: the form each client request puts on
// the wire, read back by the backend's own form reader, and the website pages the client links to,
// asked of the backend. Awkward values on purpose: the two sides encode and decode independently.
#include "AccountStore.h"
#include "BackendService.h"
#include "Crypto.h"
#include "FakeHttpsServer.h"
#include "Outbox.h"
#include "PasswordWorker.h"
#include "PeerRegistrar.h"
#include "utils/BackendProtocol.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <QCoroTask>

#include <functional>

using namespace velmora;
using namespace velmora::test;
namespace field = velmora::protocol::field;

namespace {

// Reports success without doing anything and leaves the error string unwritten. It is here because
// BackendService is constructed with a registrar.
class NoRegistrar final : public backend::PeerRegistrar {
public:
    bool addPeer(const QString &, const QString &, QString *) override { return true; }
    bool removePeer(const QString &, QString *) override { return true; }
};

using Fields = QHash<QString, QString>;

// One client request, sent with `email`, `password` and `key` as its values, and the fields the
// backend must read from it.
struct FormRequest {
    const char *name;
    // One signature for calls whose tasks have different result types. Each entry takes all three
    // values and ignores those its request does not carry.
    std::function<QCoro::Task<>(Backend &, QString email, QString password, QString key)> send;
    std::function<Fields(const QString &email, const QString &password, const QString &key)> expected;
};

// Drops the result so that every request fits FormRequest::send. The task is taken by value to
// live in this coroutine's frame until it ends; a reference would dangle once the caller's
// temporary was gone.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

const QString kVersion = QString::fromLatin1(kAppVersion);

// Each row must put exactly one request on the wire, since the test compares the number of
// requests with the number of rows.
const FormRequest kRequests[] = {
    {"sign-in", [](Backend &b, QString e, QString p, QString) { return discard(b.signIn(e, p)); },
     [](const QString &e, const QString &p, const QString &) {
         return Fields{{field::kEmail, e}, {field::kPassword, p}};
     }},
    {"registration",
     [](Backend &b, QString e, QString p, QString) { return discard(b.registerAccount(e, p)); },
     [](const QString &e, const QString &p, const QString &) {
         // The address travels under kCreate here, not kEmail. All the forms go to the same path,
         // so the field names are what sets them apart.
         return Fields{{field::kCreate, e}, {field::kPassword, p}};
     }},
    {"account check", [](Backend &b, QString e, QString p, QString) { return discard(b.checkAccount(e, p)); },
     [](const QString &e, const QString &p, const QString &) {
         // The version is not among the values passed in; the client adds it by itself.
         return Fields{{field::kEmail, e}, {field::kPassword, p}, {field::kVersion, kVersion}};
     }},
    {"key registration",
     [](Backend &b, QString e, QString p, QString k) { return discard(b.registerKey(e, p, k)); },
     [](const QString &e, const QString &p, const QString &k) {
         return Fields{{field::kEmail, e}, {field::kPassword, p}, {field::kPublicKey, k}};
     }},
    {"password reset", [](Backend &b, QString e, QString, QString) { return discard(b.resetPassword(e)); },
     [](const QString &e, const QString &, const QString &) {
         // The whole set of fields is compared, so a password or key sent along by mistake would
         // fail this row.
         return Fields{{field::kReset, e}};
     }},
};

// Sorted "name=value" lines, so a failure shows which field differs.
QStringList lines(const Fields &fields) {
    QStringList out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        out.append(it.key() + u'=' + it.value());
    // QHash iterates in no fixed order, so equal sets could otherwise give different lists.
    out.sort();
    return out;
}

QString printableAscii() {
    QString all;
    // Runs from the space to "~", 95 characters; 0x7f is a control character and is left out.
    for (char16_t c = 0x20; c < 0x7f; ++c)
        all.append(QChar(c));
    return all;
}

} // namespace

class TestProtocolAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formsReadBackByTheBackend_data();
    void formsReadBackByTheBackend();
    void clientVersionIsOneTheBackendCompares();
    void websitePagesAreServed_data();
    void websitePagesAreServed();
};

void TestProtocolAgreement::formsReadBackByTheBackend_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");

    QTest::newRow("plain") << QStringLiteral("ann@example.test") << QStringLiteral("secret")
                           << QStringLiteral("YjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjJiMmIyYjI=");
    // Every printable ASCII character: the form's own separators and escapes among them.
    QTest::newRow("printable ascii") << printableAscii() << printableAscii() << printableAscii();
    QTest::newRow("looks encoded already")
        << QStringLiteral("a%40b.test") << QStringLiteral("%2B+%%0") << QStringLiteral("a+b/c==");
    // Nothing may be trimmed, and the lone line feed and carriage return must not be turned into a
    // CR LF pair.
    QTest::newRow("blanks and controls") << QStringLiteral(" ann@example.test ")
                                         << QStringLiteral("\t p\nw\r\x01\x1f\x7f ") << QStringLiteral("  ");
    // The emoji is a surrogate pair in a QString and four bytes in UTF-8. The key crosses the end
    // of Latin-1 and ends with a noncharacter.
    QTest::newRow("beyond ascii") << QStringLiteral("jürgen@bücher.test") << QStringLiteral("ß€日本😀\u00a0")
                                  << QStringLiteral("\u00ff\u0100\uffff");
    // Empty fields must still be sent: lines() shows them as "name=", so a dropped one is noticed.
    QTest::newRow("empty") << QString() << QString() << QString();
    // 250, 1000 and 400 characters, before escaping makes them longer.
    QTest::newRow("long") << QStringLiteral("a+&=ü").repeated(50) << QStringLiteral("p ü%").repeated(250)
                          << QStringLiteral("k/+=").repeated(100);
}

void TestProtocolAgreement::formsReadBackByTheBackend() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, key);

    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    // An empty object will do, because only what was sent is examined. It also keeps the client
    // from moving on to the direct host.
    cdn.setDefaultResponse(FakeResponse::json("{}"));
    ApiClient api(settingsFor(cdn, direct));
    Backend backend(api);
    for (const FormRequest &request : kRequests) {
        QCoro::waitFor(request.send(backend, email, password, key));

        QVERIFY2(!cdn.requests().isEmpty(), request.name);
        const RecordedRequest &sent = cdn.requests().last();
        QCOMPARE(QUrl(QString::fromLatin1(sent.target)).path(), u'/' + protocol::kAuthPath);
        const std::optional<Fields> read = backend::parseForm(sent.body);
        QVERIFY2(read, request.name);
        QCOMPARE(lines(*read), lines(request.expected(email, password, key)));
    }
    // Looking only at the last request in the loop would miss an extra one sent before it; this
    // count would not.
    QCOMPARE(cdn.requests().size(), qsizetype(std::size(kRequests)));
}

// The backend refuses an account check whose version it cannot compare.
void TestProtocolAgreement::clientVersionIsOneTheBackendCompares() {
    QVERIFY2(backend::parseVersion(kVersion), kAppVersion);
}

void TestProtocolAgreement::websitePagesAreServed_data() {
    QTest::addColumn<QString>("url");
    AppSettings settings;
    settings.websiteUrl = QStringLiteral("https://www.velmora.test");
    // A URL with nothing after the host has an empty path in QUrl, whereas a browser asks for "/",
    // so the slash is added here.
    QTest::newRow("home") << websiteHome(settings) + u'/';
    QTest::newRow("help") << websiteHelp(settings);
    QTest::newRow("terms") << websiteTerms(settings);
    QTest::newRow("privacy") << websitePrivacy(settings);
}

void TestProtocolAgreement::websitePagesAreServed() {
    QFETCH(QString, url);
    QVERIFY(backend::initCrypto());
    // Declared before the store and the outbox so that it is removed after they are destroyed.
    QTemporaryDir dir;
    backend::AccountStore store;
    QVERIFY(store.open(dir.filePath(QStringLiteral("backend.db"))));
    backend::Outbox outbox(dir.filePath(QStringLiteral("outbox")));
    NoRegistrar registrar;
    backend::PasswordWorker passwords(backend::PasswordHashing::fastest(), 1);
    backend::BackendConfig config;
    config.websiteUrl = QStringLiteral("https://www.velmora.test");
    // Declared last, so it is destroyed before the parts it was built from.
    backend::BackendService service(config, store, outbox, registrar, passwords);

    // Calls the service directly, with no server or socket. Only the path of the client's URL is
    // passed on; the host plays no part.
    const backend::HttpReply reply =
        QCoro::waitFor(service.handle({"GET", QUrl(url).path(), {}, {}, {}, QStringLiteral("127.0.0.1")}));
    QCOMPARE(reply.status, 200);
    // A prefix check, so a charset after the type is accepted.
    QVERIFY(reply.contentType.startsWith("text/html"));
}

QTEST_MAIN(TestProtocolAgreement)
#include "test_protocol_agreement.moc"
