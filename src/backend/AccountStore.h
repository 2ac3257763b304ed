#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace velmora::backend {

// The accounts, their peers' tunnel addresses and the pending activations and password resets.
// Two engines behind this one class, with the same schema and migrations: SQLite (a file; the
// default and what the lab uses) and PostgreSQL (QPSQL; several backend instances share one
// database). Every statement is prepared with bound values. What must hold across instances (one
// account per address, one peer per address) is decided by the database: UNIQUE constraints and
// transactions that lock the peers table, never by a lock inside one process.
// Tokens are kept only as their SHA-256 digests: a copy of the database opens no account.
// One instance per thread (each owns its own connection).
class AccountStore {
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    enum class Engine { SQLite, PostgreSQL };

    // `location`: a SQLite file path, or postgresql://[user[:password]@][host][:port]/database
    // (`host=/socket/folder` and `port=N` in the query name a Unix socket). Opens the database and brings its
    // schema to the current version. False on any failure; the reason goes to the log.
    bool open(const QString &location);
    Engine engine() const { return m_engine; }
    static bool isPostgresUrl(const QString &location);

    struct Account {
        qint64 id = 0;
        QString email;
        QString passwordHash;
        bool activated = false;
    };

    enum class Created { Yes, Taken, Failed };
    // One account, not yet activated, with its activation token, or none: addresses are unique
    // regardless of ASCII case. An account that was never activated and whose activation expired
    // gives way to the new one.
    Created createAccount(const QString &email, const QString &passwordHash, const QString &activationDigest,
                          qint64 activationExpiresAt, qint64 nowSecs);
    std::optional<Account> findAccount(const QString &email);
    // True when the activation token is pending and unexpired.
    bool hasActivation(const QString &digest, qint64 nowSecs);
    // Activates the account of that token and retires the token. False when no pending token has it.
    bool activate(const QString &digest, qint64 nowSecs);

    struct Peer {
        QString publicKey;
        quint32 address = 0;
    };
    struct Assignment {
        enum class Result { Assigned, KeyOfOtherAccount, PoolFull, Failed } result = Result::Failed;
        quint32 address = 0;
        bool isNew = false;
        QList<Peer> removed; // the account's oldest peers, removed to stay within its key cap
    };
    // The address of `publicKey`: the one it already has, or the lowest free one in [first, last].
    // A new key beyond `maxKeys` of the account removes its oldest keys first and frees their
    // addresses.
    Assignment assignAddress(qint64 accountId, const QString &publicKey, quint32 first, quint32 last,
                             int maxKeys);
    // Takes back a key and frees its address.
    void releaseKey(const QString &publicKey);
    QList<Peer> peersOf(qint64 accountId);

    bool addResetToken(qint64 accountId, const QString &digest, qint64 expiresAtSecs);
    // Sets the new password of the token's account and retires every pending reset of the account;
    // false when the token is unknown or expired.
    bool resetPassword(const QString &digest, const QString &passwordHash, qint64 nowSecs);
    bool hasResetToken(const QString &digest, qint64 nowSecs);

    // The connection's name, for tests that look at the tables themselves.
    QString connectionName() const { return m_connection; }

    // The schema version this build migrates to.
    static int schemaVersion();

private:
    bool migrate();
    bool begin(bool lockPeers);
    bool end(bool commit);

    QString m_connection;
    Engine m_engine = Engine::SQLite;
};

} // namespace velmora::backend
