#pragma once

#include <QString>

#include <optional>

namespace velmora::backend {

// The accounts, their peers' tunnel addresses and the pending password resets, in one SQLite file.
// Every statement is prepared with bound values. Each instance owns its own connection, so several
// instances (threads) may use one file; the UNIQUE constraints decide races between them.
class AccountStore {
public:
    AccountStore();
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // Opens (creates) the file and its tables. False on any failure; the reason goes to the log.
    bool open(const QString &path);

    struct Account {
        qint64 id = 0;
        QString email;
        QString passwordHash;
        bool activated = false;
    };

    enum class Created { Yes, Taken, Failed };
    // One account, not yet activated, or none: e-mail addresses are unique regardless of ASCII case.
    Created createAccount(const QString &email, const QString &passwordHash, const QString &activationToken);
    std::optional<Account> findAccount(const QString &email);
    // Activates the account of that token and retires the token. False when no account has it.
    bool activate(const QString &token);

    struct Assignment {
        enum class Result { Assigned, KeyOfOtherAccount, PoolFull, Failed } result = Result::Failed;
        quint32 address = 0;
        bool isNew = false;
    };
    // The address of `publicKey`: the one it already has, or the lowest free one in [first, last].
    Assignment assignAddress(qint64 accountId, const QString &publicKey, quint32 first, quint32 last);
    // Takes back a new assignment whose peer could not be set up.
    void releaseKey(const QString &publicKey);

    bool addResetToken(qint64 accountId, const QString &token, qint64 expiresAtSecs);
    // Sets the new password of the token's account and retires the token; false when the token is
    // unknown or expired.
    bool resetPassword(const QString &token, const QString &passwordHash, qint64 nowSecs);
    bool hasResetToken(const QString &token, qint64 nowSecs);

private:
    QString m_connection;
};

} // namespace velmora::backend
