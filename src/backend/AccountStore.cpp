/*
 * Keeps accounts, their activation and reset tokens, and the tunnel addresses of their peers in
 * SQLite or PostgreSQL through Qt SQL. open() picks the engine from the location, configures a
 * named connection and runs migrate(), so it has to succeed before the other calls. Methods find
 * the connection again by that name. Changes of more than one statement run between begin() and
 * end(), and a failed step rolls the whole change back. Times are seconds passed in by the caller,
 * and a token counts as pending only while its expiry is greater than that time.
 */
#include "AccountStore.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcStore, "velmora.backend.store")

namespace velmora::backend {

namespace {

// The schema, one entry per version, written once for both engines: {ID} is the engine's
// auto-numbered key, {BIG} its 64-bit integer. Never edit a shipped entry; add the next one.
const QList<QList<const char *>> kMigrations = {
    {
        "CREATE TABLE accounts ("
        " id {ID},"
        " email TEXT NOT NULL,"
        " email_key TEXT NOT NULL UNIQUE," // the address in ASCII lower case
        " password_hash TEXT NOT NULL,"
        " activated INTEGER NOT NULL DEFAULT 0,"
        " created_at {BIG} NOT NULL)",
        "CREATE TABLE activations ("
        " token_digest TEXT PRIMARY KEY,"
        " account_id {BIG} NOT NULL UNIQUE REFERENCES accounts(id) ON DELETE CASCADE,"
        " expires_at {BIG} NOT NULL)",
        "CREATE TABLE peers ("
        " seq {ID}," // the order keys were registered in: the oldest goes first
        " public_key TEXT NOT NULL UNIQUE,"
        " account_id {BIG} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        " address {BIG} NOT NULL UNIQUE)",
        "CREATE INDEX peers_account ON peers(account_id)",
        "CREATE TABLE resets ("
        " token_digest TEXT PRIMARY KEY,"
        " account_id {BIG} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        " expires_at {BIG} NOT NULL)",
        "CREATE INDEX resets_account ON resets(account_id)",
    },
};

// Expects a query that is already prepared and bound. True means only that it executed: a caller
// that wants a row still has to call next(), which also tells an empty result from a found one.
bool run(QSqlQuery &q) {
    if (q.exec())
        return true;
    // The statement's text has no values in it; only the bound values would.
    qCWarning(lcStore).noquote() << "statement failed:" << q.lastError().text();
    return false;
}

// A statement without values (schema, transaction control). Run as it stands: PostgreSQL
// prepares only queries and data changes.
bool exec(const QSqlDatabase &db, const QString &statement) {
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    qCWarning(lcStore).noquote() << "statement failed:" << q.lastError().text();
    return false;
}

QString emailKey(const QString &email) {
    QString key = email;
    for (QChar &c : key)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return key;
}

} // namespace

// Qt keeps connections in a process-wide table by name; the random UUID stops two instances from
// replacing each other's connection. Nothing is opened yet.
AccountStore::AccountStore()
    : m_connection(QStringLiteral("accounts-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

// The inner block destroys the local QSqlDatabase handle before removeDatabase(), since Qt warns
// that the connection is still in use while a handle exists. The false argument looks the
// connection up without opening it, and the handle is invalid if open() was never called.
AccountStore::~AccountStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

int AccountStore::schemaVersion() {
    return int(kMigrations.size());
}

// The match is case-sensitive, and whatever has neither prefix is taken as a SQLite file path.
bool AccountStore::isPostgresUrl(const QString &location) {
    return location.startsWith(QLatin1String("postgresql://")) ||
           location.startsWith(QLatin1String("postgres://"));
}

bool AccountStore::open(const QString &location) {
    m_engine = isPostgresUrl(location) ? Engine::PostgreSQL : Engine::SQLite;
    QSqlDatabase db = QSqlDatabase::addDatabase(
        m_engine == Engine::PostgreSQL ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid()) {
        qCWarning(lcStore) << "the database driver is not installed";
        return false;
    }
    if (m_engine == Engine::PostgreSQL) {
        const QUrl url(location, QUrl::StrictMode);
        // The path carries its leading slash, so "/accounts" gives "accounts". An empty name or
        // one with a further slash is refused below.
        const QString database = url.path().mid(1);
        if (!url.isValid() || database.isEmpty() || database.contains(u'/')) {
            qCWarning(lcStore)
                << "the PostgreSQL URL wants postgresql://[user[:password]@][host][:port]/database";
            return false;
        }
        const QUrlQuery query(url);
        const QString socketFolder = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        // A folder in the host query item wins over the URL's own host; libpq treats a host that
        // begins with a slash as the directory of a Unix socket.
        db.setHostName(!socketFolder.isEmpty() ? socketFolder : url.host());
        bool portOk = false;
        // The port in the query comes first, then the one after the host. Text that is no number,
        // or 0, falls through to url.port(), which is -1 when absent; then no port is set and the
        // driver's default applies.
        const int queryPort = query.queryItemValue(QStringLiteral("port")).toInt(&portOk);
        if (portOk && queryPort > 0)
            db.setPort(queryPort);
        else if (url.port() > 0)
            db.setPort(url.port());
        // Fully decoded, so a password written as p%40ss in the URL reaches the server as p@ss.
        db.setUserName(url.userName(QUrl::FullyDecoded));
        db.setPassword(url.password(QUrl::FullyDecoded));
        db.setDatabaseName(database);
        // Notices ("already exists, skipping") are not worth a line in our log.
        db.setConnectOptions(QStringLiteral("connect_timeout=10;options=--client_min_messages=warning"));
    } else {
        db.setDatabaseName(location);
        // A connection that finds the file locked waits up to 10 seconds before its statement
        // fails, which lets several writers take turns.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open()) {
        // The driver's text names host and database, never the password.
        qCWarning(lcStore).noquote() << "cannot open the database:"
                                     << db.lastError().databaseText().left(300);
        return false;
    }
    if (m_engine == Engine::SQLite && (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL")) ||
                                       !exec(db, QStringLiteral("PRAGMA foreign_keys=ON"))))
        return false;
    return migrate();
}

// lockPeers matters only on PostgreSQL, as SQLite's write lock covers the whole database. After
// false there is no transaction left to end: a failed table lock is rolled back here.
bool AccountStore::begin(bool lockPeers) {
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (m_engine == Engine::SQLite)
        // Takes the write lock at once: two connections never both read a free address.
        return exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    if (!exec(db, QStringLiteral("BEGIN")))
        return false;
    // Held until the end of the transaction by whichever instance holds it: assignments to the
    // pool happen one after another across every instance on this database.
    if (lockPeers && !exec(db, QStringLiteral("LOCK TABLE peers IN SHARE ROW EXCLUSIVE MODE"))) {
        end(false);
        return false;
    }
    return true;
}

// With commit, the result says whether the change was really kept, so callers report success only
// from it. After a rollback the callers ignore it, as they are already failing.
bool AccountStore::end(bool commit) {
    return exec(QSqlDatabase::database(m_connection),
                commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
}

// The version check, the schema statements and the version rows share one transaction, so a
// failure at any point leaves the database at the version it had. The returns use the comma
// operator: roll back, then yield false.
bool AccountStore::migrate() {
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    const bool pg = m_engine == Engine::PostgreSQL;
    if (!begin(false))
        return false;
    // Instances starting at once on one PostgreSQL database migrate one after another.
    if (pg && !exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(745301)")))
        return end(false), false;
    if (!exec(db,
              QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)")))
        return end(false), false;
    QSqlQuery current(db);
    // COALESCE turns the NULL of an empty table into 0, so a new database starts with the first
    // entry.
    current.prepare(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
    if (!run(current) || !current.next())
        return end(false), false;
    const int have = current.value(0).toInt();
    current.finish();
    // A schema newer than this build is refused rather than used, because its tables may differ
    // from what the statements here expect.
    if (have > schemaVersion()) {
        qCWarning(lcStore) << "the database has schema version" << have << "; this build knows up to"
                           << schemaVersion();
        return end(false), false;
    }
    // Versions count from 1 and the list from 0: with 0 recorded and one entry, the loop runs
    // once, for version 1 and kMigrations[0]. A database that is up to date skips it.
    for (int version = have + 1; version <= schemaVersion(); ++version) {
        for (const char *statement : kMigrations[version - 1]) {
            QString text = QString::fromLatin1(statement);
            text.replace(QLatin1String("{ID}"),
                         pg ? QLatin1String("BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                            : QLatin1String("INTEGER PRIMARY KEY"));
            text.replace(QLatin1String("{BIG}"), pg ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
            if (!exec(db, text))
                return end(false), false;
        }
        // Each version gets its own row, written along with its tables, so the recorded maximum
        // never runs ahead of the schema.
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT INTO schema_migrations (version) VALUES (?)"));
        mark.addBindValue(version);
        if (!run(mark))
            return end(false), false;
    }
    return end(true);
}

AccountStore::Created AccountStore::createAccount(const QString &email, const QString &passwordHash,
                                                  const QString &activationDigest, qint64 activationExpiresAt,
                                                  qint64 nowSecs) {
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!begin(false))
        return Created::Failed;
    // An account nobody activated in time goes, with whatever it collected.
    QSqlQuery stale(db);
    // An activated account is never deleted here, nor one whose activation is still pending. With
    // an expiry of 1000, a sign-up at 999 leaves the old account and ends in Taken; at 1000 the
    // old one goes and the address is free. Its activation, peers and resets follow by cascade.
    stale.prepare(QStringLiteral(
        "DELETE FROM accounts WHERE email_key = ? AND activated = 0 AND NOT EXISTS "
        "(SELECT 1 FROM activations a WHERE a.account_id = accounts.id AND a.expires_at > ?)"));
    stale.addBindValue(emailKey(email));
    stale.addBindValue(nowSecs);
    if (!run(stale)) {
        end(false);
        return Created::Failed;
    }
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO accounts (email, email_key, password_hash, activated, created_at)"
                       " VALUES (?, ?, ?, 0, ?) RETURNING id"));
    insert.addBindValue(email);
    insert.addBindValue(emailKey(email));
    insert.addBindValue(passwordHash);
    insert.addBindValue(nowSecs);
    // Executed directly instead of through run(), because an address already in use is an expected
    // answer and should not be logged as a failed statement. The UNIQUE constraint on email_key
    // decides it, so two simultaneous sign-ups cannot both succeed.
    if (!insert.exec() || !insert.next()) {
        const QString code = insert.lastError().nativeErrorCode();
        // SQLite's extended code and PostgreSQL's SQLSTATE for a UNIQUE violation.
        const bool taken = code == QLatin1String("2067") || code == QLatin1String("23505");
        if (!taken)
            qCWarning(lcStore).noquote() << "cannot create an account:" << insert.lastError().text();
        // The error code is read before finish() and the rollback. That rollback also brings back
        // whatever the DELETE above removed.
        insert.finish();
        end(false);
        return taken ? Created::Taken : Created::Failed;
    }
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    QSqlQuery activation(db);
    activation.prepare(
        QStringLiteral("INSERT INTO activations (token_digest, account_id, expires_at) VALUES (?, ?, ?)"));
    activation.addBindValue(activationDigest);
    activation.addBindValue(id);
    activation.addBindValue(activationExpiresAt);
    // An account without its activation could never be activated, so both rows are kept or
    // neither.
    if (!run(activation)) {
        end(false);
        return Created::Failed;
    }
    return end(true) ? Created::Yes : Created::Failed;
}

// nullopt stands for an unknown address and for a failed query alike; only the latter leaves a log
// line. The returned email is spelled as it was at sign-up, not as the key.
std::optional<AccountStore::Account> AccountStore::findAccount(const QString &email) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id, email, password_hash, activated FROM accounts WHERE email_key = ?"));
    q.addBindValue(emailKey(email));
    if (!run(q) || !q.next())
        return std::nullopt;
    return Account{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                   q.value(3).toInt() != 0};
}

// Only looks: the token stays usable, and activate() checks it again in its own transaction.
bool AccountStore::hasActivation(const QString &digest, qint64 nowSecs) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT 1 FROM activations WHERE token_digest = ? AND expires_at > ?"));
    q.addBindValue(digest);
    q.addBindValue(nowSecs);
    return run(q) && q.next();
}

bool AccountStore::activate(const QString &digest, qint64 nowSecs) {
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!begin(false))
        return false;
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE accounts SET activated = 1 WHERE id = (SELECT account_id FROM "
                                  "activations WHERE token_digest = ? AND expires_at > ?)"));
    update.addBindValue(digest);
    update.addBindValue(nowSecs);
    // An unknown or expired token makes the subquery NULL, which matches no id, so zero rows
    // change and the call fails.
    if (!run(update) || update.numRowsAffected() != 1) {
        end(false);
        return false;
    }
    QSqlQuery retire(db);
    retire.prepare(QStringLiteral("DELETE FROM activations WHERE token_digest = ?"));
    retire.addBindValue(digest);
    if (!run(retire)) {
        end(false);
        return false;
    }
    return end(true);
}

// Runs under the peers lock from the first read to the commit, so no other instance can take the
// chosen address in between. Asking again with a key the account already holds returns the same
// address with isNew false and removes nothing.
AccountStore::Assignment AccountStore::assignAddress(qint64 accountId, const QString &publicKey,
                                                     quint32 first, quint32 last, int maxKeys) {
    using Result = Assignment::Result;
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!begin(true))
        return {};
    // Rolls back and returns the given result; the default one is Failed with an empty removed
    // list, so peers whose deletion was undone are not reported as removed.
    auto fail = [this](Assignment a = {}) {
        end(false);
        return a;
    };

    QSqlQuery existing(db);
    existing.prepare(QStringLiteral("SELECT account_id, address FROM peers WHERE public_key = ?"));
    existing.addBindValue(publicKey);
    if (!run(existing))
        return fail();
    if (existing.next()) {
        if (existing.value(0).toLongLong() != accountId)
            return fail({Result::KeyOfOtherAccount, 0, false, {}});
        const quint32 address = quint32(existing.value(1).toLongLong());
        existing.finish();
        if (!end(true))
            return {};
        return {Result::Assigned, address, false, {}};
    }
    existing.finish();

    // Over the cap with the new key: the oldest keys go first, and their addresses with them.
    Assignment a{Result::Assigned, 0, true, {}};
    QSqlQuery mine(db);
    mine.prepare(QStringLiteral("SELECT public_key, address FROM peers WHERE account_id = ? ORDER BY seq"));
    mine.addBindValue(accountId);
    if (!run(mine))
        return fail();
    QList<Peer> peers;
    while (mine.next())
        peers.append({mine.value(0).toString(), quint32(mine.value(1).toLongLong())});
    mine.finish();
    // Makes room for the new key as well, hence >= and not >. With maxKeys 3 and 3 peers, i = 0
    // gives 3 >= 3 and the oldest goes; i = 1 gives 2 >= 3 and the loop stops. A maxKeys of 0 or
    // less means no cap.
    for (qsizetype i = 0; maxKeys > 0 && peers.size() - i >= maxKeys; ++i) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM peers WHERE public_key = ?"));
        remove.addBindValue(peers[i].publicKey);
        if (!run(remove))
            return fail();
        a.removed.append(peers[i]);
    }

    // Read after the removals, so the addresses they freed can be given out again at once.
    QSqlQuery used(db);
    used.prepare(QStringLiteral("SELECT address FROM peers WHERE address BETWEEN ? AND ? ORDER BY address"));
    used.addBindValue(qint64(first));
    used.addBindValue(qint64(last));
    if (!run(used))
        return fail();
    // Walks the sorted addresses until the first gap: with first 10 and 10, 11 and 13 in use, it
    // stops at 12. If there is no gap it ends one past the highest, which is last + 1 in a full
    // pool. The 64-bit type keeps that step from wrapping when last is the largest quint32.
    qint64 candidate = first;
    while (used.next() && used.value(0).toLongLong() == candidate)
        ++candidate;
    used.finish();
    if (candidate > qint64(last))
        return fail({Result::PoolFull, 0, false, {}});

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO peers (public_key, account_id, address) VALUES (?, ?, ?)"));
    insert.addBindValue(publicKey);
    insert.addBindValue(accountId);
    insert.addBindValue(candidate);
    if (!run(insert))
        return fail();
    // A commit that fails returns the default result, Failed, so an address is handed out only
    // once its row is stored.
    if (!end(true))
        return {};
    a.address = quint32(candidate);
    return a;
}

// A single statement outside begin() and end() commits by itself. An unknown key deletes nothing,
// and a failure shows only in the log.
void AccountStore::releaseKey(const QString &publicKey) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM peers WHERE public_key = ?"));
    q.addBindValue(publicKey);
    run(q);
}

// Oldest key first, the same order in which assignAddress() removes them. A failed query gives an
// empty list, as does an account without peers.
QList<AccountStore::Peer> AccountStore::peersOf(qint64 accountId) {
    QList<Peer> peers;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT public_key, address FROM peers WHERE account_id = ? ORDER BY seq"));
    q.addBindValue(accountId);
    if (run(q))
        while (q.next())
            peers.append({q.value(0).toString(), quint32(q.value(1).toLongLong())});
    return peers;
}

// An account may have several resets pending at once. A digest that is already stored or an
// account that does not exist breaks a constraint and returns false.
bool AccountStore::addResetToken(qint64 accountId, const QString &digest, qint64 expiresAtSecs) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO resets (token_digest, account_id, expires_at) VALUES (?, ?, ?)"));
    q.addBindValue(digest);
    q.addBindValue(accountId);
    q.addBindValue(expiresAtSecs);
    return run(q);
}

// Does not use the token up; resetPassword() repeats the expiry check when it takes it.
bool AccountStore::hasResetToken(const QString &digest, qint64 nowSecs) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT 1 FROM resets WHERE token_digest = ? AND expires_at > ?"));
    q.addBindValue(digest);
    q.addBindValue(nowSecs);
    return run(q) && q.next();
}

bool AccountStore::resetPassword(const QString &digest, const QString &passwordHash, qint64 nowSecs) {
    const QSqlDatabase db = QSqlDatabase::database(m_connection);
    if (!begin(false))
        return false;
    // Taking the token and using it is one step: of two uses at once, one finds it gone.
    QSqlQuery take(db);
    take.prepare(
        QStringLiteral("DELETE FROM resets WHERE token_digest = ? AND expires_at > ? RETURNING account_id"));
    take.addBindValue(digest);
    take.addBindValue(nowSecs);
    if (!run(take) || !take.next()) {
        take.finish();
        end(false);
        return false;
    }
    const qint64 accountId = take.value(0).toLongLong();
    take.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"));
    update.addBindValue(passwordHash);
    update.addBindValue(accountId);
    QSqlQuery retire(db);
    // Every other pending reset of the account goes too: the password they were sent for is gone.
    retire.prepare(QStringLiteral("DELETE FROM resets WHERE account_id = ?"));
    retire.addBindValue(accountId);
    // If either statement fails, the rollback also restores the token deleted above, so the same
    // reset can be tried again and the old password stays valid.
    if (!run(update) || !run(retire)) {
        end(false);
        return false;
    }
    return end(true);
}

} // namespace velmora::backend
