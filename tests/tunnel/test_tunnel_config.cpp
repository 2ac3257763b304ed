// The configuration text, byte for byte (what each value may be is the agreement table's concern).
#include "tunnel/TunnelConfig.h"

#include <QTest>

using namespace velmora;

namespace {
const QString kPrivateKey = QStringLiteral("AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="); // bytes 0..31
const QString kServerKey = QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=");  // bytes 32..63
const QString kAddress = QStringLiteral("10.7.0.2");
const QString kHost = QStringLiteral("185.2.30.4");
} // namespace

// Compares against a literal instead of parsing the text, so a change in blanks, line order or
// fixed values fails here even if a parser would read it the same.
class TestTunnelConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composesTheExactText() {
        // The braces build the endpoint in the order server key, host. Both are strings, so
        // swapping them would still compile.
        const QString text =
            composeTunnelConfig(kPrivateKey, kAddress, {kServerKey, kHost}, QStringLiteral("3075"));
        const QString expected =
            QStringLiteral("[Interface]\n"
                           "          PrivateKey = AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n"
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
};

QTEST_GUILESS_MAIN(TestTunnelConfig)
#include "test_tunnel_config.moc"
