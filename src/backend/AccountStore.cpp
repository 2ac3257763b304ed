#include "AccountStore.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcStore, "velmora.backend.store")

namespace velmora::backend {

namespace {

// SQLite's extended result code for a UNIQUE violation.
constexpr char kUniqueViolation[] = "2067";

bool run(QSqlQuery &q) {
    if (q.exec())
        return true;
    // The statement's text has no values in it; only the bound values would.
    qCWarning(lcStore).noquote() << "statement failed:" << q.lastError().text();
    return false;
}

bool isUniqueViolation(const QSqlQuery &q) {
    return q.lastError().nativeErrorCode() == QLatin1String(kUniqueViolation);
}

} // namespace

AccountStore::AccountStore()
    : m_connection(QStringLiteral("accounts-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

AccountStore::~AccountStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool AccountStore::open(const QString &path) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) {
        qCWarning(lcStore).noquote() << "cannot open the database:" << db.lastError().text();
        return false;
    }
    const char *schema[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA foreign_keys=ON",
        "CREATE TABLE IF NOT EXISTS accounts ("
        " id INTEGER PRIMARY KEY,"
        " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " password_hash TEXT NOT NULL,"
        " activated INTEGER NOT NULL DEFAULT 0,"
        " activation_token TEXT UNIQUE,"
        " created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS peers ("
        " public_key TEXT PRIMARY KEY,"
        " account_id INTEGER NOT NULL REFERENCES accounts(id),"
        " address INTEGER NOT NULL UNIQUE)",
        "CREATE TABLE IF NOT EXISTS resets ("
        " token TEXT PRIMARY KEY,"
        " account_id INTEGER NOT NULL REFERENCES accounts(id),"
        " expires_at INTEGER NOT NULL)",
    };
    for (const char *statement : schema) {
        QSqlQuery q(db);
        if (!q.prepare(QString::fromLatin1(statement)) || !run(q))
            return false;
    }
    return true;
}

AccountStore::Created AccountStore::createAccount(const QString &email, const QString &passwordHash,
                                                  const QString &activationToken) {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    // One statement: it either makes the whole account or nothing.
    q.prepare(
        QStringLiteral("INSERT INTO accounts (email, password_hash, activated, activation_token, created_at)"
                       " VALUES (?, ?, 0, ?, ?)"));
    q.addBindValue(email);
    q.addBindValue(passwordHash);
    q.addBindValue(activationToken);
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (q.exec())
        return Created::Yes;
    if (isUniqueViolation(q))
        return Created::Taken;
    qCWarning(lcStore).noquote() << "cannot create an account:" << q.lastError().text();
    return Created::Failed;
}

std::optional<AccountStore::Account> AccountStore::findAccount(const QString &email) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id, email, password_hash, activated FROM accounts WHERE email = ?"));
    q.addBindValue(email);
    if (!run(q) || !q.next())
        return std::nullopt;
    return Account{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                   q.value(3).toInt() != 0};
}

bool AccountStore::activate(const QString &token) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral(
        "UPDATE accounts SET activated = 1, activation_token = NULL WHERE activation_token = ?"));
    q.addBindValue(token);
    return run(q) && q.numRowsAffected() == 1;
}

AccountStore::Assignment AccountStore::assignAddress(qint64 accountId, const QString &publicKey,
                                                     quint32 first, quint32 last) {
    using Result = Assignment::Result;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery tx(db);
    // Takes the write lock at once, so two connections never pick the same free address.
    tx.prepare(QStringLiteral("BEGIN IMMEDIATE"));
    if (!run(tx))
        return {};
    auto finish = [&db](const char *statement, Assignment a) {
        QSqlQuery end(db);
        end.prepare(QString::fromLatin1(statement));
        if (!run(end))
            return Assignment{};
        return a;
    };

    QSqlQuery existing(db);
    existing.prepare(QStringLiteral("SELECT account_id, address FROM peers WHERE public_key = ?"));
    existing.addBindValue(publicKey);
    if (!run(existing))
        return finish("ROLLBACK", {});
    if (existing.next()) {
        if (existing.value(0).toLongLong() != accountId)
            return finish("ROLLBACK", {Result::KeyOfOtherAccount});
        return finish("COMMIT", {Result::Assigned, quint32(existing.value(1).toLongLong()), false});
    }

    QSqlQuery used(db);
    used.prepare(QStringLiteral("SELECT address FROM peers WHERE address BETWEEN ? AND ? ORDER BY address"));
    used.addBindValue(qint64(first));
    used.addBindValue(qint64(last));
    if (!run(used))
        return finish("ROLLBACK", {});
    qint64 candidate = first;
    while (used.next() && used.value(0).toLongLong() == candidate)
        ++candidate;
    if (candidate > qint64(last))
        return finish("ROLLBACK", {Result::PoolFull});

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO peers (public_key, account_id, address) VALUES (?, ?, ?)"));
    insert.addBindValue(publicKey);
    insert.addBindValue(accountId);
    insert.addBindValue(candidate);
    if (!run(insert))
        return finish("ROLLBACK", {});
    return finish("COMMIT", {Result::Assigned, quint32(candidate), true});
}

void AccountStore::releaseKey(const QString &publicKey) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM peers WHERE public_key = ?"));
    q.addBindValue(publicKey);
    run(q);
}

bool AccountStore::addResetToken(qint64 accountId, const QString &token, qint64 expiresAtSecs) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO resets (token, account_id, expires_at) VALUES (?, ?, ?)"));
    q.addBindValue(token);
    q.addBindValue(accountId);
    q.addBindValue(expiresAtSecs);
    return run(q);
}

bool AccountStore::hasResetToken(const QString &token, qint64 nowSecs) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT 1 FROM resets WHERE token = ? AND expires_at > ?"));
    q.addBindValue(token);
    q.addBindValue(nowSecs);
    return run(q) && q.next();
}

bool AccountStore::resetPassword(const QString &token, const QString &passwordHash, qint64 nowSecs) {
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!db.transaction())
        return false;
    QSqlQuery find(db);
    find.prepare(QStringLiteral("SELECT account_id FROM resets WHERE token = ? AND expires_at > ?"));
    find.addBindValue(token);
    find.addBindValue(nowSecs);
    if (!run(find) || !find.next()) {
        db.rollback();
        return false;
    }
    const qint64 accountId = find.value(0).toLongLong();
    find.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"));
    update.addBindValue(passwordHash);
    update.addBindValue(accountId);
    QSqlQuery retire(db);
    // Every pending reset of the account goes: the password they were sent for is gone.
    retire.prepare(QStringLiteral("DELETE FROM resets WHERE account_id = ?"));
    retire.addBindValue(accountId);
    if (!run(update) || !run(retire)) {
        db.rollback();
        return false;
    }
    return db.commit();
}

} // namespace velmora::backend
