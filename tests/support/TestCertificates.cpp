/*
 * Drives the openssl command in a temporary folder to build two separate CAs and one server
 * certificate under each, then loads the results into memory. instance() calls make(), whose Maker
 * owns the folder and deletes it on return, so what callers need is read before that. A CA has to
 * exist before the server it signs, because makeServer() finds its certificate and key by file
 * prefix. A failed command or unreadable file ends the process through qFatal.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace velmora::test {

namespace {

// Our own openssl config so the result does not depend on the machine's openssl.cnf.
constexpr char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[v3_server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
)";

class Maker {
public:
    Maker() {
        m_openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (m_openssl.isEmpty())
            qFatal("TestCertificates: the openssl command is not installed");
        if (!m_dir.isValid())
            qFatal("TestCertificates: cannot create a temporary folder");
        // Closed, and so flushed, when the constructor ends, before run() first lets openssl read
        // it.
        QFile config(path("openssl.cnf"));
        if (!config.open(QIODevice::WriteOnly) || config.write(kConfig) < 0)
            qFatal("TestCertificates: cannot write the openssl config");
    }

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    void run(const QStringList &args) {
        QProcess p;
        // The bare file names in the arguments resolve here, in the folder path() points into.
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(m_openssl, args);
        // waitForFinished() is also false when openssl could not be started; the exit status tells
        // a crash from an ordinary non-zero exit.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qFatal("TestCertificates: openssl %s failed: %s", qPrintable(args.join(u' ')),
                   p.readAll().constData());
    }

    QByteArray read(const char *name) const {
        QFile f(path(name));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("TestCertificates: cannot read %s", name);
        return f.readAll();
    }

    void makeCa(const QString &prefix, const QString &commonName) {
        // -x509 makes the certificate self-signed, and -nodes leaves the key unencrypted, so
        // neither this call nor later signing asks for a passphrase.
        run({"req", "-x509", "-config", "openssl.cnf", "-extensions", "v3_ca", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", prefix + ".key", "-out", prefix + ".pem",
             "-days", "3650", "-subj", "/CN=" + commonName});
    }

    TlsIdentity makeServer(const QString &prefix, const QString &caPrefix, int serial) {
        run({"req", "-new", "-config", "openssl.cnf", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", prefix + ".key", "-out", prefix + ".csr",
             "-subj", "/CN=127.0.0.1"});
        // The request carries no extensions, so the v3_server ones, with the names clients check,
        // are added here at signing.
        run({"x509", "-req", "-in", prefix + ".csr", "-CA", caPrefix + ".pem", "-CAkey", caPrefix + ".key",
             "-set_serial", QString::number(serial), "-days", "825", "-extfile", "openssl.cnf", "-extensions",
             "v3_server", "-out", prefix + ".pem"});
        TlsIdentity id;
        const QList<QSslCertificate> certs =
            QSslCertificate::fromData(read(qPrintable(prefix + ".pem")), QSsl::Pem);
        // fromData() gives an empty list for data it cannot parse.
        if (certs.size() != 1)
            qFatal("TestCertificates: cannot load %s.pem", qPrintable(prefix));
        id.certificate = certs.first();
        id.privateKey = QSslKey(read(qPrintable(prefix + ".key")), QSsl::Ec, QSsl::Pem);
        if (id.privateKey.isNull())
            qFatal("TestCertificates: cannot load %s.key", qPrintable(prefix));
        return id;
    }

private:
    QString m_openssl;
    QTemporaryDir m_dir;
};

TestCertificates make() {
    Maker maker;
    TestCertificates certs;
    maker.makeCa(QStringLiteral("ca"), QStringLiteral("Velmora Test CA"));
    maker.makeCa(QStringLiteral("other-ca"), QStringLiteral("Untrusted Test CA"));
    certs.caPem = maker.read("ca.pem");
    certs.trustedServer = maker.makeServer(QStringLiteral("server"), QStringLiteral("ca"), 1);
    certs.untrustedServer = maker.makeServer(QStringLiteral("other-server"), QStringLiteral("other-ca"), 2);
    return certs;
}

} // namespace

const TestCertificates &TestCertificates::instance() {
    // A function-local static is built once, even when threads race to the first call.
    static const TestCertificates certs = make();
    return certs;
}

} // namespace velmora::test
