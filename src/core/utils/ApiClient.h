#pragma once

#include "settings/AppSettings.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace velmora {

// Ordered form fields. A field whose value is absent makes the whole form unencodable, so a request
// built from data the caller does not have never reaches the backend.
using FormFields = QList<QPair<QString, std::optional<QString>>>;

// application/x-www-form-urlencoded over UTF-8: the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay as they are, a blank becomes "+", every other byte becomes %XX
// with uppercase hex. Absent when any value is absent.
std::optional<QByteArray> encodeForm(const FormFields &fields);

// The one way to the backend: asks the CDN host, then the direct host, and yields the first usable
// JSON answer.
class ApiClient : public QObject {
    Q_OBJECT
public:
    // How long one attempt may take, from sending the request to having the whole answer.
    static constexpr std::chrono::milliseconds kAttemptTimeout{5000};

    explicit ApiClient(AppSettings settings, QObject *parent = nullptr);
    ~ApiClient() override;

    // GET base+path, or POST the encoded form when `body` is given. Yields the decoded JSON value
    // (any JSON value, including null), or absent when no host gave a usable answer. Never throws.
    // Safe to destroy the client while a call is suspended: the call then yields absent.
    QCoro::Task<std::optional<QJsonValue>> callApi(QString path,
                                                   std::optional<FormFields> body = std::nullopt);

private:
    AppSettings m_settings;
    QSslConfiguration m_sslConfig;
    // Cleared in the destructor; every suspended call checks it before touching `this`.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QList<QNetworkReply *> m_inFlight;
};

} // namespace velmora
