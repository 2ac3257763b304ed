#include "ApiClient.h"

#include "log/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <coroutine>

namespace velmora {

namespace {

constexpr char kFormContentType[] = "application/x-www-form-urlencoded; charset=\"utf-8\"";

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void appendFormComponent(QByteArray &out, const QString &text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out.append(c);
        } else if (c == ' ') {
            out.append('+');
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(kHex[byte >> 4]);
            out.append(kHex[byte & 0x0F]);
        }
    }
}

// Resumes the awaiting coroutine once the reply has finished. The resumption is queued so that it
// never runs inside the reply's own signal emission (the coroutine deletes the reply right after).
// The reply must outlive the wait: it is owned by the waiting coroutine, which only aborts it.
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        m_connection = QObject::connect(
            m_reply, &QNetworkReply::finished, m_reply, [awaiting] { awaiting.resume(); },
            Qt::QueuedConnection);
    }
    void await_resume() { QObject::disconnect(m_connection); }

private:
    QNetworkReply *m_reply;
    QMetaObject::Connection m_connection;
};

// The Content-Type charset parameter, without quotes; empty when there is none.
QByteArray charsetOf(const QByteArray &contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Decodes the answer body by its declared charset; ISO-8859-1 when none is declared or the
// charset is unknown here. Absent when the bytes are invalid in the declared charset.
std::optional<QString> decodeBody(const QByteArray &body, const QByteArray &contentType) {
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
        // "Locale" would make the result depend on this machine's settings, not on the answer.
        if (decoder.isValid() && qstrcmp(decoder.name(), "Locale") != 0) {
            QString text = decoder.decode(body);
            if (decoder.hasError())
                return std::nullopt;
            return text;
        }
    }
    return QString::fromLatin1(body);
}

// Any JSON value, including a bare scalar, which QJsonDocument does not accept on its own.
std::optional<QJsonValue> parseJsonValue(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::nullopt;
    return array.first();
}

// Network-level failures carry no usable HTTP answer; errors derived from a 4xx/5xx status
// (content and server error ranges) still come with a complete answer.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError)
        return false;
    const int code = int(error);
    const bool fromStatus = (code >= 200 && code < 300) || (code >= 400 && code < 500);
    return !fromStatus;
}

// A short, fixed description of a transport failure; never quotes the request or the answer.
QString describe(QNetworkReply::NetworkError error) {
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(error));
    return key ? QString::fromLatin1(key) : QStringLiteral("network error %1").arg(int(error));
}

void logResponse(const QString &url, int status) {
    qCInfo(lcLog).noquote() << QStringLiteral("Response from %1: %2").arg(url).arg(status);
}

void logError(const QString &url, const QString &what) {
    qCWarning(lcLog).noquote() << QStringLiteral("Error fetching from %1: %2").arg(url, what);
}

} // namespace

std::optional<QByteArray> encodeForm(const FormFields &fields) {
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!value)
            return std::nullopt;
        if (!out.isEmpty())
            out.append('&');
        appendFormComponent(out, name);
        out.append('=');
        appendFormComponent(out, *value);
    }
    return out;
}

ApiClient::ApiClient(AppSettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_sslConfig(QSslConfiguration::defaultConfiguration()) {
    if (!m_settings.extraCaPem.isEmpty()) {
        // Adding certificates turns off the on-demand loading of the system store, so list the
        // system's CAs explicitly next to ours.
        m_sslConfig.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                      QSslCertificate::fromData(m_settings.extraCaPem, QSsl::Pem));
    }
}

ApiClient::~ApiClient() {
    *m_alive = false;
    // Each suspended call wakes up on its aborted reply, sees the flag and yields absent.
    const QList<QNetworkReply *> inFlight = m_inFlight;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
}

QCoro::Task<std::optional<QJsonValue>> ApiClient::callApi(QString path,
                                                          std::optional<FormFields> body) {
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QByteArray> form = body ? encodeForm(*body) : std::nullopt;
    const QString bases[] = {m_settings.apiCdnUrl, m_settings.apiDirectUrl};

    for (const QString &base : bases) {
        const QString url = base + path;
        if (body && !form) {
            logError(url, QStringLiteral("a form field has no value"));
            continue;
        }
        const QUrl target(url, QUrl::StrictMode);
        if (!target.isValid()) {
            logError(url, QStringLiteral("invalid URL"));
            continue;
        }

        QNetworkRequest request(target);
        request.setSslConfiguration(m_sslConfig);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // The manager has no cache. Forcing AlwaysNetwork would add Cache-Control/Pragma headers.
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

        // A manager of its own per attempt: its connection is not shared with any other request
        // and is closed when the manager goes away at the end of the attempt.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply;
        if (body) {
            request.setRawHeader("Content-Type", kFormContentType);
            reply.reset(manager.post(request, *form));
        } else {
            reply.reset(manager.get(request));
        }
        m_inFlight.append(reply.get());

        // The limit covers the whole answer; the transfer timeout of QNetworkRequest would only
        // catch a silent connection.
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
            timedOut = true;
            r->abort();
        });
        deadline.start(kAttemptTimeout);

        co_await ReplyFinished(reply.get());
        if (!*alive)
            co_return std::nullopt;
        m_inFlight.removeOne(reply.get());
        deadline.stop();

        int status = 0;
        QByteArray answer;
        QByteArray contentType;
        if (timedOut) {
            status = 408;
            answer = QByteArrayLiteral("error");
        } else {
            const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!statusAttr.isValid() || isTransportFailure(reply->error())) {
                logError(url, describe(reply->error()));
                continue;
            }
            status = statusAttr.toInt();
            answer = reply->readAll();
            contentType = reply->rawHeader("Content-Type");
        }
        logResponse(url, status);
        if (status != 200)
            continue;

        const std::optional<QString> text = decodeBody(answer, contentType);
        if (!text) {
            logError(url, QStringLiteral("answer bytes are invalid in the declared charset"));
            continue;
        }
        if (*text == QLatin1String("error"))
            continue;
        std::optional<QJsonValue> value = parseJsonValue(*text);
        if (!value) {
            logError(url, QStringLiteral("answer is not valid JSON"));
            continue;
        }
        co_return value;
    }
    co_return std::nullopt;
}

} // namespace velmora
