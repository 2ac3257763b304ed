#include "tunnel/TunnelConfig.h"

#include <QTest>

using namespace velmora;

namespace {
const QString kPrivateKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="); // bytes 0..31
const QString kServerKey = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=");  // bytes 32..63
const QString kAddress = QStringLiteral("10.7.0.2");
const QString kHost = QStringLiteral("185.2.30.4");
const QString kPort = QStringLiteral("443");
} // namespace

class TestTunnelConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composesTheExactText() {
        const QString text =
            composeTunnelConfig(kPrivateKey, kAddress, {kServerKey, kHost}, QStringLiteral("3075"));
        const QString expected =
            QStringLiteral("[Interface]\n"
                           "          PrivateKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
                           "          Address = 10.7.0.2/32\n"
                           "          DNS = 10.0.0.1\n"
                           "          MTU = 1320\n"
                           "\n"
                           "          [Peer]\n"
                           "          PublicKey = ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
                           "          AllowedIPs = 0.0.0.0/0\n"
                           "          Endpoint = 185.2.30.4:3075\n"
                           "          ");
        QCOMPARE(text.toUtf8(), expected.toUtf8()); // bytes, so a difference shows as such
    }

    // Each row changes one value of an otherwise good set.
    void checksValues_data() {
        QTest::addColumn<QString>("privateKey");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("serverKey");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");

        auto row = [](const char *name, QString privateKey, QString address, QString serverKey, QString host,
                      QString port, bool accepted) {
            QTest::newRow(name) << privateKey << address << serverKey << host << port << accepted;
        };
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
        const QString label63(63, u'a');

        row("good", kPrivateKey, kAddress, kServerKey, kHost, kPort, true);
        privateKey("key using + and /", QStringLiteral("+//7//v/+//7//v/+//7//v/+//7//v/+//7//v/+/8="), true);
        privateKey("key with a line break inside",
                   QStringLiteral("AAECAwQFBgcICQoLDA0O\nxAREhMUFRYXGBkaGxwdHh8="));
        privateKey("key followed by a line break", kPrivateKey + u'\n');
        privateKey("43 characters", kPrivateKey.chopped(1));
        privateKey("45 characters", kPrivateKey + u'A');
        privateKey("base64 of 31 bytes", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="));
        privateKey("base64 of 33 bytes", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"));
        privateKey("URL alphabet", QStringLiteral("-__7__v_-__7__v_-__7__v_-__7__v_-__7__v_-_8="));
        privateKey("trailing bits set", QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="));
        privateKey("blank inside", QStringLiteral("AAECAwQFBgcICQoLDA0O xAREhMUFRYXGBkaGxwdHh8="));
        privateKey("empty", QString());
        serverKey("server key with a line break",
                  QStringLiteral("ICEiIyQlJicoKSorLC0uLzAx\njM0NTY3ODk6Ozw9Pj8="));
        serverKey("server key of 43 characters", kServerKey.chopped(1));

        address("address with /24", QStringLiteral("10.7.0.2/24"));
        address("address 256", QStringLiteral("10.7.0.256"));
        address("address with leading zero", QStringLiteral("10.07.0.2"));
        address("address with + sign", QStringLiteral("+10.7.0.2"));
        address("address with blank", QStringLiteral(" 10.7.0.2"));
        address("address with line break", QStringLiteral("10.7.0.2\n"));
        address("three parts", QStringLiteral("10.7.2"));
        address("empty part", QStringLiteral("10..7.2"));
        address("non-ASCII digit", QStringLiteral("10.7.0.\u0662"));
        address("host name as address", QStringLiteral("vpn.example.com"));
        address("address in 0/8", QStringLiteral("0.255.0.255"));
        address("loopback address", QStringLiteral("127.0.0.1"));
        address("unspecified address", QStringLiteral("0.0.0.0"));
        address("multicast address", QStringLiteral("224.0.0.1"));
        address("highest usable address", QStringLiteral("223.255.255.255"), true);

        host("host name", QStringLiteral("de-1.vpn.example.com"), true);
        host("single label", QStringLiteral("gateway"), true);
        host("label of 63", label63 + QStringLiteral(".com"), true);
        host("label of 64", label63 + QStringLiteral("a.com"));
        host("253 characters", QStringList(4, label63).join(u'.').chopped(2), true);
        host("254 characters", QStringList(4, label63).join(u'.').chopped(1));
        host("host with port", QStringLiteral("185.2.30.4:443"));
        host("host with line break", QStringLiteral("185.2.30.4\nPostUp = true"));
        host("host with blank", QStringLiteral("vpn example.com"));
        host("label starting with -", QStringLiteral("-vpn.example.com"));
        host("label ending with -", QStringLiteral("vpn-.example.com"));
        host("trailing dot", QStringLiteral("vpn.example.com."));
        host("underscore", QStringLiteral("vpn_1.example.com"));
        host("address out of range", QStringLiteral("185.2.30.400"));
        host("loopback endpoint", QStringLiteral("127.0.0.1"));
        host("numeric last label", QStringLiteral("vpn.123"));
        host("empty host", QString());

        port("port 3075", QStringLiteral("3075"), true);
        port("port 1", QStringLiteral("1"), true);
        port("port 65535", QStringLiteral("65535"), true);
        port("port 0", QStringLiteral("0"));
        port("port 65536", QStringLiteral("65536"));
        port("port with leading zero", QStringLiteral("0443"));
        port("port with sign", QStringLiteral("+443"));
        port("port with blank", QStringLiteral("443 "));
        port("port with line break", QStringLiteral("443\n"));
        port("empty port", QString());
    }

    void checksValues() {
        QFETCH(QString, privateKey);
        QFETCH(QString, address);
        QFETCH(QString, serverKey);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, accepted);

        const QString reason = checkTunnelConfigValues(privateKey, address, {serverKey, host}, port);
        if (accepted) {
            QCOMPARE(reason, QString());
            return;
        }
        QVERIFY(!reason.isEmpty());
        // A reason may end up in the log: it must not carry the private key.
        if (privateKey.size() >= 20)
            QVERIFY(!reason.contains(privateKey.left(20)));
    }
};

QTEST_GUILESS_MAIN(TestTunnelConfig)
#include "test_tunnel_config.moc"
