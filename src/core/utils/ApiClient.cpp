#include "ApiClient.h"

#include "log/Log.h"
#include "utils/AnswerBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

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

// A Content-Length above the cap. A value too long to be a number is above it too.
bool announcesTooMuch(const QNetworkReply &reply) {
    const QByteArray length = reply.rawHeader("Content-Length").trimmed();
    if (length.isEmpty() ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false; // not a length; the bytes received are still counted
    bool ok = false;
    const qulonglong value = length.toULongLong(&ok);
    return !ok || value > qulonglong(ApiClient::kMaxAnswerBytes);
}

// What became of one attempt besides its answer.
enum class Cut { None, TimedOut, TooLarge };

// The answer of one attempt as it arrives. Declared before the reply whose signals fill it, so it
// outlives every connection to them.
struct Arrival {
    QByteArray body;
    Cut cut = Cut::None;

    // Ends the attempt early, keeping the first reason.
    void stop(QNetworkReply *reply, Cut why) {
        if (cut != Cut::None)
            return;
        cut = why;
        reply->abort();
    }
    // Takes what has arrived, and stops the attempt once that is over the cap.
    void take(QNetworkReply *reply) {
        body += reply->readAll();
        if (body.size() > ApiClient::kMaxAnswerBytes)
            stop(reply, Cut::TooLarge);
    }
};

// The TLS settings of every request: the system's, plus the deployment's own CA when it has one.
// Reads files; kept off the thread that draws.
QSslConfiguration makeSslConfiguration(const QByteArray &extraCaPem) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extraCaPem.isEmpty()) {
        // Adding certificates turns off the on-demand loading of the system store, so list the
        // system's CAs explicitly next to ours.
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                                 QSslCertificate::fromData(extraCaPem, QSsl::Pem));
    }
    return config;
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
    : ApiClient(std::move(settings), NetworkAccessFactory(), parent) {}

ApiClient::ApiClient(AppSettings settings, NetworkAccessFactory makeAccess, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_makeAccess(std::move(makeAccess)) {
    if (!m_makeAccess)
        m_makeAccess = [] { return std::make_unique<QNetworkAccessManager>(); };
}

ApiClient::~ApiClient() {
    m_lifetime.end();
    if (m_tlsWorker) {
        m_tlsWorker->wait();
        delete m_tlsWorker.data();
    }
    // Each suspended call wakes up (on its aborted reply, or from the wait for TLS), sees the
    // client gone and yields absent.
    m_tlsReady.wakeAll();
    const QList<QNetworkReply *> inFlight = m_inFlight;
    for (QNetworkReply *reply : inFlight)
        reply->abort();
}

void ApiClient::startLoadingTls() {
    if (m_tlsLoading)
        return;
    m_tlsLoading = true;
    // Even an empty configuration loads the TLS backend: the worker makes it, not this thread.
    auto built = std::make_shared<std::optional<QSslConfiguration>>();
    QThread *worker = QThread::create(
        [built, extraCaPem = m_settings.extraCaPem] { *built = makeSslConfiguration(extraCaPem); });
    // Both queued to this thread. A client destroyed meanwhile takes nothing; the worker goes
    // either way.
    connect(worker, &QThread::finished, this, [this, built] {
        m_sslConfig = std::move(*built);
        m_tlsReady.wakeAll();
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    m_tlsWorker = worker;
    worker->start();
}

QCoro::Task<std::optional<QJsonValue>> ApiClient::callApi(QString path, std::optional<FormFields> body) {
    const AliveGuard alive = m_lifetime.guard();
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

        if (!m_sslConfig) {
            startLoadingTls();
            co_await m_tlsReady.wait();
            if (!alive)
                co_return std::nullopt;
        }
        QNetworkRequest request(target);
        request.setSslConfiguration(*m_sslConfig);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The manager has no cache. Forcing AlwaysNetwork would add Cache-Control/Pragma headers.
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

        // An access object of its own per attempt: its connection is not shared with any other
        // request and is closed when the object goes away at the end of the attempt.
        const std::unique_ptr<QNetworkAccessManager> access = m_makeAccess();
        Arrival arrival;
        std::unique_ptr<QNetworkReply> reply;
        if (access && body) {
            request.setRawHeader("Content-Type", kFormContentType);
            reply.reset(access->post(request, *form));
        } else if (access) {
            reply.reset(access->get(request));
        }
        if (!reply) {
            logError(url, QStringLiteral("no network access"));
            continue;
        }
        m_inFlight.append(reply.get());

        QNetworkReply *const r = reply.get();
        // Refuse an announced length over the cap before any of the body is read.
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&arrival, r] {
            if (announcesTooMuch(*r))
                arrival.stop(r, Cut::TooLarge);
        });
        // Drain as it comes, so nothing but our own count holds the answer.
        QObject::connect(r, &QNetworkReply::readyRead, r, [&arrival, r] { arrival.take(r); });
        // The limit covers the whole answer; the transfer timeout of QNetworkRequest would only
        // catch a silent connection.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
        QObject::connect(&deadline, &QTimer::timeout, r, [&arrival, r] { arrival.stop(r, Cut::TimedOut); });
        deadline.start(kAttemptTimeout);

        if (!r->isFinished())
            co_await firstSignal(r, &QNetworkReply::finished);
        if (!alive)
            co_return std::nullopt;
        m_inFlight.removeOne(r);
        deadline.stop();
        if (arrival.cut == Cut::None)
            arrival.take(r); // whatever came without a readyRead

        int status = 0;
        QByteArray contentType;
        if (arrival.cut == Cut::TooLarge) {
            logError(url, QStringLiteral("answer too large"));
            continue;
        }
        if (arrival.cut == Cut::TimedOut) {
            status = 408;
            arrival.body = QByteArrayLiteral("error");
        } else {
            const QVariant statusAttr = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!statusAttr.isValid() || isTransportFailure(r->error())) {
                logError(url, describe(r->error()));
                continue;
            }
            status = statusAttr.toInt();
            contentType = r->rawHeader("Content-Type");
        }
        logResponse(url, status);
        if (status != 200)
            continue;

        const std::optional<QString> text = decodeAnswerBody(arrival.body, contentType);
        if (!text) {
            logError(url, QStringLiteral("answer bytes are invalid in the declared charset"));
            continue;
        }
        if (*text == QLatin1String("error"))
            continue;
        std::optional<QJsonValue> value = parseAnswerJson(*text);
        if (!value) {
            logError(url, QStringLiteral("answer is not valid JSON"));
            continue;
        }
        // The host answered, and its answer is "nothing": the other host is not asked.
        if (value->isNull())
            co_return std::nullopt;
        co_return value;
    }
    co_return std::nullopt;
}

} // namespace velmora
