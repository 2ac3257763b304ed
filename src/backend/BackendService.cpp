#include "BackendService.h"

#include "TunnelValues.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcBackend, "velmora.backend")

namespace velmora::backend {

namespace {

const QString kAuthPath = QStringLiteral("/vpn-auth.php");
const QString kKeysPath = QStringLiteral("/vpn-keys.php");
const QString kServersPath = QStringLiteral("/vpn-servers.php");
const QString kClosestPath = QStringLiteral("/vpn-closest.php");
const QString kActivatePath = QStringLiteral("/activate");
const QString kResetPath = QStringLiteral("/reset-password");
const QString kOutboxPath = QStringLiteral("/outbox");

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

HttpReply json(const QJsonObject &object, int status = 200) {
    HttpReply r;
    r.status = status;
    r.contentType = "application/json; charset=utf-8";
    r.headers = {{"Cache-Control", "no-store"}};
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

// A refusal of the request itself: a field set, size, encoding or value the endpoint does not take.
HttpReply refusal(int status, const QString &message) {
    return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), message}}, status);
}

HttpReply methodNotAllowed(const QByteArray &allow) {
    HttpReply r = refusal(405, QStringLiteral("Method not allowed."));
    r.headers.append({"Allow", allow});
    return r;
}

HttpReply html(const QString &title, const QString &content, int status = 200) {
    HttpReply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.headers = {
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"}};
    r.body =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>%1 - Velmora VPN</title>"
                       "<style>body{font-family:sans-serif;background:#10131a;color:#e8eaf0;max-width:40em;"
                       "margin:2em auto;padding:0 1em}a{color:#7aa7ff}</style></head>"
                       "<body><h1>%1</h1>\n%2\n<p><a href=\"/\">Velmora VPN</a> &middot; "
                       "<a href=\"/privacy/\">Privacy</a> &middot; <a href=\"/terms/\">Terms</a> &middot; "
                       "<a href=\"/vpn-chat.php\">Help</a></p></body></html>\n")
            .arg(title.toHtmlEscaped(), content)
            .toUtf8();
    return r;
}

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
    const qsizetype at = email.lastIndexOf(u'@');
    if (at <= 0 || at == email.size() - 1)
        return false;
    for (const QChar c : email) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph ||
            QStringView(u"<>\",;\\()[]").contains(c))
            return false;
    }
    return !email.mid(at + 1).contains(u'@');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<QString> decodeComponent(QByteArrayView raw) {
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int hi = hexValue(raw[i + 1]);
            const int lo = hexValue(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    // NUL has no business in any field; SQLite and C strings would cut it there.
    if (text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

QString pageLink(const QString &href, const QString &text) {
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

QByteArray HttpReply::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<QList<quint32>> parseVersion(const QString &text) {
    if (text.isEmpty() || text.size() > BackendService::kMaxVersion)
        return std::nullopt;
    QList<quint32> parts;
    for (const QStringView part : QStringView(text).split(u'.')) {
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

int compareVersions(const QList<quint32> &a, const QList<quint32> &b) {
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const quint32 x = i < a.size() ? a[i] : 0;
        const quint32 y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<QHash<QString, QString>> parseForm(const QByteArray &body) {
    QHash<QString, QString> fields;
    if (body.isEmpty())
        return fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            return std::nullopt;
        const std::optional<QString> name = decodeComponent(pair.left(eq));
        const std::optional<QString> value = decodeComponent(pair.mid(eq + 1));
        if (!name || !value || fields.contains(*name))
            return std::nullopt;
        fields.insert(*name, *value);
    }
    return fields;
}

BackendService::BackendService(BackendConfig config, AccountStore &store, Outbox &outbox,
                               PeerRegistrar &registrar)
    : m_config(std::move(config)), m_store(store), m_outbox(outbox), m_registrar(registrar),
      m_catalogueBody(QJsonDocument(m_config.catalogue).toJson(QJsonDocument::Compact)) {
    m_dummyHash = m_config.hashing.hash(randomToken()).value_or(QString());
}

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

HttpReply BackendService::handle(const HttpRequest &request) {
    HttpReply reply;
    const QString &path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    if (request.body.size() > kMaxBody) {
        reply = refusal(413, QStringLiteral("The request is too large."));
    } else if (path == kAuthPath) {
        reply = post ? auth(request) : methodNotAllowed("POST");
    } else if (path == kKeysPath || path == kServersPath || path == kClosestPath) {
        if (!get)
            reply = methodNotAllowed("GET");
        else if (!request.query.isEmpty() || !request.body.isEmpty())
            reply = refusal(400, QStringLiteral("This request takes no fields."));
        else if (path == kKeysPath)
            reply = keyPair();
        else if (path == kServersPath) {
            reply = json({});
            reply.body = m_catalogueBody; // shared, not copied
        } else if (m_config.closestCountry.isEmpty())
            reply = refusal(503, QStringLiteral("No server is available."));
        else
            reply = json({{QStringLiteral("country_name"), m_config.closestCountry},
                          {QStringLiteral("city_name"), m_config.closestCity}});
    } else if (path == kActivatePath) {
        reply = get ? activatePage(request) : methodNotAllowed("GET");
    } else if (path == kResetPath) {
        reply = get || post ? resetPage(request) : methodNotAllowed("GET, POST");
    } else if (!get) {
        reply = methodNotAllowed("GET");
    } else if (path == QLatin1String("/")) {
        reply =
            html(QStringLiteral("Velmora VPN"),
                 QStringLiteral("<p>Private, fast WireGuard VPN for your desktop.</p>"
                                "<p>This is the lab's website. Mail the lab would send is listed in the ") +
                     pageLink(kOutboxPath, QStringLiteral("outbox")) + QStringLiteral(".</p>"));
    } else if (path == QLatin1String("/privacy/") || path == QLatin1String("/privacy")) {
        reply = html(
            QStringLiteral("Privacy Policy"),
            QStringLiteral("<p>We keep your e-mail address, a hash of your password, your WireGuard public "
                           "key and your tunnel address. We do not keep traffic logs and never see your "
                           "private key after it was handed to you.</p>"));
    } else if (path == QLatin1String("/terms/") || path == QLatin1String("/terms")) {
        reply = html(
            QStringLiteral("Terms of Service"),
            QStringLiteral("<p>Use the service lawfully and do not attack its servers or other users. The "
                           "service is provided as it is, without warranty.</p>"));
    } else if (path == QLatin1String("/vpn-chat.php")) {
        reply = html(QStringLiteral("Help"),
                     QStringLiteral("<p>Need help? Our support team answers here. In the lab, "
                                    "nobody is on the other end.</p>"));
    } else if (path == kOutboxPath) {
        reply = outboxPage();
    } else {
        reply = refusal(404, QStringLiteral("Not found."));
    }
    // Method, path and status only: bodies and queries carry passwords and tokens.
    qCInfo(lcBackend).noquote() << QString::fromLatin1(request.method.left(16)) << path.left(200)
                                << reply.status;
    return reply;
}

HttpReply BackendService::auth(const HttpRequest &request) {
    if (!request.contentType.isEmpty()) {
        const QByteArray type = request.contentType.split(';').first().trimmed().toLower();
        if (type != "application/x-www-form-urlencoded")
            return refusal(415, QStringLiteral("Send the fields as a form."));
    }
    if (!request.query.isEmpty())
        return refusal(400, QStringLiteral("Send the fields in the body."));
    const std::optional<QHash<QString, QString>> form = parseForm(request.body);
    if (!form)
        return refusal(400, QStringLiteral("The form could not be read."));
    const QHash<QString, QString> &f = *form;
    QStringList names = f.keys();
    names.sort();
    const QString set = names.join(u',');

    for (auto it = f.constBegin(); it != f.constEnd(); ++it) {
        const qsizetype cap = it.key() == QLatin1String("password")  ? kMaxPassword
                              : it.key() == QLatin1String("version") ? kMaxVersion
                                                                     : kMaxEmail;
        if (it.value().size() > cap)
            return refusal(400, it.key() == QLatin1String("password")
                                    ? kPasswordTooLong
                                    : QStringLiteral("A field is too long."));
    }

    const QString email = f.value(QStringLiteral("email"));
    const QString password = f.value(QStringLiteral("password"));
    if (set == QLatin1String("create,password"))
        return registerAccount(f.value(QStringLiteral("create")), password);
    if (set == QLatin1String("email,password"))
        return signIn(email, password);
    if (set == QLatin1String("email,password,version"))
        return checkAccount(email, password, f.value(QStringLiteral("version")));
    if (set == QLatin1String("email,password,publickey"))
        return registerKey(email, password, f.value(QStringLiteral("publickey")));
    if (set == QLatin1String("reset"))
        return resetRequest(f.value(QStringLiteral("reset")));
    return refusal(400, QStringLiteral("Unknown request."));
}

std::optional<AccountStore::Account> BackendService::authenticate(const QString &email,
                                                                  const QString &password) {
    std::optional<AccountStore::Account> account =
        email.isEmpty() || password.isEmpty() ? std::nullopt : m_store.findAccount(email);
    if (!account) {
        if (!m_dummyHash.isEmpty())
            PasswordHashing::verify(m_dummyHash, password);
        return std::nullopt;
    }
    if (!PasswordHashing::verify(account->passwordHash, password))
        return std::nullopt;
    return account;
}

HttpReply BackendService::signIn(const QString &email, const QString &password) {
    if (authenticate(email, password))
        return json({{QStringLiteral("authentication"), true}});
    return json({{QStringLiteral("authentication"), false}, {QStringLiteral("message"), kWrongCredentials}});
}

HttpReply BackendService::registerAccount(const QString &email, const QString &password) {
    auto failure = [](const QString &message) {
        return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), message}});
    };
    if (!isPlausibleEmail(email))
        return failure(kBadEmail);
    if (password.isEmpty())
        return failure(kEmptyPassword);
    // Cheap refusal first; the UNIQUE constraint still decides when two arrive at once.
    if (m_store.findAccount(email))
        return failure(kEmailTaken);
    const std::optional<QString> hash = m_config.hashing.hash(password);
    if (!hash)
        return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), kTryLater}}, 500);
    const QString token = randomToken();
    switch (m_store.createAccount(email, *hash, token)) {
    case AccountStore::Created::Taken:
        return failure(kEmailTaken);
    case AccountStore::Created::Failed:
        return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), kTryLater}}, 500);
    case AccountStore::Created::Yes:
        break;
    }
    const QString link = m_config.websiteUrl + kActivatePath + QStringLiteral("?token=") + token;
    if (!m_outbox.write(
            {email,
             QStringLiteral("Activate your Velmora VPN account"),
             QStringLiteral("Welcome to Velmora VPN.\n\nOpen this link to activate your account:\n%1\n")
                 .arg(link),
             {}}))
        qCWarning(lcBackend) << "the activation mail could not be written";
    return json({{QStringLiteral("success"), true}});
}

HttpReply BackendService::checkAccount(const QString &email, const QString &password,
                                       const QString &version) {
    const std::optional<QList<quint32>> sent = parseVersion(version);
    const bool current = !m_config.minVersion || (sent && compareVersions(*sent, *m_config.minVersion) >= 0);
    const std::optional<AccountStore::Account> account = authenticate(email, password);
    if (!account)
        return json({{QStringLiteral("authentication"), false},
                     {QStringLiteral("version"), current},
                     {QStringLiteral("message"), kWrongCredentials}});
    return json({{QStringLiteral("authentication"), true},
                 {QStringLiteral("verified"), account->activated},
                 {QStringLiteral("version"), current}});
}

HttpReply BackendService::registerKey(const QString &email, const QString &password,
                                      const QString &publicKey) {
    // The key is checked before anything else looks at it.
    // All zeros is the one well-formed key no peer can have: it would match any handshake's
    // low-order point, and wg treats it as "no key".
    const std::optional<QByteArray> rawKey = velmora::shared::decodeWireGuardKey(publicKey);
    if (!rawKey || rawKey->count('\0') == rawKey->size())
        return refusal(400, kBadKey);
    const std::optional<AccountStore::Account> account = authenticate(email, password);
    if (!account)
        return json(
            {{QStringLiteral("authentication"), false}, {QStringLiteral("message"), kWrongCredentials}});
    auto failure = [](const QString &message, int status = 200) {
        return json({{QStringLiteral("authentication"), true},
                     {QStringLiteral("success"), false},
                     {QStringLiteral("message"), message}},
                    status);
    };
    const AccountStore::Assignment a =
        m_store.assignAddress(account->id, publicKey, m_config.poolFirst, m_config.poolLast);
    switch (a.result) {
    case AccountStore::Assignment::Result::PoolFull:
        qCWarning(lcBackend) << "the address pool is full";
        return failure(kPoolFull);
    case AccountStore::Assignment::Result::KeyOfOtherAccount:
        return failure(kKeyOfOther);
    case AccountStore::Assignment::Result::Failed:
        return failure(kTryLater, 500);
    case AccountStore::Assignment::Result::Assigned:
        break;
    }
    const QString ip = velmora::shared::ipv4Text(a.address);
    QString error;
    // Also for a known key: the exit may have restarted since and lost its peers.
    if (!m_registrar.addPeer(publicKey, ip, &error)) {
        qCWarning(lcBackend).noquote() << "cannot add the peer to the exit:" << error;
        if (a.isNew)
            m_store.releaseKey(publicKey);
        return failure(kExitFailed, 502);
    }
    return json({{QStringLiteral("authentication"), true}, {QStringLiteral("ip"), ip}});
}

HttpReply BackendService::resetRequest(const QString &email) {
    const std::optional<AccountStore::Account> account =
        email.isEmpty() ? std::nullopt : m_store.findAccount(email);
    if (!account)
        return json({{QStringLiteral("success"), false}});
    const QString token = randomToken();
    if (!m_store.addResetToken(account->id, token, QDateTime::currentSecsSinceEpoch() + kResetLifetimeSecs))
        return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), kTryLater}}, 500);
    const QString link = m_config.websiteUrl + kResetPath + QStringLiteral("?token=") + token;
    if (!m_outbox.write({account->email,
                         QStringLiteral("Reset your Velmora VPN password"),
                         QStringLiteral("Someone asked to reset the password of your Velmora VPN account.\n\n"
                                        "Open this link within 24 hours to choose a new one:\n%1\n\n"
                                        "If it was not you, ignore this mail.\n")
                             .arg(link),
                         {}}))
        return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), kTryLater}}, 500);
    return json({{QStringLiteral("success"), true}});
}

HttpReply BackendService::keyPair() {
    const std::optional<WireGuardKeyPair> pair = generateKeyPair();
    if (!pair)
        return refusal(500, kTryLater);
    // Only here: handed over once, never stored or logged.
    return json(
        {{QStringLiteral("privatekey"), pair->privateKey}, {QStringLiteral("publickey"), pair->publicKey}});
}

HttpReply BackendService::activatePage(const HttpRequest &request) {
    const std::optional<QHash<QString, QString>> query = parseForm(request.query);
    const QString token = query ? query->value(QStringLiteral("token")) : QString();
    if (!isHexToken(token) || !m_store.activate(token))
        return html(
            QStringLiteral("Activation failed"),
            QStringLiteral("<p>This activation link is not valid, or the account is already active.</p>"),
            404);
    return html(QStringLiteral("Account activated"),
                QStringLiteral("<p>Your account is active. Go back to Velmora VPN to continue.</p>"));
}

HttpReply BackendService::resetPage(const HttpRequest &request) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString invalid = QStringLiteral("<p>This reset link is not valid or has expired.</p>");
    if (request.method == "GET") {
        const std::optional<QHash<QString, QString>> query = parseForm(request.query);
        const QString token = query ? query->value(QStringLiteral("token")) : QString();
        if (!isHexToken(token) || !m_store.hasResetToken(token, now))
            return html(QStringLiteral("Reset password"), invalid, 404);
        return html(QStringLiteral("Reset password"),
                    QStringLiteral("<form method=\"post\" action=\"%1\">"
                                   "<input type=\"hidden\" name=\"token\" value=\"%2\">"
                                   "<p><label>New password <input type=\"password\" name=\"password\" "
                                   "maxlength=\"%3\" required></label></p>"
                                   "<p><button type=\"submit\">Set password</button></p></form>")
                        .arg(kResetPath, token)
                        .arg(kMaxPassword));
    }
    const std::optional<QHash<QString, QString>> form = parseForm(request.body);
    if (!form || form->size() != 2 || !form->contains(QStringLiteral("token")) ||
        !form->contains(QStringLiteral("password")))
        return html(QStringLiteral("Reset password"), QStringLiteral("<p>The form could not be read.</p>"),
                    400);
    const QString token = form->value(QStringLiteral("token"));
    const QString password = form->value(QStringLiteral("password"));
    if (password.isEmpty() || password.size() > kMaxPassword)
        return html(QStringLiteral("Reset password"),
                    QStringLiteral("<p>%1</p>").arg((password.isEmpty() ? kEmptyPassword : kPasswordTooLong)),
                    400);
    const std::optional<QString> hash = m_config.hashing.hash(password);
    if (!isHexToken(token) || !hash || !m_store.resetPassword(token, *hash, now))
        return html(QStringLiteral("Reset password"), invalid, 404);
    return html(QStringLiteral("Password changed"),
                QStringLiteral("<p>Your new password is set. Sign in with it in Velmora VPN.</p>"));
}

HttpReply BackendService::outboxPage() {
    QString content = QStringLiteral("<p>Mail the lab would have sent, newest first.</p>");
    const QList<Outbox::Mail> mails = m_outbox.list();
    if (mails.isEmpty())
        content += QStringLiteral("<p>The outbox is empty.</p>");
    for (const Outbox::Mail &mail : mails) {
        content += QStringLiteral("<section><h2>%1</h2><p>To: %2<br>%3</p>")
                       .arg(mail.subject.toHtmlEscaped(), mail.to.toHtmlEscaped(),
                            mail.written.toString(Qt::ISODate).toHtmlEscaped());
        for (const QString &line : mail.body.split(u'\n')) {
            if (line.startsWith(m_config.websiteUrl + u'/'))
                content += QStringLiteral("<p>") + pageLink(line, line) + QStringLiteral("</p>");
        }
        content += QStringLiteral("</section>");
    }
    return html(QStringLiteral("Outbox"), content);
}

} // namespace velmora::backend
