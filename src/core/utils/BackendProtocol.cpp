/*
 * Sends the account, key, catalogue and closest-server requests and reads their JSON answers into
 * typed values. Each Backend method hands the task from callApi and a matching reader to
 * readAnswer. Readers refuse a wrong outer shape but tolerate wrong members, which read as absent,
 * empty or a default. Catalogue servers are packed into CatalogueServers, which keeps one run of
 * text and the offsets into it. A Catalogue also carries the JSON text it was read from, so it can
 * be stored and read again by readCatalogueText.
 */
#include "BackendProtocol.h"

#include "log/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

namespace {

namespace field = protocol::field;
namespace member = protocol::member;

// The answer of `call`, read by `read`. An answer that came but is not of the request's shape reads
// as no answer; the log says which request it was.
template <typename T>
QCoro::Task<std::optional<T>> readAnswer(QCoro::Task<std::optional<QJsonValue>> call,
                                         std::optional<T> (*read)(const std::optional<QJsonValue> &),
                                         const char *request) {
    // `call` is taken by value, so this coroutine's frame owns the task while suspended. A
    // reference would dangle, because the Backend methods pass a temporary.
    const std::optional<QJsonValue> answer = co_await std::move(call);
    std::optional<T> value = read(answer);
    if (answer && !value)
        qCWarning(lcLog) << "the" << request << "answer does not have its shape";
    co_return value;
}

// Only the JSON boolean counts; 1, "true" and a missing member do not. A missing member is neither
// literally true nor literally false, so the choice between this test and isLiteralFalse decides a
// flag's default.
bool isLiteralTrue(const QJsonValue &v) {
    return v.isBool() && v.toBool();
}
bool isLiteralFalse(const QJsonValue &v) {
    return v.isBool() && !v.toBool();
}

// Absent rather than empty for a wrong type, so a caller can tell a missing member from "".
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

QString compactText(const QJsonObject &o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A server entry that is an object of exactly its two members, both texts, is what the parsed
// entry holds; any other keeps its own text.
CatalogueServer readServer(const QJsonValue &v) {
    const QJsonObject o = v.toObject();
    const auto ip = o.constFind(member::kServerIp);
    const auto key = o.constFind(member::kPublicKey);
    const bool ipIsText = ip != o.constEnd() && ip->isString();
    const bool keyIsText = key != o.constEnd() && key->isString();
    CatalogueServer server{
        ipIsText ? ip->toString() : QString(), keyIsText ? key->toString() : QString(), {}};
    // `entry` stays null for a regular server, and serverEntryText rebuilds its text from the two
    // members. One with a third member keeps its whole object here; a value that is no object
    // keeps "{}", since toObject() gave an empty object.
    if (!(v.isObject() && o.size() == 2 && ipIsText && keyIsText))
        server.entry = compactText(o);
    return server;
}

CatalogueCity readCity(const QJsonValue &v) {
    CatalogueCity city;
    // A value that is no object still takes a place in the list as a blank city, so later cities
    // keep the index they have in the answer.
    if (!v.isObject())
        return city;
    const QJsonObject o = v.toObject();
    city.name = textOrEmpty(o, member::kCityName);
    const QJsonArray servers = listOrEmpty(o, member::kServers);
    city.servers.reserve(servers.size());
    for (const QJsonValue &s : servers)
        city.servers.append(readServer(s));
    city.servers.squeeze();
    return city;
}

CatalogueCountry readCountry(const QJsonValue &v) {
    CatalogueCountry country;
    if (!v.isObject())
        return country;
    const QJsonObject o = v.toObject();
    country.name = textOrEmpty(o, member::kCountryName);
    country.code = textOrEmpty(o, member::kCountryCode);
    const QJsonArray cities = listOrEmpty(o, member::kCities);
    country.cities.reserve(cities.size());
    for (const QJsonValue &c : cities)
        country.cities.append(readCity(c));
    return country;
}

} // namespace

// Each server has two entries in m_ends: where its ip ends and where its key ends. Its ip starts
// where the previous key ended. With texts of 7, 3, 7 and 2 characters the ends are 7, 10, 17, 19,
// so server 1 has its ip at 10 to 17 and its key at 17 to 19. The index is not checked here and
// must be in range.
CatalogueServer CatalogueServers::operator[](qsizetype index) const {
    const qsizetype start = index > 0 ? m_ends[2 * index - 1] : 0;
    const qsizetype middle = m_ends[2 * index];
    const qsizetype end = m_ends[2 * index + 1];
    // value() yields a null text for a server without a kept entry, which is how serverEntryText
    // recognises a regular one.
    return {text(start, middle), text(middle, end), m_entries.value(index)};
}

QString CatalogueServers::text(qsizetype start, qsizetype end) const {
    if (m_isWide)
        return m_wide.sliced(start, end - start);
    return QString::fromLatin1(m_latin1.sliced(start, end - start));
}

// Holds one byte per character until a text needs more. Say "ab" is stored and "x" followed by
// U+0416 arrives: x is written, the loop stops at 1, the buffer is cut back to 2 and widened, and
// the whole text is appended to m_wide, ending at 4. Ends recorded earlier stay right, because
// each Latin-1 byte becomes exactly one QChar.
void CatalogueServers::appendText(const QString &text) {
    if (!m_isWide) {
        const qsizetype at = m_latin1.size();
        m_latin1.resize(at + text.size());
        char *out = m_latin1.data() + at;
        qsizetype i = 0;
        for (; i < text.size() && text[i].unicode() <= 0xFF; ++i)
            out[i] = char(text[i].unicode());
        if (i < text.size()) {
            // The first character beyond Latin-1: from here on every text is held as it is.
            m_latin1.truncate(at);
            m_wide = QString::fromLatin1(m_latin1);
            m_latin1 = QByteArray();
            m_isWide = true;
        }
    }
    // Not an else: after the switch above, the current text has been cut off again and still has
    // to be stored.
    if (m_isWide)
        m_wide.append(text);
    // Offsets are held as int, so the joined text of one list must stay within int's range.
    m_ends.append(int(m_isWide ? m_wide.size() : m_latin1.size()));
}

void CatalogueServers::append(const CatalogueServer &server) {
    // Must come before the texts are appended: until then size() is the index this server is about
    // to get.
    if (!server.entry.isNull())
        m_entries.insert(size(), server.entry);
    // The ip goes first, then the key; operator[] relies on that order.
    appendText(server.ip);
    appendText(server.publicKey);
}

// Qt containers share their buffer when copied. Building each one from raw pointers or iterators
// gives the copy buffers of its own.
CatalogueServers CatalogueServers::deepCopy() const {
    CatalogueServers copy;
    copy.m_latin1 = QByteArray(m_latin1.constData(), m_latin1.size());
    copy.m_wide = QString(m_wide.constData(), m_wide.size());
    copy.m_isWide = m_isWide;
    copy.m_ends = QList<int>(m_ends.cbegin(), m_ends.cend());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        copy.m_entries.insert(it.key(), QString(it->constData(), it->size()));
    return copy;
}

void CatalogueServers::squeeze() {
    m_latin1.squeeze();
    m_wide.squeeze();
    m_ends.squeeze();
}

// The five account requests share one path and one reader; only their form fields differ. An
// absent value makes the form unencodable, so callApi sends nothing and this yields absent.
QCoro::Task<std::optional<AuthAnswer>> Backend::signIn(std::optional<QString> email,
                                                       std::optional<QString> password) {
    return readAnswer(m_api.callApi(QString(protocol::kAuthPath),
                                    FormFields{{QString(field::kEmail), std::move(email)},
                                               {QString(field::kPassword), std::move(password)}}),
                      readAuthAnswer, "sign-in");
}

QCoro::Task<std::optional<AuthAnswer>> Backend::registerAccount(std::optional<QString> email,
                                                                std::optional<QString> password) {
    // The email goes under kCreate instead of kEmail, the one difference from the sign-in form.
    return readAnswer(m_api.callApi(QString(protocol::kAuthPath),
                                    FormFields{{QString(field::kCreate), std::move(email)},
                                               {QString(field::kPassword), std::move(password)}}),
                      readAuthAnswer, "registration");
}

QCoro::Task<std::optional<AuthAnswer>> Backend::checkAccount(std::optional<QString> email,
                                                             std::optional<QString> password) {
    return readAnswer(m_api.callApi(QString(protocol::kAuthPath),
                                    FormFields{{QString(field::kEmail), std::move(email)},
                                               {QString(field::kPassword), std::move(password)},
                                               {QString(field::kVersion), QString::fromLatin1(kAppVersion)}}),
                      readAuthAnswer, "account check");
}

QCoro::Task<std::optional<AuthAnswer>> Backend::registerKey(std::optional<QString> email,
                                                            std::optional<QString> password,
                                                            std::optional<QString> publicKey) {
    return readAnswer(m_api.callApi(QString(protocol::kAuthPath),
                                    FormFields{{QString(field::kEmail), std::move(email)},
                                               {QString(field::kPassword), std::move(password)},
                                               {QString(field::kPublicKey), std::move(publicKey)}}),
                      readAuthAnswer, "key registration");
}

QCoro::Task<std::optional<AuthAnswer>> Backend::resetPassword(std::optional<QString> email) {
    return readAnswer(
        m_api.callApi(QString(protocol::kAuthPath), FormFields{{QString(field::kReset), std::move(email)}}),
        readAuthAnswer, "password reset");
}

QCoro::Task<std::optional<KeyPair>> Backend::fetchKeyPair() {
    // Without a form callApi makes this a GET, as it does for the catalogue and the closest
    // server.
    return readAnswer(m_api.callApi(QString(protocol::kKeysPath)), readKeyPair, "key pair");
}

QCoro::Task<std::optional<Catalogue>> Backend::fetchCatalogue() {
    return readAnswer(m_api.callApi(QString(protocol::kServersPath)), readCatalogue, "catalogue");
}

QCoro::Task<std::optional<ClosestServer>> Backend::fetchClosestServer() {
    return readAnswer(m_api.callApi(QString(protocol::kClosestPath)), readClosestServer, "closest server");
}

// Missing flags do not all read alike. An empty object gives authenticated and success false, but
// activated true and versionOutdated false: those last two change only on a literal false.
std::optional<AuthAnswer> readAuthAnswer(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    AuthAnswer a;
    a.authenticated = isLiteralTrue(o->value(member::kAuthentication));
    a.activated = !isLiteralFalse(o->value(member::kVerified));
    a.versionOutdated = isLiteralFalse(o->value(member::kVersion));
    a.success = isLiteralTrue(o->value(member::kSuccess));
    // Read whatever the flags say: which flag makes it a refusal is the caller's request's.
    a.message = textOf(o->value(member::kMessage));
    a.ip = textOf(o->value(member::kIp));
    return a;
}

// An object that lacks a key still yields a pair, with that key absent, so each one has to be
// checked before use.
std::optional<KeyPair> readKeyPair(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    return KeyPair{textOf(o->value(member::kPrivateKey)), textOf(o->value(member::kPublicKey))};
}

namespace {
// Qt's JSON reader drops a U+FEFF that opens a text (taking it for a byte order mark), and its writer
// leaves the character raw: written as an escape, and read as one where an older copy has it raw, a
// name that opens with it comes back whole.
QString listText(const QJsonArray &list) {
    QByteArray json = QJsonDocument(list).toJson(QJsonDocument::Compact);
    // These bytes are U+FEFF in UTF-8. The compact writer puts no such character between tokens,
    // so each match lies inside a JSON string, where the escape is valid.
    json.replace("\xEF\xBB\xBF", "\\ufeff");
    return QString::fromUtf8(json);
}

// `text` must be the JSON of `list`: catalogueText returns it as it is and never writes the
// countries out again.
Catalogue readList(const QJsonArray &list, QString text) {
    Catalogue catalogue;
    catalogue.text = std::move(text);
    catalogue.countries.reserve(list.size());
    for (const QJsonValue &c : list)
        catalogue.countries.append(readCountry(c));
    return catalogue;
}
} // namespace

std::optional<Catalogue> readCatalogue(const std::optional<QJsonValue> &answer) {
    if (!answer || !answer->isArray())
        return std::nullopt;
    const QJsonArray list = answer->toArray();
    return readList(list, listText(list));
}

std::optional<ClosestServer> readClosestServer(const std::optional<QJsonValue> &answer) {
    const std::optional<QJsonObject> o = objectOf(answer);
    if (!o)
        return std::nullopt;
    return ClosestServer{textOf(o->value(member::kCountryName)), textOf(o->value(member::kCityName))};
}

Catalogue deepCopy(const Catalogue &catalogue) {
    // A plain QString copy would only raise a reference count; this constructor copies the
    // characters.
    const auto own = [](const QString &text) { return QString(text.constData(), text.size()); };
    Catalogue copy;
    // Unlike the names and servers, the text goes on sharing its buffer with the original.
    copy.text = catalogue.text;
    copy.countries.reserve(catalogue.countries.size());
    for (const CatalogueCountry &country : catalogue.countries) {
        CatalogueCountry c{own(country.name), own(country.code), {}};
        c.cities.reserve(country.cities.size());
        for (const CatalogueCity &city : country.cities)
            c.cities.append(CatalogueCity{own(city.name), city.servers.deepCopy()});
        copy.countries.append(std::move(c));
    }
    return copy;
}

QString catalogueText(const Catalogue &catalogue) {
    return catalogue.text;
}

std::optional<Catalogue> readCatalogueText(const QString &text) {
    QString json = text;
    // The search starts at 1 because a U+FEFF at 0 stands before the list, where an escape would
    // be invalid JSON; the reader drops it there. Empty text finds nothing, so first(1) and
    // sliced(1) are not reached.
    if (json.indexOf(QChar(0xFEFF), 1) > 0)
        json = json.first(1) + json.sliced(1).replace(QChar(0xFEFF), QLatin1String("\\ufeff"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    // Keeps the text as it was given, not the escaped `json`.
    return readList(doc.array(), text);
}

QString serverEntryText(const Catalogue &catalogue, int country, int city, int server) {
    const auto within = [](const auto &list, int i) { return i >= 0 && i < list.size(); };
    // The order matters: each index is used to reach the next list only after its own check has
    // passed.
    if (!within(catalogue.countries, country) || !within(catalogue.countries[country].cities, city) ||
        !within(catalogue.countries[country].cities[city].servers, server))
        return QStringLiteral("{}");
    const CatalogueServer entry = catalogue.countries[country].cities[city].servers[server];
    if (!entry.entry.isNull())
        return entry.entry;
    // QJsonObject keeps its keys sorted, so the order written here does not decide the order in
    // the text. Kept entries went through a QJsonObject too and follow the same order.
    return compactText(
        QJsonObject{{QString(member::kServerIp), entry.ip}, {QString(member::kPublicKey), entry.publicKey}});
}

QString websiteHome(const AppSettings &settings) {
    return settings.websiteUrl;
}
QString websiteHelp(const AppSettings &settings) {
    // The two parts are joined as they are, so any slash between them must come from one of them.
    return settings.websiteUrl + protocol::kHelpPage;
}
QString websiteTerms(const AppSettings &settings) {
    return settings.websiteUrl + protocol::kTermsPage;
}
QString websitePrivacy(const AppSettings &settings) {
    return settings.websiteUrl + protocol::kPrivacyPage;
}

} // namespace velmora
