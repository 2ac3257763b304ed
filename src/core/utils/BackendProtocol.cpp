#include "BackendProtocol.h"

#include <QJsonObject>

namespace velmora {

namespace {

const QString kAuthPath = QStringLiteral("vpn-auth.php");

bool isLiteralTrue(const QJsonValue &v) {
    return v.isBool() && v.toBool();
}
bool isLiteralFalse(const QJsonValue &v) {
    return v.isBool() && !v.toBool();
}

std::optional<QString> textOf(const QJsonValue &v) {
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QJsonObject> objectOf(const std::optional<QJsonValue> &answer) {
    if (!answer || !answer->isObject())
        return std::nullopt;
    return answer->toObject();
}

// A wrong type reads as empty text, as the catalogue wants.
QString textOrEmpty(const QJsonObject &o, QLatin1StringView key) {
    const auto it = o.constFind(key);
    return it != o.constEnd() && it->isString() ? it->toString() : QString();
}

QJsonArray listOrEmpty(const QJsonObject &o, QLatin1StringView key) {
    const auto it = o.constFind(key);
    return it != o.constEnd() && it->isArray() ? it->toArray() : QJsonArray();
}

CatalogueServer readServer(const QJsonValue &v) {
    if (!v.isObject())
        return {};
    const QJsonObject o = v.toObject();
    return {textOrEmpty(o, QLatin1StringView("ip")), textOrEmpty(o, QLatin1StringView("publickey"))};
}

CatalogueCity readCity(const QJsonValue &v) {
    CatalogueCity city;
    if (!v.isObject())
        return city;
    const QJsonObject o = v.toObject();
    city.name = textOrEmpty(o, QLatin1StringView("city_name"));
    const QJsonArray servers = listOrEmpty(o, QLatin1StringView("servers"));
    city.servers.reserve(servers.size());
    for (const QJsonValue &s : servers)
        city.servers.append(readServer(s));
    return city;
}

CatalogueCountry readCountry(const QJsonValue &v) {
    CatalogueCountry country;
    if (!v.isObject())
        return country;
    const QJsonObject o = v.toObject();
    country.name = textOrEmpty(o, QLatin1StringView("country_name"));
    country.code = textOrEmpty(o, QLatin1StringView("country_code"));
    const QJsonArray cities = listOrEmpty(o, QLatin1StringView("cities"));
    country.cities.reserve(cities.size());
    for (const QJsonValue &c : cities)
        country.cities.append(readCity(c));
    return country;
}

} // namespace

QCoro::Task<std::optional<QJsonValue>> Backend::signIn(std::optional<QString> email,
                                                       std::optional<QString> password) {
    return m_api.callApi(kAuthPath, FormFields{{QStringLiteral("email"), std::move(email)},
                                               {QStringLiteral("password"), std::move(password)}});
}

QCoro::Task<std::optional<QJsonValue>> Backend::registerAccount(std::optional<QString> email,
                                                                std::optional<QString> password) {
    return m_api.callApi(kAuthPath, FormFields{{QStringLiteral("create"), std::move(email)},
                                               {QStringLiteral("password"), std::move(password)}});
}

QCoro::Task<std::optional<QJsonValue>> Backend::checkAccount(std::optional<QString> email,
                                                             std::optional<QString> password) {
    return m_api.callApi(kAuthPath,
                         FormFields{{QStringLiteral("email"), std::move(email)},
                                    {QStringLiteral("password"), std::move(password)},
                                    {QStringLiteral("version"), QString::fromLatin1(kAppVersion)}});
}

QCoro::Task<std::optional<QJsonValue>> Backend::registerKey(std::optional<QString> email,
                                                            std::optional<QString> password,
                                                            std::optional<QString> publicKey) {
    return m_api.callApi(kAuthPath, FormFields{{QStringLiteral("email"), std::move(email)},
                                               {QStringLiteral("password"), std::move(password)},
                                               {QStringLiteral("publickey"), std::move(publicKey)}});
}

QCoro::Task<std::optional<QJsonValue>> Backend::resetPassword(std::optional<QString> email) {
    return m_api.callApi(kAuthPath, FormFields{{QStringLiteral("reset"), std::move(email)}});
}

QCoro::Task<std::optional<QJsonValue>> Backend::fetchKeyPair() {
    return m_api.callApi(QStringLiteral("vpn-keys.php"));
}

QCoro::Task<std::optional<QJsonValue>> Backend::fetchCatalogue() {
    return m_api.callApi(QStringLiteral("vpn-servers.php"));
}

QCoro::Task<std::optional<QJsonValue>> Backend::fetchClosestServer() {
    return m_api.callApi(QStringLiteral("vpn-closest.php"));
}

std::optional<AuthAnswer> readAuthAnswer(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    AuthAnswer a;
    a.authenticated = isLiteralTrue(o->value(QLatin1StringView("authentication")));
    a.activated = !isLiteralFalse(o->value(QLatin1StringView("verified")));
    a.versionOutdated = isLiteralFalse(o->value(QLatin1StringView("version")));
    a.success = isLiteralTrue(o->value(QLatin1StringView("success")));
    // Read whatever the flags say: which flag makes it a refusal is the caller's request's.
    a.message = textOf(o->value(QLatin1StringView("message")));
    a.ip = textOf(o->value(QLatin1StringView("ip")));
    return a;
}

std::optional<KeyPair> readKeyPair(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    return KeyPair{textOf(o->value(QLatin1StringView("privatekey"))),
                   textOf(o->value(QLatin1StringView("publickey")))};
}

std::optional<Catalogue> readCatalogue(const std::optional<QJsonValue> &answer) {
    if (!answer || !answer->isArray())
        return std::nullopt;
    Catalogue catalogue;
    catalogue.raw = answer->toArray();
    catalogue.countries.reserve(catalogue.raw.size());
    for (const QJsonValue &c : std::as_const(catalogue.raw))
        catalogue.countries.append(readCountry(c));
    return catalogue;
}

std::optional<ClosestServer> readClosestServer(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    return ClosestServer{textOf(o->value(QLatin1StringView("country_name"))),
                         textOf(o->value(QLatin1StringView("city_name")))};
}

QString websiteHome(const AppSettings &settings) {
    return settings.websiteUrl;
}
QString websiteHelp(const AppSettings &settings) {
    return settings.websiteUrl + QStringLiteral("/vpn-chat.php");
}
QString websiteTerms(const AppSettings &settings) {
    return settings.websiteUrl + QStringLiteral("/terms/");
}
QString websitePrivacy(const AppSettings &settings) {
    return settings.websiteUrl + QStringLiteral("/privacy/");
}

} // namespace velmora
