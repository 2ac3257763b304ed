#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora::backend {

// libsodium must be initialised once per process before anything here runs.
bool initCrypto();

// argon2id in libsodium's self-describing string form. The limits go into the string, so a hash
// made with other limits still verifies.
struct PasswordHashing {
    unsigned long long opsLimit;
    size_t memLimit;

    static PasswordHashing interactive(); // production
    static PasswordHashing fastest();     // tests only

    std::optional<QString> hash(const QString &password) const;
    static bool verify(const QString &hash, const QString &password);
};

// A fresh X25519 key pair in WireGuard's text form (Base64 of 32 bytes; the private key clamped as
// WireGuard does). The private key must go to the caller and nowhere else.
struct WireGuardKeyPair {
    QString privateKey;
    QString publicKey;
};
std::optional<WireGuardKeyPair> generateKeyPair();

// 32 random bytes as 64 lowercase hex digits: activation and reset tokens, mail file names.
QString randomToken();
// What the store keeps of a token: SHA-256, as 64 lowercase hex digits. A token has 256 random bits,
// so a fast digest is enough; a copy of the database opens no link.
QString tokenDigest(const QString &token);

} // namespace velmora::backend
