/*
 * Checks that parseTunnelConfig accepts the text the client composes and refuses departures from
 * it. clientText builds the good text, replaced changes one spot in it, and the rows of
 * refused_data pair a bad text with a fragment of the error it must produce. An accepted text
 * yields a config with its fields filled in; a refused one yields no config and an error. The rows
 * also fix which complaint comes first when a text is wrong in several ways, and the refusal test
 * makes sure that no message gives away key material.
 */
#include "TunnelConfigCheck.h"
#include "TunnelValues.h"

#include <QTest>

using namespace velmora::tunneld;
using velmora::shared::ipv4Text;

namespace {

// Keys are 44 characters of base64 for 32 bytes, the last character being padding.
const QString kPrivate = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kPublic = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
// Another private key, pasted where a key name belongs.
const QString kStrayKey = QStringLiteral("MZLmJcWwhnVOKGP0G8rB61trVXMkDJmwbpjXqc7U0Lc=");

// The text exactly as the client composes it: ten spaces before every line but the first, an empty
// line between the sections, a trailing line of ten spaces.
QString clientText(QString endpoint = QStringLiteral("198.51.100.7:443")) {
    const QString pad(10, u' ');
    return QStringLiteral("[Interface]\n") + pad + "PrivateKey = " + kPrivate + "\n" + pad +
           "Address = 10.7.0.2/32\n" + pad + "DNS = 10.0.0.1\n" + pad + "MTU = 1320\n\n" + pad + "[Peer]\n" +
           pad + "PublicKey = " + kPublic + "\n" + pad + "AllowedIPs = 0.0.0.0/0\n" + pad +
           "Endpoint = " + endpoint + "\n" + pad;
}

// Gives the client's text with one piece exchanged.
QString replaced(const QString &before, const QString &after) {
    QString text = clientText();
    // Catches a row whose search text no longer occurs in clientText and which would therefore
    // test the unchanged text.
    Q_ASSERT(text.contains(before));
    return text.replace(before, after);
}

// A 44-character text that decodes to `bytes` bytes.
QString keyOfLength(int bytes) {
    // 31 bytes encode to 44 characters ending in "==", and 33 bytes to 44 with no padding, so both
    // look as long as a real key and only the decoded size gives them away.
    return QString::fromLatin1(QByteArray(bytes, '\x5a').toBase64()).left(44);
}

} // namespace

class TestTunnelConfigCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clientTextIsRead() {
        const ConfigCheck check = parseTunnelConfig(clientText());
        // Leaves the test when there is no config, so the lines below never dereference an empty
        // one.
        QVERIFY2(check.config, qPrintable(check.error));
        QCOMPARE(check.config->privateKey, QByteArray::fromBase64(kPrivate.toLatin1()));
        QCOMPARE(check.config->peerPublicKey, QByteArray::fromBase64(kPublic.toLatin1()));
        QCOMPARE(ipv4Text(check.config->address), QStringLiteral("10.7.0.2"));
        QCOMPARE(ipv4Text(check.config->dns), QStringLiteral("10.0.0.1"));
        QCOMPARE(check.config->mtu, 1320);
        QCOMPARE(check.config->endpointHost, QStringLiteral("198.51.100.7"));
        QCOMPARE(check.config->endpointPort, quint16(443));
    }

    void accepted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::newRow("host name endpoint") << clientText("vpn-3.example.test:3075") << "vpn-3.example.test";
        // The lowest port allowed; port 0 is among the refusals.
        QTest::newRow("port 1") << clientText("198.51.100.7:1") << "198.51.100.7";
    }
    void accepted() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        const ConfigCheck check = parseTunnelConfig(text);
        QVERIFY2(check.config, qPrintable(check.error));
        QCOMPARE(check.config->endpointHost, host);
    }

    // The errors are fragments: with a line number where the place matters, otherwise just enough
    // words to tell which check refused the text.
    void refused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString pad(10, u' ');
        QTest::newRow("PostUp") << replaced("MTU = 1320\n", "MTU = 1320\n" + pad + "PostUp = touch /tmp/x\n")
                                << "line 6: unknown key";
        // The added line lacks the indentation too, yet the unknown key is what gets reported, not
        // the layout.
        QTest::newRow("line break smuggled into a value")
            << replaced("Endpoint = 198.51.100.7:443", "Endpoint = 198.51.100.7:443\nPreDown = sh")
            << "line 11: unknown key";
        // A carriage return does not start a new line here; it is refused as a control character.
        QTest::newRow("carriage return smuggled into a value")
            << replaced("MTU = 1320", "MTU = 1320\rSaveConfig = true") << "control";
        QTest::newRow("NUL") << replaced("DNS = 10.0.0.1", QStringLiteral("DNS = 10.0.0.1") + QChar(0))
                             << "control";
        QTest::newRow("tab") << replaced("MTU = 1320", "MTU =\t1320") << "control";
        QTest::newRow("non-ASCII") << replaced("Endpoint = 198.51.100.7",
                                               QStringLiteral("Endpoint = b\u00fccher.test"))
                                   << "non-ASCII";
        // Table takes the place of DNS, so the text also lacks a member. The unknown key is
        // reported first.
        QTest::newRow("Table in [Interface]")
            << replaced("DNS = 10.0.0.1", "Table = off") << "line 4: unknown key";
        QTest::newRow("ListenPort in [Peer]")
            << replaced("AllowedIPs = 0.0.0.0/0\n", "AllowedIPs = 0.0.0.0/0\n" + pad + "ListenPort = 5\n")
            << "line 10: unknown key";
        // MTU is a known key, so the complaint is about its section and not its name.
        QTest::newRow("interface key in [Peer]")
            << replaced("AllowedIPs = 0.0.0.0/0\n", "AllowedIPs = 0.0.0.0/0\n" + pad + "MTU = 1320\n")
            << "line 10: key not allowed in this section";
        // A key on a line of its own reads as a key name followed by "=" and no value.
        QTest::newRow("bare key in [Interface]")
            << replaced("MTU = 1320\n", "MTU = 1320\n" + pad + kStrayKey + "\n") << "line 6: unknown key";
        // The stray key ends in "=", so it parses as a name with an empty value. The name is
        // judged before the value, hence "unknown key" and not "key has no value".
        QTest::newRow("bare key in [Peer]")
            << replaced("[Peer]\n", "[Peer]\n" + kStrayKey + "\n") << "line 8: unknown key";
        QTest::newRow("key as a key name with a value")
            << replaced("MTU = 1320\n", "MTU = 1320\n" + pad + kStrayKey + " = 1\n") << "line 6: unknown key";
        // Here the missing section is reported ahead of the unknown name.
        QTest::newRow("bare key before any section")
            << kStrayKey + "\n" + clientText() << "line 1: key outside a section";
        QTest::newRow("second [Peer]")
            << clientText() + "\n[Peer]\nPublicKey = " + kPublic << "more than one [Peer] section";
        // Complete in itself: refused for being a second peer, not for lacking a member.
        QTest::newRow("complete second [Peer]")
            << clientText() + "\n" + pad + "[Peer]\n" + pad + "PublicKey = " + kPublic + "\n" + pad +
                   "AllowedIPs = 0.0.0.0/0\n" + pad + "Endpoint = 198.51.100.8:443\n" + pad
            << "more than one [Peer] section";
        QTest::newRow("second [Interface]") << clientText() + "\n[Interface]\n"
                                            << "more than one [Interface]";
        QTest::newRow("unknown section") << replaced("[Peer]", "[Peers]") << "unknown section";
        QTest::newRow("key before any section") << "MTU = 1320\n" + clientText() << "outside a section";
        // The values differ, but a repeated key is refused outright instead of the last one
        // winning.
        QTest::newRow("key given twice")
            << replaced("MTU = 1320\n", "MTU = 1320\nMTU = 1400\n") << "line 6: key given twice";
        QTest::newRow("line without =") << replaced("MTU = 1320", "MTU 1320") << "expected Key = Value";
        QTest::newRow("empty value") << replaced("DNS = 10.0.0.1", "DNS =") << "line 4: key has no value";
        // The indentation of the removed line stays behind and spoils the layout as well, but the
        // missing member is reported first.
        QTest::newRow("missing DNS") << replaced("DNS = 10.0.0.1\n", "") << "lacks DNS";
        // Keeps only what stands before "[Peer]", leaving a complete [Interface] section.
        QTest::newRow("missing [Peer]") << clientText().section("[Peer]", 0, 0) << "missing [Peer]";
        QTest::newRow("empty") << QString() << "missing [Interface]";
        // Swaps the fourth character for one outside the base64 alphabet and keeps the length at
        // 44. A lenient decoder would merely skip it.
        QTest::newRow("bad base64") << replaced(kPrivate, QString(kPrivate).replace(3, 1, u'!'))
                                    << "PrivateKey";
        QTest::newRow("31-byte key") << replaced(kPublic, keyOfLength(31)) << "PublicKey";
        QTest::newRow("33-byte key") << replaced(kPublic, keyOfLength(33)) << "PublicKey";
        // Same 32 bytes, but the last character carries bits that base64 decoding drops.
        QTest::newRow("non-canonical key")
            << replaced(kPrivate, QString(kPrivate).replace(42, 1, u'n')) << "PrivateKey";
        QTest::newRow("prefix /24") << replaced("10.7.0.2/32", "10.7.0.2/24") << "Address";
        QTest::newRow("no prefix") << replaced("10.7.0.2/32", "10.7.0.2") << "Address";
        QTest::newRow("IPv6 address") << replaced("10.7.0.2/32", "fd00::2/128") << "Address";
        QTest::newRow("octet over 255") << replaced("10.7.0.2/32", "10.7.0.256/32") << "Address";
        // Some address parsers read a leading zero as octal, so one text could mean different
        // addresses to different readers.
        QTest::newRow("leading zero") << replaced("10.7.0.2/32", "10.07.0.2/32") << "Address";
        QTest::newRow("two DNS servers") << replaced("DNS = 10.0.0.1", "DNS = 10.0.0.1,10.0.0.2") << "DNS";
        // A valid address, but not the one the client writes; a well-formed value is not enough.
        QTest::newRow("other DNS server") << replaced("DNS = 10.0.0.1", "DNS = 10.0.0.2") << "DNS";
        // Read as a floating-point number this would be 1300.
        QTest::newRow("MTU not a number") << replaced("MTU = 1320", "MTU = 13e2") << "MTU";
        QTest::newRow("MTU too small") << replaced("MTU = 1320", "MTU = 100") << "MTU";
        // A reasonable MTU that is refused all the same, because it is not the client's 1320.
        QTest::newRow("other MTU") << replaced("MTU = 1320", "MTU = 1280") << "MTU";
        QTest::newRow("MTU too large") << replaced("MTU = 1320", "MTU = 65535") << "MTU";
        QTest::newRow("AllowedIPs narrower") << replaced("0.0.0.0/0", "10.0.0.0/8") << "AllowedIPs";
        QTest::newRow("AllowedIPs with IPv6") << replaced("0.0.0.0/0", "0.0.0.0/0, ::/0") << "AllowedIPs";
        QTest::newRow("non-numeric port") << clientText("198.51.100.7:https") << "port";
        QTest::newRow("port 0") << clientText("198.51.100.7:0") << "port";
        // One above the largest 16-bit value; cut down to 16 bits it would become 0.
        QTest::newRow("port 65536") << clientText("198.51.100.7:65536") << "port";
        // Many number parsers accept a leading plus sign, so the port needs a check of its own
        // characters.
        QTest::newRow("signed port") << clientText("198.51.100.7:+443") << "port";
        QTest::newRow("no port") << clientText("198.51.100.7") << "host:port";
        QTest::newRow("IPv6 endpoint") << clientText("[2001:db8::1]:443") << "Endpoint host";
        // Not a valid IPv4 address, and it must not pass as a host name instead.
        QTest::newRow("broken IPv4 endpoint") << clientText("198.51.100.999:443") << "Endpoint host";
        QTest::newRow("host name with underscore") << clientText("vpn_1.example.test:443") << "Endpoint host";
        QTest::newRow("loopback endpoint") << clientText("127.0.0.1:443") << "Endpoint host";
        // The number would be 443, but only the plain spelling is accepted.
        QTest::newRow("port with leading zero") << clientText("198.51.100.7:0443") << "Endpoint port";
        QTest::newRow("loopback address") << replaced("10.7.0.2/32", "127.0.0.1/32") << "Address";
        // What reading by sections tolerates, but the client never writes.
        QString flush = clientText();
        // replace changes the local copy in place: first the ten-space indentation goes, then the
        // blanks around the equals signs. Keys and values stay valid, so only the layout is left
        // to object to.
        QTest::newRow("no indentation, no spaces around =")
            << flush.replace(QString(10, u' '), QString()).replace(" = ", "=") << "not laid out";
        // Both sections are complete and their values acceptable, which leaves the order and
        // missing indentation as the fault.
        QTest::newRow("sections swapped")
            << QStringLiteral(
                   "[Peer]\nPublicKey = %1\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.7:1\n"
                   "[Interface]\nPrivateKey = %2\nAddress = 10.7.0.2/32\nDNS = 10.0.0.1\nMTU = 1320")
                   .arg(kPublic, kPrivate)
            << "not laid out";
        QTest::newRow("blank line inside a section")
            << replaced("DNS = 10.0.0.1\n", "DNS = 10.0.0.1\n\n") << "not laid out";
        QTest::newRow("blank after a value") << replaced("MTU = 1320", "MTU = 1320 ") << "not laid out";
        QTest::newRow("two blanks before a value")
            << replaced("Address = 10.7.0.2", "Address =  10.7.0.2") << "not laid out";
        // Eleven characters are the ten trailing spaces and the line feed before them, so the text
        // ends right after the Endpoint value.
        QTest::newRow("without the last line") << clientText().chopped(11) << "not laid out";
        // Only blanks are added at the end, yet the length is reported rather than the layout.
        QTest::newRow("over-long text") << clientText() + QString(5000, u' ') << "too long";
    }
    void refused() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ConfigCheck check = parseTunnelConfig(text);
        QVERIFY(!check.config);
        // The loop below looks for pieces of 8 characters taken at offsets 0, 4 and so on up to
        // 36. Any run of 11 or more key characters contains at least one such piece whole, so a
        // partly quoted key is noticed too.
        QVERIFY2(check.error.contains(error), qPrintable(check.error));
        // The message goes to the caller and the log: it never repeats key material, wherever it stood.
        for (const QString &key : {kPrivate, kPublic, kStrayKey})
            for (qsizetype at = 0; at + 8 <= key.size(); at += 4)
                QVERIFY2(!check.error.contains(key.mid(at, 8)), qPrintable(check.error));
    }
};

// Parsing needs no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestTunnelConfigCheck)
#include "test_tunnel_config_check.moc"
