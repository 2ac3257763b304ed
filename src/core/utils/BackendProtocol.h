#pragma once

#include "settings/AppSettings.h"
#include "utils/ApiClient.h"

// The paths, form fields and answer members, shared with the backend (src/shared). Angle brackets:
// a quoted name would find this very file first.
#include <BackendProtocol.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace velmora {

// Answer of the account requests. Flags count only as the JSON literal they name: a text "true"
// is not true.
struct AuthAnswer {
    bool authenticated = false;   // "authentication" is true
    bool activated = true;        // false only when "verified" is false
    bool versionOutdated = false; // true only when "version" is false
    bool success = false;         // "success" is true
    std::optional<QString>
        message; // "message" when it is a text; shown only when the request's own flag is not true
    std::optional<QString> ip; // "ip"
};
// Absent unless the answer is an object.
std::optional<AuthAnswer> readAuthAnswer(const std::optional<QJsonValue> &answer);

struct KeyPair {
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
};
std::optional<KeyPair> readKeyPair(const std::optional<QJsonValue> &answer);

struct CatalogueServer {
    QString ip;
    QString publicKey;
    // The entry's own compact JSON text when it is anything but an object of these two members as
    // texts (unknown members, wrong types, not an object); null otherwise.
    QString entry;
};
// A city's servers, read by position. A catalogue may list tens of thousands of servers: their
// texts are held back to back in one text per city (Latin-1 while every character fits), not as two
// allocations per server.
class CatalogueServers {
public:
    qsizetype size() const { return m_ends.size() / 2; }
    bool isEmpty() const { return m_ends.isEmpty(); }
    // `index` must be within [0, size()).
    CatalogueServer operator[](qsizetype index) const;

    void reserve(qsizetype count) { m_ends.reserve(2 * count); }
    void append(const CatalogueServer &server);
    // Gives back the room reserved beyond what the servers hold.
    void squeeze();
    // A copy that shares no memory with this one.
    CatalogueServers deepCopy() const;

private:
    QString text(qsizetype start, qsizetype end) const;
    void appendText(const QString &text);

    // Address, public key, address, public key, ...: in m_latin1 while every character fits in
    // Latin-1, in m_wide from the first that does not.
    QByteArray m_latin1;
    QString m_wide;
    bool m_isWide = false;
    QList<int> m_ends;                   // where each of those texts ends (a list is far below 2 GiB)
    QHash<qsizetype, QString> m_entries; // CatalogueServer::entry of the few servers that have one
};
struct CatalogueCity {
    QString name;
    CatalogueServers servers;
};
struct CatalogueCountry {
    QString name;
    QString code;
    QList<CatalogueCity> cities;
};
// Members of the wrong type read as empty; an entry that is not an object reads as an empty entry
// so that positions match the list as it came. The list itself is kept once, as the text the
// cache holds (unknown members included).
struct Catalogue {
    QList<CatalogueCountry> countries;
    QString text; // the list as compact JSON text (see catalogueText)
};
// Absent unless the answer is a list.
std::optional<Catalogue> readCatalogue(const std::optional<QJsonValue> &answer);

struct ClosestServer {
    std::optional<QString> countryName;
    std::optional<QString> cityName;
};
std::optional<ClosestServer> readClosestServer(const std::optional<QJsonValue> &answer);

// A copy of the catalogue that shares no memory with it, the text aside (which the store shares).
Catalogue deepCopy(const Catalogue &catalogue);

// The cached catalogue: the list as JSON text, and back. Absent unless the text is a JSON list. A
// catalogue read from a text keeps that very text (no second copy of a large list).
QString catalogueText(const Catalogue &catalogue);
std::optional<Catalogue> readCatalogueText(const QString &text);
// The raw entry of one server of the catalogue (unknown members included) as compact JSON text,
// for the log; "{}" when that entry is not an object or not there.
QString serverEntryText(const Catalogue &catalogue, int country, int city, int server);

// The backend's requests, each yielding its answer already read (see the readers above): absent
// when no host gave a usable answer or the answer does not have the request's shape. A value the
// caller does not have is passed as absent, which makes the request yield absent without being
// sent.
class Backend {
public:
    explicit Backend(ApiClient &api) : m_api(api) {}

    QCoro::Task<std::optional<AuthAnswer>> signIn(std::optional<QString> email,
                                                  std::optional<QString> password);
    QCoro::Task<std::optional<AuthAnswer>> registerAccount(std::optional<QString> email,
                                                           std::optional<QString> password);
    // Also reports whether this app version is still supported.
    QCoro::Task<std::optional<AuthAnswer>> checkAccount(std::optional<QString> email,
                                                        std::optional<QString> password);
    QCoro::Task<std::optional<AuthAnswer>> registerKey(std::optional<QString> email,
                                                       std::optional<QString> password,
                                                       std::optional<QString> publicKey);
    QCoro::Task<std::optional<AuthAnswer>> resetPassword(std::optional<QString> email);
    QCoro::Task<std::optional<KeyPair>> fetchKeyPair();
    QCoro::Task<std::optional<Catalogue>> fetchCatalogue();
    QCoro::Task<std::optional<ClosestServer>> fetchClosestServer();

private:
    ApiClient &m_api;
};

// Website pages.
QString websiteHome(const AppSettings &settings);
QString websiteHelp(const AppSettings &settings);
QString websiteTerms(const AppSettings &settings);
QString websitePrivacy(const AppSettings &settings);

} // namespace velmora
