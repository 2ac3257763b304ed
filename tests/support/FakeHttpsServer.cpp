/*
 * Runs an HTTP/1.1 server over TLS on the loopback address and answers from a script. Each
 * accepted descriptor becomes a QSslSocket whose readyRead drives the parser. The parser collects
 * bytes per connection, cuts out complete requests, records them and hands the next answer to the
 * writer. Everything runs from Qt signals and timers, so the thread that owns the server must keep
 * its event loop turning. An answer has to be queued before its request is parsed, or the default
 * one is used.
 */
#include "FakeHttpsServer.h"

#include "TestCertificates.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace velmora::test {

namespace {

// The fallback text keeps the status line in its usual three parts for codes that are not listed,
// e.g. "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const {
    QList<QByteArray> values;
    for (const auto &[n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            values.append(v);
    }
    return values;
}

// When the header was sent more than once, the first to arrive wins; headerValues() shows the
// repeats.
std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const {
    const QList<QByteArray> values = headerValues(name);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

FakeHttpsServer::FakeHttpsServer(Certificate certificate, QObject *parent)
    : QObject(parent), m_certificate(certificate) {
    // A request the test did not script gets a 500, so it does not pass for a success.
    m_default.status = 500;
    m_default.body = "error";
    m_default.contentType = QByteArray("text/plain");
    (void)TestCertificates::instance(); // make them before the first client is waiting
    // Port 0 lets the system pick a free port. A failure only warns, so isListening() is how a
    // test finds out.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qWarning("FakeHttpsServer: cannot listen: %s", qPrintable(m_server.errorString()));
}

FakeHttpsServer::~FakeHttpsServer() {
    // ~QObject deletes the sockets after m_connections is already destroyed, so a disconnected
    // signal at that point would reach into a dead map.
    m_server.close();
    // Sockets are children of this object; drop their signals before they go.
    for (QSslSocket *socket : m_connections.keys())
        socket->disconnect(this);
}

QString FakeHttpsServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1/").arg(port());
}

void FakeHttpsServer::enqueue(FakeResponse response) {
    m_script.enqueue(std::move(response));
}

void FakeHttpsServer::accept(qintptr descriptor) {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const TlsIdentity &id = m_certificate == Certificate::Trusted
                                ? TestCertificates::instance().trustedServer
                                : TestCertificates::instance().untrustedServer;
    socket->setLocalCertificate(id.certificate);
    socket->setPrivateKey(id.privateKey);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates here
    // Counted before the handshake starts, so a connection whose handshake fails counts as opened
    // too.
    m_connections.insert(socket, Connection{++m_opened, {}});
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // remove() is true only while the socket is still listed, so each connection counts as
        // closed once. Deletion is deferred because this runs inside the socket's own signal.
        if (m_connections.remove(socket))
            ++m_closed;
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

void FakeHttpsServer::readFrom(QSslSocket *socket) {
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer.append(socket->readAll());
    // One read may bring part of a request or several at once. The loop takes complete requests
    // off the front and leaves the rest in the buffer for the next readyRead.
    for (;;) {
        QByteArray &buffer = it->buffer;
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        request.connection = it->id;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        // A request line without exactly three parts leaves these fields empty, but the request is
        // still recorded and answered.
        if (requestLine.size() == 3) {
            request.method = requestLine[0];
            request.target = requestLine[1];
            request.version = requestLine[2];
        }
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            // Content-Length alone decides the body size; a missing or non-numeric value gives 0,
            // and the last one wins if it is repeated.
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype bodyStart = headEnd + 4;
        // With headEnd 100 and a length of 20, the request is complete at 124 bytes. Until then
        // the buffer stays untouched and the head is parsed again on the next read.
        if (buffer.size() - bodyStart < contentLength)
            return;
        request.body = buffer.mid(bodyStart, contentLength);
        buffer.remove(0, bodyStart + contentLength);

        m_requests.append(request);
        // Taken even when the answer hangs, so a hanging entry uses up one place in the script.
        const FakeResponse response = m_script.isEmpty() ? m_default : m_script.dequeue();
        if (!response.hang) {
            // The socket is the timer's context, so a delayed answer is dropped when the socket is
            // destroyed first.
            if (response.delay.count() > 0)
                QTimer::singleShot(response.delay, socket,
                                   [this, socket, response] { answer(socket, response); });
            else
                answer(socket, response);
        }
        Q_EMIT requestReceived();
    }
}

void FakeHttpsServer::answer(QSslSocket *socket, const FakeResponse &response) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (response.contentType)
        out += "Content-Type: " + *response.contentType + "\r\n";
    const qint64 length = response.contentLength.value_or(response.body.size());
    out += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    if (response.trickle.count() <= 0) {
        socket->write(out + response.body);
        return;
    }
    socket->write(out);
    // A child of the socket, so it stops with it. For 3 bytes at 50 ms, the bytes go out at about
    // 50, 100 and 150 ms, and the tick at 200 ms removes the timer.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
        if (*sent >= body.size()) {
            timer->deleteLater();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(response.trickle);
}

// The ports are read here, so both servers must already be listening.
AppSettings settingsFor(const FakeHttpsServer &cdn, const FakeHttpsServer &direct) {
    AppSettings settings;
    settings.apiCdnUrl = cdn.baseUrl();
    settings.apiDirectUrl = direct.baseUrl();
    settings.websiteUrl = QStringLiteral("https://www.velmora.test");
    settings.providerId = QStringLiteral("com.velmora.vpn.test");
    settings.extraCaPem = TestCertificates::instance().caPem;
    return settings;
}

} // namespace velmora::test
