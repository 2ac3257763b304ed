#pragma once

#include "AccountStore.h"
#include "Crypto.h"
#include "Outbox.h"
#include "PeerRegistrar.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace velmora::backend {

// One request as the HTTP front hands it over.
struct HttpRequest {
    QByteArray method;      // "GET", "POST", ...
    QString path;           // decoded path, e.g. "/vpn-auth.php"
    QByteArray query;       // the query as sent, without "?"
    QByteArray contentType; // empty when none was sent
    QByteArray body;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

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
    PasswordHashing hashing = PasswordHashing::interactive();
};

// The endpoints and pages, without sockets: a request in, a reply out.
class BackendService {
public:
    static constexpr qsizetype kMaxBody = 64 * 1024;
    static constexpr qsizetype kMaxEmail = 254;
    static constexpr qsizetype kMaxPassword = 1024;
    static constexpr qsizetype kMaxVersion = 64;

    BackendService(BackendConfig config, AccountStore &store, Outbox &outbox, PeerRegistrar &registrar);

    HttpReply handle(const HttpRequest &request);

    // Parses "a.b.c.d-e.f.g.h"; absent unless both ends are IPv4 addresses, first <= last.
    static std::optional<QPair<quint32, quint32>> parsePool(const QString &text);
    // The catalogue file's list, or absent with `error` set.
    static std::optional<QJsonArray> readCatalogue(const QByteArray &json, QString *error);

private:
    HttpReply auth(const HttpRequest &request);
    HttpReply signIn(const QString &email, const QString &password);
    HttpReply registerAccount(const QString &email, const QString &password);
    HttpReply checkAccount(const QString &email, const QString &password, const QString &version);
    HttpReply registerKey(const QString &email, const QString &password, const QString &publicKey);
    HttpReply resetRequest(const QString &email);
    HttpReply keyPair();
    HttpReply activatePage(const HttpRequest &request);
    HttpReply resetPage(const HttpRequest &request);
    HttpReply outboxPage();

    // The account when the password is its own. Takes as long when there is no account.
    std::optional<AccountStore::Account> authenticate(const QString &email, const QString &password);

    BackendConfig m_config;
    AccountStore &m_store;
    Outbox &m_outbox;
    PeerRegistrar &m_registrar;
    QString m_dummyHash;        // verified against when there is no account, for even timing
    QByteArray m_catalogueBody; // the catalogue's answer, made once: it never changes while we run
};

} // namespace velmora::backend
