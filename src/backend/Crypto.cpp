/*
 * Wraps libsodium for password hashes, key pairs and random tokens, and uses Qt's SHA-256 for
 * token digests. The functions keep no state of their own, so callers hold every result.
 */
#include "Crypto.h"

#include <QCryptographicHash>

#include <sodium.h>

namespace velmora::backend {

bool initCrypto() {
    // sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, so a
    // repeated call still counts as success.
    return sodium_init() >= 0;
}

PasswordHashing PasswordHashing::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashing PasswordHashing::fastest() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::optional<QString> PasswordHashing::hash(const QString &password) const {
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str_alg(out, utf8.constData(), size_t(utf8.size()), opsLimit, memLimit,
                                         crypto_pwhash_ALG_ARGON2ID13);
    // Wiped before rc is looked at, so the failure path clears the copy too. A plain memset could
    // be optimised away here.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        return std::nullopt;
    return QString::fromLatin1(out);
}

// Needs no limits from the caller, since libsodium reads them and the salt out of the stored
// string.
bool PasswordHashing::verify(const QString &hash, const QString &password) {
    const QByteArray stored = hash.toLatin1();
    QByteArray utf8 = password.toUtf8();
    const bool ok = crypto_pwhash_str_verify(stored.constData(), utf8.constData(), size_t(utf8.size())) == 0;
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return ok;
}

std::optional<WireGuardKeyPair> generateKeyPair() {
    unsigned char secret[crypto_scalarmult_SCALARBYTES];
    unsigned char pub[crypto_scalarmult_BYTES];
    randombytes_buf(secret, sizeof secret);
    // Clamping: the low three bits go, making the scalar a multiple of 8; then bit 255 is cleared
    // and bit 254 set.
    secret[0] &= 248;
    secret[31] &= 127;
    secret[31] |= 64;
    if (crypto_scalarmult_base(pub, secret) != 0) {
        sodium_memzero(secret, sizeof secret);
        return std::nullopt;
    }
    WireGuardKeyPair pair;
    // fromRawData() only points at the stack array, so the wipe must come after this encoding.
    pair.privateKey = QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(secret), sizeof secret).toBase64());
    pair.publicKey = QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(pub), sizeof pub).toBase64());
    sodium_memzero(secret, sizeof secret);
    return pair;
}

QString randomToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

} // namespace velmora::backend

namespace velmora::backend {

QString tokenDigest(const QString &token) {
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace velmora::backend
