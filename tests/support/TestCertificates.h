#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace velmora::test {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
};

// Certificates made with the openssl CLI on first use, once per test process, in a temporary
// folder: a test CA, a server certificate for 127.0.0.1 / localhost signed by it, and a second
// server certificate signed by another CA that no test trusts. Aborts the test run when openssl
// is missing or fails, since no TLS test can say anything without them.
class TestCertificates {
public:
    static const TestCertificates &instance();

    QByteArray caPem;            // the CA tests trust (AppSettings::extraCaPem)
    TlsIdentity trustedServer;   // signed by caPem
    TlsIdentity untrustedServer; // signed by a CA nobody trusts
};

} // namespace velmora::test
