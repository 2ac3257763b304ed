#pragma once

#include "async/Async.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace velmora {

// Ordered form fields. A field whose value is absent makes the whole form unencodable, so a request
// built from data the caller does not have never reaches the backend.
using FormFields = QList<QPair<QString, std::optional<QString>>>;

// application/x-www-form-urlencoded over UTF-8: the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay as they are, a blank becomes "+", every other byte becomes %XX
// with uppercase hex. Absent when any value is absent.
std::optional<QByteArray> encodeForm(const FormFields &fields);

// Makes the network access object of one attempt. The attempt owns it and deletes it when it is
// over, and with it the attempt's connection, so no two requests share one.
using NetworkAccessFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

// The one way to the backend: asks the CDN host, then the direct host, and yields the first usable
// JSON answer.
class ApiClient : public QObject {
    Q_OBJECT
public:
    // How long one attempt may take, from sending the request to having the whole answer.
    static constexpr std::chrono::milliseconds kAttemptTimeout{5000};
    // The largest answer body taken in; the 40,000-server catalogue is about 3.3 MB. A larger one
    // fails its attempt as soon as its announced length or the bytes received go over.
    static constexpr qint64 kMaxAnswerBytes = 32 * 1024 * 1024;

    // Each attempt uses a plain QNetworkAccessManager.
    explicit ApiClient(AppSettings settings, QObject *parent = nullptr);
    // Each attempt uses what `makeAccess` makes (tests answer from memory this way); an empty one
    // means the plain manager.
    ApiClient(AppSettings settings, NetworkAccessFactory makeAccess, QObject *parent = nullptr);
    ~ApiClient() override;

    // GET base+path, or POST the encoded form when `body` is given. Yields the decoded JSON value,
    // or absent when no host gave a usable answer; a JSON null is an answer that says "nothing"
    // and yields absent without asking the next host. Never throws. Safe to destroy the client
    // while a call is suspended: the call then yields absent.
    QCoro::Task<std::optional<QJsonValue>> callApi(QString path,
                                                   std::optional<FormFields> body = std::nullopt);

private:
    void startLoadingTls();

    AppSettings m_settings;
    NetworkAccessFactory m_makeAccess;
    // Made for the first request, on a thread of its own: with an extra CA it lists the whole
    // system trust store, a few hundred ms of file reading, and the first request may come before
    // the first frame. Requests wait in m_tlsReady until it is there.
    std::optional<QSslConfiguration> m_sslConfig;
    bool m_tlsLoading = false;
    // Waited for by the destructor: a worker still reading while the program ends would run into
    // the TLS backend's teardown.
    QPointer<QThread> m_tlsWorker;
    WaitList m_tlsReady{nullptr}; // woken through the application, so the destructor can wake it
    QList<QNetworkReply *> m_inFlight;
    Lifetime m_lifetime;
};

} // namespace velmora
