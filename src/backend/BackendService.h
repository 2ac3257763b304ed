#pragma once

#include "AccountStore.h"
#include "Crypto.h"
#include "Outbox.h"
#include "PasswordWorker.h"
#include "PeerRegistrar.h"
#include "RateLimiter.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace velmora::backend {

// One request as the HTTP front hands it over.
struct HttpRequest {
    QByteArray method;      // "GET", "POST", ...
    QString path;           // decoded path, e.g. "/vpn-auth.php"
    QByteArray query;       // the query as sent, without "?"
    QByteArray contentType; // empty when none was sent
    QByteArray body;
    QString peer; // the client's address as the connection shows it; keys the per-address limits
};

struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closeConnection = false; // the connection goes after this reply

    QByteArray header(const QByteArray &name) const;
};

// Dotted version numbers ("1.2.14"): components compared as numbers, missing ones count as 0.
// Absent for anything else (empty, a letter, an empty component, a component over 9 digits).
std::optional<QList<quint32>> parseVersion(const QString &text);
int compareVersions(const QList<quint32> &a, const QList<quint32> &b);

// A form body: name=value pairs joined by "&", "+" for a blank, %XX for any other byte, the
// result UTF-8. Absent when it breaks any of that or names a field twice.
std::optional<QHash<QString, QString>> parseForm(const QByteArray &body);

struct BackendConfig {
    QString websiteUrl; // "https://host[:port]", no trailing "/": the base of the links in mails and pages
    std::optional<QList<quint32>> minVersion; // none: every version is current
    quint32 poolFirst = 0;
    quint32 poolLast = 0;
    QJsonArray catalogue;
    QString closestCountry; // names an entry of the catalogue
    QString closestCity;
    int maxKeysPerAccount = 5;                     // a new key beyond it removes the oldest; 0: no cap
    qint64 activationLifetimeSecs = 7 * 24 * 3600; // how long an activation link works
    bool outboxPage = false;                       // serve /outbox (the lab: it has no mail server)

    // Abuse limits, each "at most `count` in `windowSecs`"; a count of 0 turns one off.
    struct Limit {
        int count;
        qint64 windowSecs;
    };
    struct Limits {
        Limit passwordChecksPerAddress{60, 600}; // sign-in, account check, key registration
        Limit failedSignInsPerAccount{10, 900};  // wrong passwords for one account, from anywhere
        Limit registrationsPerAddress{10, 3600};
        Limit registrationsPerAccount{5, 3600}; // attempts to register one address
        Limit resetsPerAddress{10, 3600};
        Limit resetsPerAccount{3, 3600}; // reset mails to one address
    } limits;
    static Limits noLimits() { return {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}; }

    std::function<qint64()> clock; // seconds since the epoch; the system clock when empty
};

// The endpoints and pages, without sockets: a request in, a reply out. Runs on one thread (the
// event loop's); passwords are hashed and checked on the PasswordWorker's threads, and the reply
// of a request that hashes comes when that is done.
class BackendService {
public:
    static constexpr qsizetype kMaxBody = 64 * 1024;
    static constexpr qsizetype kMaxEmail = 254;
    static constexpr qsizetype kMaxPassword = 1024;
    static constexpr qsizetype kMaxVersion = 64;

    BackendService(BackendConfig config, AccountStore &store, Outbox &outbox, PeerRegistrar &registrar,
                   PasswordWorker &passwords);

    QCoro::Task<HttpReply> handle(HttpRequest request);

    // Parses "a.b.c.d-e.f.g.h"; absent unless both ends are IPv4 addresses, first <= last.
    static std::optional<QPair<quint32, quint32>> parsePool(const QString &text);
    // The catalogue file's list, or absent with `error` set.
    static std::optional<QJsonArray> readCatalogue(const QByteArray &json, QString *error);

private:
    QCoro::Task<HttpReply> auth(HttpRequest request);
    QCoro::Task<HttpReply> signIn(QString peer, QString email, QString password);
    QCoro::Task<HttpReply> registerAccount(QString peer, QString email, QString password);
    QCoro::Task<HttpReply> checkAccount(QString peer, QString email, QString password, QString version);
    QCoro::Task<HttpReply> registerKey(QString peer, QString email, QString password, QString publicKey);
    HttpReply resetRequest(const QString &peer, const QString &email);
    HttpReply keyPair();
    HttpReply activatePage(const HttpRequest &request);
    QCoro::Task<HttpReply> resetPage(HttpRequest request);
    HttpReply outboxPage();
    HttpReply route(const HttpRequest &request);

    struct Checked {
        enum class Result { Accepted, Refused, Limited, Busy } result = Result::Refused;
        AccountStore::Account account;
        qint64 retryAfter = 0;
    };
    // The account when the password is its own, within the limits. Takes as long when there is no
    // account.
    QCoro::Task<Checked> authenticate(QString peer, QString email, QString password);
    qint64 now() const;

    BackendConfig m_config;
    AccountStore &m_store;
    Outbox &m_outbox;
    PeerRegistrar &m_registrar;
    PasswordWorker &m_passwords;
    QByteArray m_catalogueBody; // the catalogue's answer, made once: it never changes while we run
    RateLimiter m_checksPerAddress;
    RateLimiter m_failuresPerAccount;
    RateLimiter m_registrationsPerAddress;
    RateLimiter m_registrationsPerAccount;
    RateLimiter m_resetsPerAddress;
    RateLimiter m_resetsPerAccount;
};

} // namespace velmora::backend
