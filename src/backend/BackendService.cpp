/*
 * Turns each HTTP request into one reply. handle() awaits auth() or resetPage() for requests that
 * may need a password worker and leaves the rest to the synchronous route(). auth() picks an
 * operation from the exact set of form fields; those that take an existing password go through
 * authenticate() before they act on its account. The rate counters are shared by all requests, and
 * where they apply they are tested before any hashing. Other requests can run during a co_await,
 * so registration and password reset read the time anew afterwards and let the store have the last
 * word.
 */
#include "BackendService.h"

#include "BackendProtocol.h"
#include "TunnelValues.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcBackend, "velmora.backend")

namespace velmora::backend {

namespace {

namespace field = velmora::protocol::field;
namespace member = velmora::protocol::member;

// The slash in front makes these comparable, by exact match, with the path of a request. The same
// strings are appended to the website's address when a mailed link is built.
const QString kAuthPath = u'/' + velmora::protocol::kAuthPath;
const QString kKeysPath = u'/' + velmora::protocol::kKeysPath;
const QString kServersPath = u'/' + velmora::protocol::kServersPath;
const QString kClosestPath = u'/' + velmora::protocol::kClosestPath;
const QString kActivatePath = QStringLiteral("/activate");
const QString kResetPath = QStringLiteral("/reset-password");
const QString kOutboxPath = QStringLiteral("/outbox");

// 86400 seconds. The reset mail says "24 hours" in fixed words, so the two have to change
// together.
constexpr qint64 kResetLifetimeSecs = 24 * 60 * 60;

// Texts the client shows word for word.
const QString kWrongCredentials = QStringLiteral("Incorrect email or password.");
const QString kEmptyPassword = QStringLiteral("Please enter a password.");
const QString kPasswordTooLong = QStringLiteral("Your password is too long.");
const QString kBadEmail = QStringLiteral("Please enter a valid email address.");
const QString kEmailTaken = QStringLiteral("An account with this email already exists.");
const QString kTryLater = QStringLiteral("Something went wrong on our side. Please try again later.");
const QString kPoolFull = QStringLiteral("No VPN address is free right now. Please try again later.");
const QString kBadKey = QStringLiteral("The public key is not a valid WireGuard key.");
const QString kKeyOfOther = QStringLiteral("This key belongs to another account.");
const QString kExitFailed =
    QStringLiteral("The VPN server could not be set up for you. Please try again later.");
const QString kNotActivated = QStringLiteral("Please activate your account to continue.");

// Rounds up to whole minutes, so that a client which waits as told does not come back too early:
// 60 seconds give (60 + 59) / 60 = 1 minute, 61 seconds give 120 / 60 = 2 minutes.
QString tooManyAttempts(qint64 retryAfterSecs) {
    const qint64 minutes = (retryAfterSecs + 59) / 60;
    return QStringLiteral("Too many attempts. Please try again in %1 minute%2.")
        .arg(minutes)
        .arg(minutes == 1 ? QString() : QStringLiteral("s"));
}

// The base of the JSON answers. no-store matters because some of them carry a private key or the
// state of an account; callers that need more headers append to the list set here.
HttpReply json(const QJsonObject &object, int status = 200) {
    HttpReply r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.headers = {{"Cache-Control", "no-store"}};
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

// A refusal for going over a limit, in the request's own failure shape: the client shows its
// message only from a 200 answer.
HttpReply limited(QJsonObject failure, qint64 retryAfterSecs) {
    // The failure object came by value, so the caller's own members stay beside the message. The
    // exact seconds go into Retry-After, while the text has only the rounded minutes.
    failure.insert(member::kMessage, tooManyAttempts(retryAfterSecs));
    HttpReply r = json(failure);
    r.headers.append({"Retry-After", QByteArray::number(retryAfterSecs)});
    return r;
}

// The password workers are all taken and their queue is full: this instance is overloaded, so
// the client had better try its other host.
HttpReply busy() {
    HttpReply r = json({{member::kSuccess, false}, {member::kMessage, kTryLater}}, 503);
    r.headers.append({QByteArray("Retry-After"), QByteArray("5")});
    return r;
}

// A refusal of the request itself: a field set, size, encoding or value the endpoint does not take.
HttpReply refusal(int status, const QString &message) {
    return json({{member::kSuccess, false}, {member::kMessage, message}}, status);
}

// HTTP requires a 405 answer to name the methods the path does take, so each caller passes its own
// list.
HttpReply methodNotAllowed(const QByteArray &allow) {
    HttpReply r = refusal(405, QStringLiteral("Method not allowed."));
    r.headers.append({"Allow", allow});
    return r;
}

// Puts a page into the common frame. The title is escaped here but the content goes in as markup,
// so callers must escape whatever in it comes from outside.
HttpReply html(const QString &title, const QString &content, int status = 200) {
    HttpReply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    // The policy forbids scripts and outside resources. The inline style needs its exception, and
    // form-action 'self' is what lets the activation and reset forms be posted back to this site.
    r.headers = {
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"}};
    // The texts are filled in by one arg() call rather than a chain: a chain would search text
    // already inserted for markers, so a "%3" inside the content would be replaced too.
    r.body =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>%1 - Velmora VPN</title>"
                       "<style>body{font-family:sans-serif;background:#10131a;color:#e8eaf0;max-width:40em;"
                       "margin:2em auto;padding:0 1em}a{color:#7aa7ff}</style></head>"
                       "<body><h1>%1</h1>\n%2\n<p><a href=\"/\">Velmora VPN</a> &middot; "
                       "<a href=\"%3\">Privacy</a> &middot; <a href=\"%4\">Terms</a> &middot; "
                       "<a href=\"%5\">Help</a></p></body></html>\n")
            .arg(title.toHtmlEscaped(), content, velmora::protocol::kPrivacyPage,
                 velmora::protocol::kTermsPage, velmora::protocol::kHelpPage)
            .toUtf8();
    return r;
}

// Exactly 64 lower-case hex digits. Links made from randomToken() only work while its tokens have
// this form. A string that passes can go into HTML or a URL without escaping, and the page
// handlers rely on that.
bool isHexToken(const QString &text) {
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// Enough of an address to send mail to, and nothing that could break a mail header or a page.
bool isPlausibleEmail(const QString &email) {
    if (email.isEmpty() || email.size() > BackendService::kMaxEmail)
        return false;
    // -1 means there is no @, 0 that nothing stands before it, and size - 1 that nothing follows:
    // "a@" has its @ at 1 = 2 - 1 and is refused.
    const qsizetype at = email.lastIndexOf(u'@');
    if (at <= 0 || at == email.size() - 1)
        return false;
    for (const QChar c : email) {
        // Up to 0x20 covers space, tab, CR and LF, which could start a new mail header line. The
        // category tests add the control characters above 0x7f and the Unicode line breaks.
        // Letters outside ASCII pass.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph ||
            QStringView(u"<>\",;\\()[]").contains(c))
            return false;
    }
    return !email.mid(at + 1).contains(u'@');
}

// Returns 0 to 15, or -1 for anything that is not a hex digit, which the caller must test before
// it combines two of them.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes one form name or value. It works on bytes first and converts to text at the end, because
// one character may be spread over several escapes: "%C3%A9" becomes the bytes 195 and 169, which
// together are one letter.
std::optional<QString> decodeComponent(QByteArrayView raw) {
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // An escape needs two more characters. In "a%4" the % is at 1 and 1 + 2 >= 3, so it is
            // refused rather than read past the end.
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int hi = hexValue(raw[i + 1]);
            const int lo = hexValue(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It is appended as a finished byte and not
            // looked at again, so it does not turn into a space.
            bytes.append(char(hi * 16 + lo));
            // Skips the two digits; the loop's own step then moves past the last of them.
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would keep it
    // and wait for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString, not auto: decode() returns a proxy that does its work when it is
    // converted, and hasError() below has nothing to report until then.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    // NUL has no business in any field; SQLite and C strings would cut it there.
    if (text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

// Escapes both parts, quotes included, so the address cannot end the attribute it stands in. The
// result is markup and must not be escaped again.
QString pageLink(const QString &href, const QString &text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

// The first header of that name wins, whatever its letter case. An absent header and one with an
// empty value both come back empty.
QByteArray HttpReply::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Reads dotted decimal numbers: "1.10.2" gives 1, 10, 2. Signs, spaces, suffixes such as "-beta"
// and empty parts, as in "1." or "1..2", make the whole text invalid.
std::optional<QList<quint32>> parseVersion(const QString &text) {
    if (text.isEmpty() || text.size() > BackendService::kMaxVersion)
        return std::nullopt;
    QList<quint32> parts;
    for (const QStringView part : QStringView(text).split(u'.')) {
        // Nine digits are at most 999999999, which fits a quint32, so the sum below cannot
        // overflow. Ten digits could.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        quint32 value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + quint32(c.unicode() - u'0');
        }
        parts.append(value);
    }
    return parts;
}

// Compares number by number and returns -1, 0 or 1. Missing parts count as 0, so 1.2 equals 1.2.0,
// and 1.10 is above 1.9 because 10 > 9.
int compareVersions(const QList<quint32> &a, const QList<quint32> &b) {
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint32 x = i < a.size() ? a[i] : 0;
        const quint32 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// Used for request bodies and for queries alike. Either the whole form is readable or there is no
// result: one bad pair refuses it all. Empty input is a valid form without fields.
std::optional<QHash<QString, QString>> parseForm(const QByteArray &body) {
    QHash<QString, QString> fields;
    if (body.isEmpty())
        return fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // Refuses a pair without "=" or without a name. A trailing "&" leaves an empty last pair
        // and fails here too. "name=" is accepted with an empty value.
        if (eq <= 0)
            return std::nullopt;
        const std::optional<QString> name = decodeComponent(pair.left(eq));
        // Only the first "=" separates, so later ones belong to the value: "a=b=c" gives "b=c".
        const std::optional<QString> value = decodeComponent(pair.mid(eq + 1));
        // Duplicates are compared after decoding, so "a=1&%61=2" is refused as well. Without this,
        // which of the values counts would depend on their order.
        if (!name || !value || fields.contains(*name))
            return std::nullopt;
        fields.insert(*name, *value);
    }
    return fields;
}

// config is moved from at once, so the other initialisers read m_config; that needs m_config to be
// declared before the members built from it. The store, outbox, registrar and password worker are
// held by reference and must outlive the service. The catalogue is turned into text once, here,
// and not for each request.
BackendService::BackendService(BackendConfig config, AccountStore &store, Outbox &outbox,
                               PeerRegistrar &registrar, PasswordWorker &passwords)
    : m_config(std::move(config)), m_store(store), m_outbox(outbox), m_registrar(registrar),
      m_passwords(passwords),
      m_catalogueBody(QJsonDocument(m_config.catalogue).toJson(QJsonDocument::Compact)),
      m_checksPerAddress(m_config.limits.passwordChecksPerAddress.count,
                         m_config.limits.passwordChecksPerAddress.windowSecs),
      m_failuresPerAccount(m_config.limits.failedSignInsPerAccount.count,
                           m_config.limits.failedSignInsPerAccount.windowSecs),
      m_registrationsPerAddress(m_config.limits.registrationsPerAddress.count,
                                m_config.limits.registrationsPerAddress.windowSecs),
      m_registrationsPerAccount(m_config.limits.registrationsPerAccount.count,
                                m_config.limits.registrationsPerAccount.windowSecs),
      m_resetsPerAddress(m_config.limits.resetsPerAddress.count, m_config.limits.resetsPerAddress.windowSecs),
      m_resetsPerAccount(m_config.limits.resetsPerAccount.count,
                         m_config.limits.resetsPerAccount.windowSecs) {}

// Seconds since the epoch, from the configured clock if there is one. Limits, activation and reset
// lifetimes are all measured with it, so they move together when the clock is replaced.
qint64 BackendService::now() const {
    return m_config.clock ? m_config.clock() : QDateTime::currentSecsSinceEpoch();
}

// Reads "first-last". There must be exactly one dash, and the first address must not lie above the
// last; equal ends are accepted and make a pool of one address.
std::optional<QPair<quint32, quint32>> BackendService::parsePool(const QString &text) {
    const QStringList ends = text.split(u'-');
    if (ends.size() != 2)
        return std::nullopt;
    const std::optional<quint32> first = velmora::shared::parseIpv4(ends[0]);
    const std::optional<quint32> last = velmora::shared::parseIpv4(ends[1]);
    if (!first || !last || *first > *last)
        return std::nullopt;
    return QPair<quint32, quint32>(*first, *last);
}

// error must point to a string: it is written without a test, and only on failure. Only the outer
// list is checked, not what its entries hold.
std::optional<QJsonArray> BackendService::readCatalogue(const QByteArray &jsonText, QString *error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(jsonText, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isArray()) {
        *error = QStringLiteral("the catalogue is not a JSON list");
        return std::nullopt;
    }
    return doc.array();
}

// The request is taken by value because the coroutine may outlive the caller's statement; a
// reference could dangle after the first co_await.
QCoro::Task<HttpReply> BackendService::handle(HttpRequest request) {
    HttpReply reply;
    // Only a body within the cap and a fitting method lead to a coroutine. Everything else on
    // these paths falls through to route(), which produces the 413 or 405 for it.
    if (request.body.size() <= kMaxBody && request.method == "POST" && request.path == kAuthPath) {
        QCoro::Task<HttpReply> pending = auth(request);
        reply = co_await pending;
    } else if (request.body.size() <= kMaxBody && (request.method == "GET" || request.method == "POST") &&
               request.path == kResetPath) {
        QCoro::Task<HttpReply> pending = resetPage(request);
        reply = co_await pending;
    } else
        reply = route(request);
    // Method, path and status only: bodies and queries carry passwords and tokens.
    qCInfo(lcBackend).noquote() << QString::fromLatin1(request.method.left(16)) << request.path.left(200)
                                << reply.status;
    co_return reply;
}

// Answers what needs no password worker, without suspending. The order of the tests decides which
// error a request gets when several would fit.
HttpReply BackendService::route(const HttpRequest &request) {
    const QString &path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    // Before the paths, so that an oversized POST to the sign-in path is told about its size and
    // not, by the next test, that POST is not allowed.
    if (request.body.size() > kMaxBody)
        return refusal(413, QStringLiteral("The request is too large."));
    // handle() has already taken the POST requests for this path, so another method was used.
    if (path == kAuthPath)
        return methodNotAllowed("POST");
    if (path == kKeysPath || path == kServersPath || path == kClosestPath) {
        if (!get)
            return methodNotAllowed("GET");
        if (!request.query.isEmpty() || !request.body.isEmpty())
            return refusal(400, QStringLiteral("This request takes no fields."));
        if (path == kKeysPath)
            return keyPair();
        if (path == kServersPath) {
            // json() is called for its status and headers; its empty object is then replaced by
            // the list prepared in the constructor.
            HttpReply reply = json({});
            reply.body = m_catalogueBody; // shared, not copied
            return reply;
        }
        // Only the country decides whether there is a server to name; an empty city is sent as it
        // is.
        if (m_config.closestCountry.isEmpty())
            return refusal(503, QStringLiteral("No server is available."));
        return json(
            {{member::kCountryName, m_config.closestCountry}, {member::kCityName, m_config.closestCity}});
    }
    if (path == kActivatePath)
        return get || post ? activatePage(request) : methodNotAllowed("GET, POST");
    // GET and POST went to resetPage() in handle(), so this is some other method.
    if (path == kResetPath)
        return methodNotAllowed("GET, POST");
    // Everything below is read-only. As this comes before the path is known to exist, a POST to an
    // unknown path gets 405, not 404.
    if (!get)
        return methodNotAllowed("GET");
    if (path == QLatin1String("/")) {
        QString content = QStringLiteral("<p>Private, fast WireGuard VPN for your desktop.</p>");
        if (m_config.outboxPage)
            content +=
                QStringLiteral("<p>This is the lab's website. Mail the lab would send is listed in the ") +
                pageLink(kOutboxPath, QStringLiteral("outbox")) + QStringLiteral(".</p>");
        return html(QStringLiteral("Velmora VPN"), content);
    }
    if (path == velmora::protocol::kPrivacyPage || path == QLatin1String("/privacy"))
        return html(
            QStringLiteral("Privacy Policy"),
            QStringLiteral("<p>We keep your e-mail address, a hash of your password, your WireGuard public "
                           "key and your tunnel address. We do not keep traffic logs and never see your "
                           "private key after it was handed to you.</p>"));
    if (path == velmora::protocol::kTermsPage || path == QLatin1String("/terms"))
        return html(
            QStringLiteral("Terms of Service"),
            QStringLiteral("<p>Use the service lawfully and do not attack its servers or other users. The "
                           "service is provided as it is, without warranty.</p>"));
    if (path == velmora::protocol::kHelpPage)
        return html(QStringLiteral("Help"),
                    QStringLiteral("<p>Need help? Our support team answers here. In the lab, "
                                   "nobody is on the other end.</p>"));
    // Every activation and reset link is on it: only where the lab asks for it.
    if (path == kOutboxPath && m_config.outboxPage)
        return outboxPage();
    // The outbox path ends here too when its page is switched off, and then looks like any unknown
    // path.
    return refusal(404, QStringLiteral("Not found."));
}

// Serves several operations on one path. It checks the form as a whole, then starts the operation
// that its field names select.
QCoro::Task<HttpReply> BackendService::auth(HttpRequest request) {
    // A request without a content type is let through and judged by its body. Parameters are cut
    // off before the comparison, so "application/x-www-form-urlencoded; charset=UTF-8" passes.
    if (!request.contentType.isEmpty()) {
        const QByteArray type = request.contentType.split(';').first().trimmed().toLower();
        if (type != "application/x-www-form-urlencoded")
            co_return refusal(415, QStringLiteral("Send the fields as a form."));
    }
    if (!request.query.isEmpty())
        co_return refusal(400, QStringLiteral("Send the fields in the body."));
    const std::optional<QHash<QString, QString>> form = parseForm(request.body);
    if (!form)
        co_return refusal(400, QStringLiteral("The form could not be read."));
    const QHash<QString, QString> &f = *form;
    // A hash has no fixed order, so the names are sorted before they are joined: password and
    // email sent in either order give "email,password". One field too many or too few matches
    // nothing. The literals below must spell the field constants in sorted order.
    QStringList names = f.keys();
    names.sort();
    const QString set = names.join(u',');

    for (auto it = f.constBegin(); it != f.constEnd(); ++it) {
        // Lengths are counted in UTF-16 units. The public key and unknown fields fall under the
        // email's cap, so no field goes on unbounded to a lookup or to hashing.
        const qsizetype cap = it.key() == field::kPassword  ? kMaxPassword
                              : it.key() == field::kVersion ? kMaxVersion
                                                            : kMaxEmail;
        if (it.value().size() > cap)
            co_return refusal(400, it.key() == field::kPassword ? kPasswordTooLong
                                                                : QStringLiteral("A field is too long."));
    }

    const QString email = f.value(field::kEmail);
    const QString password = f.value(field::kPassword);
    const QString peer = request.peer;
    // Each call is made before it is awaited, never inside the co_await expression: g++ 12 may
    // destroy the temporaries of that expression (the arguments' copies) twice.
    std::optional<QCoro::Task<HttpReply>> pending;
    if (set == QLatin1String("create,password"))
        pending.emplace(registerAccount(peer, f.value(field::kCreate), password));
    else if (set == QLatin1String("email,password"))
        pending.emplace(signIn(peer, email, password));
    else if (set == QLatin1String("email,password,version"))
        pending.emplace(checkAccount(peer, email, password, f.value(field::kVersion)));
    else if (set == QLatin1String("email,password,publickey"))
        pending.emplace(registerKey(peer, email, password, f.value(field::kPublicKey)));
    // Still empty when the set is "reset" or unknown. The optional keeps the chosen task alive
    // while it is awaited.
    if (pending) {
        HttpReply reply = co_await *pending;
        co_return reply;
    }
    // Needs no hashing, so it is answered without a coroutine.
    if (set == QLatin1String("reset"))
        co_return resetRequest(peer, f.value(field::kReset));
    co_return refusal(400, QStringLiteral("Unknown request."));
}

// The one password check behind signing in, checking an account and registering a key. The
// parameters are values since they are still needed after the co_await. The account in the result
// is filled only for Accepted, and retryAfter only for Limited.
QCoro::Task<BackendService::Checked> BackendService::authenticate(QString peer, QString email,
                                                                  QString password) {
    using Result = Checked::Result;
    const qint64 t = now();
    // Lower case, so that other spellings of one address share a count instead of each getting a
    // fresh allowance.
    const QString accountKey = email.toLower();
    // Refused before any hashing: an address or an account over its limit costs nothing.
    if (m_checksPerAddress.exhausted(peer, t))
        co_return Checked{Result::Limited, {}, m_checksPerAddress.retryAfter(peer, t)};
    // Only failures count here, so an account's owner can sign in often; the address limit above
    // counts every check.
    if (m_failuresPerAccount.exhausted(accountKey, t))
        co_return Checked{Result::Limited, {}, m_failuresPerAccount.retryAfter(accountKey, t)};
    // Counted before the result is known, so right passwords use up the address's allowance too.
    // Requests turned away above are not counted.
    m_checksPerAddress.add(peer, t);
    // An empty email or password is not looked up. It goes on as an unknown account and gets the
    // same refusal.
    std::optional<AccountStore::Account> account =
        email.isEmpty() || password.isEmpty() ? std::nullopt : m_store.findAccount(email);
    // An unknown account is verified too, against an empty hash, so it takes the same route
    // through the workers as a known one. The test of account below keeps it refused whatever the
    // outcome.
    const QString hash = account ? account->passwordHash : QString();
    QCoro::Task<PasswordWorker::Outcome> verifying = m_passwords.verify(hash, password);
    const PasswordWorker::Outcome outcome = co_await verifying;
    // The password was not judged, so this is no failed attempt and must not bring the account
    // closer to its limit.
    if (outcome == PasswordWorker::Outcome::Busy)
        co_return Checked{Result::Busy, {}, 0};
    if (outcome != PasswordWorker::Outcome::Match || !account) {
        // Uses the time after hashing, as the wait may have been long. Unknown addresses are
        // counted as well, so they run into the limit just as real accounts do.
        m_failuresPerAccount.add(accountKey, now());
        co_return Checked{Result::Refused, {}, 0};
    }
    // The account as it was read before hashing; changes made to it meanwhile are not in it.
    co_return Checked{Result::Accepted, *account, 0};
}

// Whether the account is activated plays no part here: checkAccount() reports that, and
// registerKey() enforces it.
QCoro::Task<HttpReply> BackendService::signIn(QString peer, QString email, QString password) {
    QCoro::Task<Checked> checking = authenticate(peer, email, password);
    const Checked checked = co_await checking;
    switch (checked.result) {
    case Checked::Result::Accepted:
        co_return json({{member::kAuthentication, true}});
    case Checked::Result::Limited:
        co_return limited({{member::kAuthentication, false}}, checked.retryAfter);
    case Checked::Result::Busy:
        co_return busy();
    case Checked::Result::Refused:
        break;
    }
    co_return json({{member::kAuthentication, false}, {member::kMessage, kWrongCredentials}});
}

// Creates an account that waits for activation. The cheap checks come first, then the limits, then
// the lookup, and hashing last, so that a request which is going to fail does so early.
QCoro::Task<HttpReply> BackendService::registerAccount(QString peer, QString email, QString password) {
    auto failure = [](const QString &message) {
        return json({{member::kSuccess, false}, {member::kMessage, message}});
    };
    // These checks come before the counters, so a mistyped form uses up none of the allowance.
    if (!isPlausibleEmail(email))
        co_return failure(kBadEmail);
    if (password.isEmpty())
        co_return failure(kEmptyPassword);
    const qint64 t = now();
    const QString accountKey = email.toLower();
    if (m_registrationsPerAddress.exhausted(peer, t))
        co_return limited({{member::kSuccess, false}}, m_registrationsPerAddress.retryAfter(peer, t));
    if (m_registrationsPerAccount.exhausted(accountKey, t))
        co_return limited({{member::kSuccess, false}}, m_registrationsPerAccount.retryAfter(accountKey, t));
    // Counted before the lookup, so attempts on an address that is already taken use up the
    // allowance as well.
    m_registrationsPerAddress.add(peer, t);
    m_registrationsPerAccount.add(accountKey, t);
    // Cheap refusal first; the UNIQUE constraint still decides when two arrive at once.
    const std::optional<AccountStore::Account> existing = m_store.findAccount(email);
    // An account that was never activated does not stop the request here; createAccount() decides
    // what becomes of it.
    if (existing && existing->activated)
        co_return failure(kEmailTaken);
    QCoro::Task<std::optional<QString>> hashing = m_passwords.hash(password);
    const std::optional<QString> hash = co_await hashing;
    if (!hash)
        co_return busy();
    // The token itself goes only into the mailed link. The store gets its digest, and
    // activatePage() computes the same digest from the link to find it again.
    const QString token = randomToken();
    // Read again after hashing, so the activation lifetime does not shrink by the time spent
    // waiting for a worker.
    const qint64 created = now();
    switch (m_store.createAccount(email, *hash, tokenDigest(token), created + m_config.activationLifetimeSecs,
                                  created)) {
    case AccountStore::Created::Taken:
        co_return failure(kEmailTaken);
    case AccountStore::Created::Failed:
        co_return json({{member::kSuccess, false}, {member::kMessage, kTryLater}}, 500);
    case AccountStore::Created::Yes:
        break;
    }
    // The path starts with a slash, so websiteUrl must end without one; "//activate" would match
    // no path in route().
    const QString link = m_config.websiteUrl + kActivatePath + QStringLiteral("?token=") + token;
    // Whole days rounded down, but at least 1: 259200 seconds give 3, 129600 give 1, and 3600 give
    // 0, which is raised to 1.
    const qint64 days = std::max<qint64>(1, m_config.activationLifetimeSecs / 86400);
    if (!m_outbox.write(
            {email,
             QStringLiteral("Activate your Velmora VPN account"),
             QStringLiteral("Welcome to Velmora VPN.\n\nOpen this link within %2 day%3 to activate "
                            "your account:\n%1\n")
                 .arg(link)
                 .arg(days)
                 .arg(days == 1 ? QString() : QStringLiteral("s")),
             {}}))
        qCWarning(lcBackend) << "the activation mail could not be written";
    co_return json({{member::kSuccess, true}});
}

QCoro::Task<HttpReply> BackendService::checkAccount(QString peer, QString email, QString password,
                                                    QString version) {
    // An unreadable version does not refuse the request; it only counts as not current when a
    // minimum is set.
    const std::optional<QList<quint32>> sent = parseVersion(version);
    // Without a minimum every client is current. With a minimum of 1.4, "1.4.0" compares as 0 and
    // is current, while "1.3.9" compares as -1 and is not. It is worked out before the password
    // check because the answer to a wrong password or a limit carries it too.
    const bool current = !m_config.minVersion || (sent && compareVersions(*sent, *m_config.minVersion) >= 0);
    QCoro::Task<Checked> checking = authenticate(peer, email, password);
    const Checked checked = co_await checking;
    switch (checked.result) {
    case Checked::Result::Accepted:
        // A right password on an account not yet activated gives authentication true and verified
        // false, so the client can tell it from a wrong password.
        co_return json({{member::kAuthentication, true},
                        {member::kVerified, checked.account.activated},
                        {member::kVersion, current}});
    case Checked::Result::Limited:
        co_return limited({{member::kAuthentication, false}, {member::kVersion, current}},
                          checked.retryAfter);
    case Checked::Result::Busy:
        co_return busy();
    case Checked::Result::Refused:
        break;
    }
    co_return json({{member::kAuthentication, false},
                    {member::kVersion, current},
                    {member::kMessage, kWrongCredentials}});
}

// Gives a key its tunnel address and makes the exit accept it. The order is fixed: password,
// activation, address from the store, then the exit, which needs that address.
QCoro::Task<HttpReply> BackendService::registerKey(QString peer, QString email, QString password,
                                                   QString publicKey) {
    // The key is checked before anything else looks at it.
    // All zeros is the one well-formed key no peer can have: it would match any handshake's
    // low-order point, and wg treats it as "no key".
    const std::optional<QByteArray> rawKey = velmora::shared::decodeWireGuardKey(publicKey);
    if (!rawKey || rawKey->count('\0') == rawKey->size())
        co_return refusal(400, kBadKey);
    QCoro::Task<Checked> checking = authenticate(peer, email, password);
    const Checked checked = co_await checking;
    switch (checked.result) {
    case Checked::Result::Accepted:
        break;
    case Checked::Result::Limited:
        co_return limited({{member::kAuthentication, false}}, checked.retryAfter);
    case Checked::Result::Busy:
        co_return busy();
    case Checked::Result::Refused:
        co_return json({{member::kAuthentication, false}, {member::kMessage, kWrongCredentials}});
    }
    // authentication stays true in these answers: the password was right, and only the key could
    // not be registered.
    auto failure = [](const QString &message, int status = 200) {
        return json({{member::kAuthentication, true}, {member::kSuccess, false}, {member::kMessage, message}},
                    status);
    };
    // No exit peer, and no address, before the address was shown to be the user's.
    if (!checked.account.activated)
        co_return failure(kNotActivated);
    // Nothing is awaited from here to the answer. The key is stored in the same text form that
    // addPeer() and removePeer() are given, so the store and the exit name a peer alike.
    const AccountStore::Assignment a = m_store.assignAddress(
        checked.account.id, publicKey, m_config.poolFirst, m_config.poolLast, m_config.maxKeysPerAccount);
    switch (a.result) {
    case AccountStore::Assignment::Result::PoolFull:
        qCWarning(lcBackend) << "the address pool is full";
        co_return failure(kPoolFull);
    case AccountStore::Assignment::Result::KeyOfOtherAccount:
        co_return failure(kKeyOfOther);
    case AccountStore::Assignment::Result::Failed:
        co_return failure(kTryLater, 500);
    case AccountStore::Assignment::Result::Assigned:
        break;
    }
    // Filled by the registrar for the log only; the client gets a general text instead. A removal
    // that fails is logged and does not hold up the new key.
    QString error;
    // Keys beyond the account's cap are gone from the store; the exit forgets them too.
    for (const AccountStore::Peer &old : a.removed)
        if (!m_registrar.removePeer(old.publicKey, &error))
            qCWarning(lcBackend).noquote() << "cannot remove a peer from the exit:" << error;
    const QString ip = velmora::shared::ipv4Text(a.address);
    // Also for a known key: the exit may have restarted since and lost its peers.
    if (!m_registrar.addPeer(publicKey, ip, &error)) {
        qCWarning(lcBackend).noquote() << "cannot add the peer to the exit:" << error;
        // Undoes only what this request assigned, so an address is not held by a key the exit does
        // not know. A key known from before keeps its address and can be sent again.
        if (a.isNew)
            m_store.releaseKey(publicKey);
        co_return failure(kExitFailed, 502);
    }
    co_return json({{member::kAuthentication, true}, {member::kIp, ip}});
}

// Mails a reset link. The token is stored before the mail is written, so a link that goes out
// already has its entry in the store.
HttpReply BackendService::resetRequest(const QString &peer, const QString &email) {
    const qint64 t = now();
    const QString accountKey = email.toLower();
    if (m_resetsPerAddress.exhausted(peer, t))
        return limited({{member::kSuccess, false}}, m_resetsPerAddress.retryAfter(peer, t));
    if (m_resetsPerAccount.exhausted(accountKey, t))
        return limited({{member::kSuccess, false}}, m_resetsPerAccount.retryAfter(accountKey, t));
    // Counted whether or not the account exists, so trying many emails from one address runs into
    // its limit. The count per account, below, grows only for accounts that were found.
    m_resetsPerAddress.add(peer, t);
    const std::optional<AccountStore::Account> account =
        email.isEmpty() ? std::nullopt : m_store.findAccount(email);
    if (!account)
        return json({{member::kSuccess, false}});
    m_resetsPerAccount.add(accountKey, t);
    const QString token = randomToken();
    // Runs from the time the request came in: nothing is awaited in between, so t is still
    // current.
    if (!m_store.addResetToken(account->id, tokenDigest(token), t + kResetLifetimeSecs))
        return json({{member::kSuccess, false}, {member::kMessage, kTryLater}}, 500);
    const QString link = m_config.websiteUrl + kResetPath + QStringLiteral("?token=") + token;
    // Sent to the address as the account has it, not as the request spelled it. Without the mail
    // the token is of no use to anyone, so a failed write is reported as an error.
    if (!m_outbox.write({account->email,
                         QStringLiteral("Reset your Velmora VPN password"),
                         QStringLiteral("Someone asked to reset the password of your Velmora VPN account.\n\n"
                                        "Open this link within 24 hours to choose a new one:\n%1\n\n"
                                        "If it was not you, ignore this mail.\n")
                             .arg(link),
                         {}}))
        return json({{member::kSuccess, false}, {member::kMessage, kTryLater}}, 500);
    return json({{member::kSuccess, true}});
}

// Makes a fresh pair at each call and ties it to no account. The public half starts to matter when
// the client sends it to registerKey(). The no-store header from json() keeps the private half out
// of caches.
HttpReply BackendService::keyPair() {
    const std::optional<WireGuardKeyPair> pair = generateKeyPair();
    if (!pair)
        return refusal(500, kTryLater);
    // Only here: handed over once, never stored or logged.
    return json({{member::kPrivateKey, pair->privateKey}, {member::kPublicKey, pair->publicKey}});
}

// GET shows a button; only its POST activates, so a mail scanner that fetches links activates
// nothing.
HttpReply BackendService::activatePage(const HttpRequest &request) {
    const bool get = request.method == "GET";
    // GET brings the token in the query, as the mailed link does; POST brings it in the body, as
    // the form below does. The other place is not looked at.
    const std::optional<QHash<QString, QString>> fields = parseForm(get ? request.query : request.body);
    // An unreadable form and a missing token both become an empty string, which isHexToken()
    // refuses, so they end in the same page as an expired link.
    const QString token = fields ? fields->value(QStringLiteral("token")) : QString();
    const qint64 t = now();
    const QString invalid = QStringLiteral(
        "<p>This activation link is not valid, has expired, or the account is already active.</p>");
    if (!isHexToken(token))
        return html(QStringLiteral("Activation failed"), invalid, 404);
    if (get) {
        // Only looks, and changes nothing, so the link can be opened many times before the button
        // is pressed.
        if (!m_store.hasActivation(tokenDigest(token), t))
            return html(QStringLiteral("Activation failed"), invalid, 404);
        // The token has passed isHexToken(), so it can stand in the attribute unescaped.
        return html(QStringLiteral("Activate your account"),
                    QStringLiteral("<form method=\"post\" action=\"%1\">"
                                   "<input type=\"hidden\" name=\"token\" value=\"%2\">"
                                   "<p><button type=\"submit\">Activate my account</button></p></form>")
                        .arg(kActivatePath, token));
    }
    // Decides anew instead of relying on the earlier GET: the link may have expired or been used
    // since the page was shown.
    if (!m_store.activate(tokenDigest(token), t))
        return html(QStringLiteral("Activation failed"), invalid, 404);
    return html(QStringLiteral("Account activated"),
                QStringLiteral("<p>Your account is active. Go back to Velmora VPN to continue.</p>"));
}

// GET checks the mailed link and shows the form; POST checks it again, hashes the password and
// sets it. Only a successful POST uses the token.
QCoro::Task<HttpReply> BackendService::resetPage(HttpRequest request) {
    const QString invalid = QStringLiteral("<p>This reset link is not valid or has expired.</p>");
    if (request.method == "GET") {
        const std::optional<QHash<QString, QString>> query = parseForm(request.query);
        const QString token = query ? query->value(QStringLiteral("token")) : QString();
        if (!isHexToken(token) || !m_store.hasResetToken(tokenDigest(token), now()))
            co_return html(QStringLiteral("Reset password"), invalid, 404);
        // The first arg() call fills %1 and %2, the second the remaining %3; a hex token cannot
        // bring in a marker of its own. The browser's maxlength counts UTF-16 units, as the size
        // test on the POST does.
        co_return html(QStringLiteral("Reset password"),
                       QStringLiteral("<form method=\"post\" action=\"%1\">"
                                      "<input type=\"hidden\" name=\"token\" value=\"%2\">"
                                      "<p><label>New password <input type=\"password\" name=\"password\" "
                                      "maxlength=\"%3\" required></label></p>"
                                      "<p><button type=\"submit\">Set password</button></p></form>")
                           .arg(kResetPath, token)
                           .arg(kMaxPassword));
    }
    // Exactly the fields token and password: the size of 2 together with both names rules out any
    // other field.
    const std::optional<QHash<QString, QString>> form = parseForm(request.body);
    if (!form || form->size() != 2 || !form->contains(QStringLiteral("token")) ||
        !form->contains(QStringLiteral("password")))
        co_return html(QStringLiteral("Reset password"), QStringLiteral("<p>The form could not be read.</p>"),
                       400);
    const QString token = form->value(QStringLiteral("token"));
    const QString password = form->value(QStringLiteral("password"));
    // Tested here again, because maxlength and required bind only a browser that shows the form.
    if (password.isEmpty() || password.size() > kMaxPassword)
        co_return html(
            QStringLiteral("Reset password"),
            QStringLiteral("<p>%1</p>").arg((password.isEmpty() ? kEmptyPassword : kPasswordTooLong)), 400);
    // No hashing for a token that is not there: a forged form costs nothing.
    if (!isHexToken(token) || !m_store.hasResetToken(tokenDigest(token), now()))
        co_return html(QStringLiteral("Reset password"), invalid, 404);
    QCoro::Task<std::optional<QString>> hashing = m_passwords.hash(password);
    const std::optional<QString> hash = co_await hashing;
    // The token has not been used yet, so the same link still works for another try until it
    // expires.
    if (!hash)
        co_return busy();
    // Checked again as it is used: it may have expired or been used while hashing.
    if (!m_store.resetPassword(tokenDigest(token), *hash, now()))
        co_return html(QStringLiteral("Reset password"), invalid, 404);
    co_return html(QStringLiteral("Password changed"),
                   QStringLiteral("<p>Your new password is set. Sign in with it in Velmora VPN.</p>"));
}

// Shows the mails in the order list() returns them; the heading's "newest first" depends on that
// order.
HttpReply BackendService::outboxPage() {
    QString content = QStringLiteral("<p>Mail the lab would have sent, newest first.</p>");
    const QList<Outbox::Mail> mails = m_outbox.list();
    if (mails.isEmpty())
        content += QStringLiteral("<p>The outbox is empty.</p>");
    for (const Outbox::Mail &mail : mails) {
        // Subject and recipient are escaped, since html() takes the content as markup. One arg()
        // call fills all three, so a "%2" in a subject stays as it is.
        content += QStringLiteral("<section><h2>%1</h2><p>To: %2<br>%3</p>")
                       .arg(mail.subject.toHtmlEscaped(), mail.to.toHtmlEscaped(),
                            mail.written.toString(Qt::ISODate).toHtmlEscaped());
        // Of the body only the lines that are links to this site are shown, which is why the mails
        // put each link on a line of its own. The slash after websiteUrl keeps out a longer host
        // name that merely begins the same way.
        for (const QString &line : mail.body.split(u'\n')) {
            if (line.startsWith(m_config.websiteUrl + u'/'))
                content += QStringLiteral("<p>") + pageLink(line, line) + QStringLiteral("</p>");
        }
        content += QStringLiteral("</section>");
    }
    return html(QStringLiteral("Outbox"), content);
}

} // namespace velmora::backend
