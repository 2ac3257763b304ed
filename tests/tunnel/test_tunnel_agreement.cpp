// The client's value check and the service's configuration check must agree: whatever the client lets
// through the service runs, and whatever the client refuses the service refuses too. Otherwise a bad
// backend value turns into a refused start and a retry loop instead of the client's own failure.
#include "TunnelConfigCheck.h"
#include "tunnel/TunnelConfig.h"

#include <QStringList>
#include <QTest>

using namespace velmora;

namespace {

// Base64 packs 3 bytes into 4 characters, so 32 bytes become 10 full groups and a last group of 2
// bytes with one "=": 44 characters. The refused key rows below each break one part of that form.
const QString kPrivateKey = QStringLiteral("AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="); // bytes 0..31
const QString kServerKey = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=");  // bytes 32..63
const QString kAddress = QStringLiteral("10.7.0.2");
const QString kHost = QStringLiteral("185.2.30.4");
const QString kPort = QStringLiteral("443");

QString dottedQuad(quint32 a) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff);
}

} // namespace

// Data-driven: each row holds five values and one verdict. The values go to the client's check
// directly and to the service's parser as composed text, and both must reach that same verdict.
class TestTunnelAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row changes one value of an otherwise good set.
    void clientAndServiceAgree_data() {
        // Rows stream their values in this column order. The first five are all QString, so a swap
        // would compile and only show up as wrong verdicts.
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("serverKey");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");

        auto row = [](const char *name, const QString &privateKey, const QString &address,
                      const QString &serverKey, const QString &host, const QString &port, bool accepted) {
            QTest::newRow(name) << privateKey << address << serverKey << host << port << accepted;
        };
        // These helpers vary one value and keep the others good, so a refusal can only come from
        // the value named. The verdict defaults to refused; a row that should pass has to say
        // true.
        auto privateKey = [&](const char *name, const QString &value, bool accepted = false) {
            row(name, value, kAddress, kServerKey, kHost, kPort, accepted);
        };
        auto serverKey = [&](const char *name, const QString &value, bool accepted = false) {
            row(name, kPrivateKey, kAddress, value, kHost, kPort, accepted);
        };
        auto address = [&](const char *name, const QString &value, bool accepted = false) {
            row(name, kPrivateKey, value, kServerKey, kHost, kPort, accepted);
        };
        auto host = [&](const char *name, const QString &value, bool accepted = false) {
            row(name, kPrivateKey, kAddress, kServerKey, value, kPort, accepted);
        };
        auto port = [&](const char *name, const QString &value, bool accepted = false) {
            row(name, kPrivateKey, kAddress, kServerKey, kHost, value, accepted);
        };
        // 63 characters is the longest label DNS allows.
        const QString label63(63, u'a');

        row("good", kPrivateKey, kAddress, kServerKey, kHost, kPort, true);

        privateKey("key using + and /", QStringLiteral("+//7//v/+//7//v/+//7//v/+//7//v/+//7//v/+/8="), true);
        // Only the "=" is gone, so a lenient decoder would still yield the same 32 bytes. The
        // text's length has to be checked too.
        privateKey("43 characters", kPrivateKey.chopped(1));
        privateKey("45 characters", kPrivateKey + u'A');
        // This and the next row are also 44 characters long, with "==" or no padding at the end.
        // Text length alone can't refuse them; the decoded size must be 32.
        privateKey("base64 of 31 bytes", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="));
        privateKey("base64 of 33 bytes", QStringLiteral("AANCHuHRBdwMWTyNGV5FImUXTkXKLWTRILvdCajaDi0y"));
        privateKey("URL alphabet", QStringLiteral("-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8="));
        // The last group carries 2 bytes in 18 bits, leaving 2 spare. "Hh8=" has them as 00,
        // "Hh9=" as 01, and both decode to 0x1e 0x1f. Refusing the second keeps one spelling per
        // key.
        privateKey("trailing bits set", QStringLiteral("AAPIHaMVRlaXKEnGOF6BSpCCZqRGOIPZGBceBvtlCe3="));
        // The blank replaces a "D", so the length stays 44. QByteArray::fromBase64 skips such
        // characters by default, which makes this a test of strict decoding.
        privateKey("blank inside", QStringLiteral("AAECAwQFBgcICQoLDA0O xAREhMUFRYXGBkaGxwdHh8="));
        privateKey("line break inside", QStringLiteral("AAXWRyWRQkpRAAjGAT6P\noMJGiVLYOXRRRuoTnomQu0="));
        // A regular expression ending in "$" also matches before a final line feed, so a pattern
        // check needs a stricter end anchor to pass this row.
        privateKey("key followed by a line break", kPrivateKey + u'\n');
        privateKey("key followed by a blank", kPrivateKey + u' ');
        privateKey("key followed by a carriage return", kPrivateKey + u'\r');
        privateKey("empty private key", QString());
        serverKey("server key followed by a line break", kServerKey + u'\n');
        serverKey("server key of 43 characters", kServerKey.chopped(1));
        // Copied as it is into the text, this value would end the PublicKey line and add a line of
        // its own.
        serverKey("server key smuggling a line", kServerKey + QStringLiteral("\nPostUp = touch /tmp/x"));

        address("address 1.0.0.1", QStringLiteral("1.0.0.1"), true);
        address("address 223.255.255.254", QStringLiteral("223.255.255.254"), true);
        address("loopback address", QStringLiteral("127.0.0.1"));
        address("unspecified address", QStringLiteral("0.0.0.0"));
        address("address in 0/8", QStringLiteral("0.255.0.255"));
        address("multicast address", QStringLiteral("224.0.0.1"));
        address("broadcast address", QStringLiteral("255.255.255.255"));
        address("address with leading zero", QStringLiteral("10.07.0.2"));
        address("address 256", QStringLiteral("10.7.0.256"));
        // The composer appends "/32" itself, so the value must be a bare address.
        address("address with prefix", QStringLiteral("10.7.0.2/24"));
        address("address after a blank", QStringLiteral(" 10.7.0.2"));
        address("address before a blank", QStringLiteral("10.7.0.2 "));
        address("address with line break", QStringLiteral("10.7.0.2\n"));
        address("address with tab", QStringLiteral("10.7.0.2\t"));
        address("host name as address", QStringLiteral("vpn.example.com"));
        address("empty address", QString());

        host("host name", QStringLiteral("de-1.vpn.example.com"), true);
        host("single label", QStringLiteral("gateway"), true);
        host("label of 63", label63 + QStringLiteral(".com"), true);
        // Four labels of 63 and three dots make 255 characters; chopping 2 leaves 253, the longest
        // name accepted. The 254 row chops 1, and its labels are still within 63, so only the
        // total length can refuse it.
        host("253 characters", QStringList(4, label63).join(u'.').chopped(2), true);
        host("loopback endpoint", QStringLiteral("127.0.0.1"));
        host("unspecified endpoint", QStringLiteral("0.0.0.0"));
        host("multicast endpoint", QStringLiteral("224.0.0.1"));
        host("endpoint with leading zero", QStringLiteral("185.02.30.4"));
        host("endpoint 256", QStringLiteral("185.2.30.256"));
        host("numeric last label", QStringLiteral("vpn.123"));
        host("hexadecimal address", QStringLiteral("0x7f000001"));
        host("label of 64", label63 + QStringLiteral("a.com"));
        host("254 characters", QStringList(4, label63).join(u'.').chopped(1));
        host("label starting with -", QStringLiteral("-vpn.example.com"));
        host("label ending with -", QStringLiteral("vpn-.example.com"));
        host("empty label", QStringLiteral("vpn..example.com"));
        host("trailing dot", QStringLiteral("vpn.example.com."));
        host("underscore", QStringLiteral("vpn_1.example.com"));
        host("non-ASCII letter", QStringLiteral("b\u00fccher.example"));
        host("host with port", QStringLiteral("185.2.30.4:443"));
        host("host with blank", QStringLiteral("vpn example.com"));
        host("host before a blank", QStringLiteral("vpn.example.com "));
        // DEL (0x7f) lies above the printable ASCII range, so a check for codes below 0x20 alone
        // would miss it.
        host("host with DEL", QStringLiteral("vpn.example.com\x7f"));
        host("host smuggling a line", QStringLiteral("185.2.30.4\nPostUp = true"));
        host("empty host", QString());

        port("port 1", QStringLiteral("1"), true);
        port("port 3075", QStringLiteral("3075"), true);
        port("port 65535", QStringLiteral("65535"), true);
        port("port 0", QStringLiteral("0"));
        // Cut to 16 bits this would become 0. The next row has five digits like 65535, so counting
        // digits is not enough either.
        port("port 65536", QStringLiteral("65536"));
        port("port 99999", QStringLiteral("99999"));
        port("port with leading zero", QStringLiteral("0443"));
        port("port with sign", QStringLiteral("+443"));
        port("port in exponent form", QStringLiteral("1e3"));
        port("port after a blank", QStringLiteral(" 443"));
        port("port before a blank", QStringLiteral("443 "));
        port("port followed by a line break", QStringLiteral("443\n"));
        port("port smuggling a line", QStringLiteral("443\n[Peer]"));
        port("empty port", QString());
    }

    void clientAndServiceAgree() {
        QFETCH(QString, privateKey);
        QFETCH(QString, address);
        QFETCH(QString, serverKey);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, accepted);

        const TunnelEndpoint server{serverKey, host};
        // An empty reason means accepted.
        const QString reason = checkTunnelConfigValues(privateKey, address, server, port);
        // Composed even when the client has refused the values, so the service's verdict doesn't
        // lean on the client's.
        const tunneld::ConfigCheck check =
            tunneld::parseTunnelConfig(composeTunnelConfig(privateKey, address, server, port));

        // Each side is compared with the expected verdict, not with the other, so both being wrong
        // in the same way fails too.
        QVERIFY2(reason.isEmpty() == accepted, qPrintable(QStringLiteral("client: ") + reason));
        QVERIFY2(check.config.has_value() == accepted, qPrintable(QStringLiteral("service: ") + check.error));
        // The first 16 characters encode the key's first 12 bytes; looking for them also catches a
        // reason that quotes just part of the key. The return matters as well: check.config is
        // empty here and must not be dereferenced.
        if (!accepted) {
            // Both reasons reach logs; neither may carry the private key.
            QVERIFY(!reason.contains(kPrivateKey.left(16)));
            QVERIFY(!check.error.contains(kPrivateKey.left(16)));
            return;
        }
        // What the service will apply is what the client meant.
        QCOMPARE(check.config->privateKey, QByteArray::fromBase64(privateKey.toLatin1()));
        QCOMPARE(dottedQuad(check.config->address), address);
        QCOMPARE(check.config->peerPublicKey, QByteArray::fromBase64(serverKey.toLatin1()));
        QCOMPARE(check.config->endpointHost, host);
        QCOMPARE(QString::number(check.config->endpointPort), port);
        // DNS and MTU are no inputs of composeTunnelConfig: it writes them itself, so they are the
        // same for every accepted row.
        QCOMPARE(dottedQuad(check.config->dns), QStringLiteral("10.0.0.1"));
        QCOMPARE(check.config->mtu, 1320);
    }
};

QTEST_GUILESS_MAIN(TestTunnelAgreement)
#include "test_tunnel_agreement.moc"
