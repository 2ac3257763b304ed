// velmora-backend: the lab's backend. The account, key and catalogue endpoints the client calls, the
// website's pages and an outbox page with the mail it would have sent. HTTPS only.
#include "AccountStore.h"
#include "BackendProtocol.h"
#include "BackendServer.h"
#include "BackendService.h"
#include "Crypto.h"
#include "Outbox.h"
#include "PasswordWorker.h"
#include "PeerRegistrar.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

namespace {

using namespace velmora::backend;

// Prints the reason to stderr and returns the exit status, so that main can stop with a single
// return statement and still destroy what it has built.
int fail(const QString &message) {
    fprintf(stderr, "velmora-backend: %s\n", qPrintable(message));
    return 1;
}

// QSslKey has to be told the algorithm and comes out null when the PEM does not fit it, so each
// one is tried in turn. A null key is returned when none fits; main checks for that.
QSslKey loadKey(const QByteArray &pem) {
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Opaque}) {
        QSslKey key(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            return key;
    }
    return {};
}

} // namespace

// Options are read and checked first, then the certificate, and only then are the database and the
// outbox opened and the port bound. A wrong option therefore ends the start before the database is
// opened or the outbox folder created. Keep new checks above store.open() for the same reason.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora VPN lab backend (HTTPS)."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on."),
                                    QStringLiteral("address:port"), QStringLiteral("127.0.0.1:8443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM server certificate (chain)."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key of the certificate."),
                                 QStringLiteral("file"));
    const QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("SQLite database file, or postgresql://[user[:password]@][host][:port]/database "
                       "(?host=/socket/folder for a Unix socket) for a database several instances share."),
        QStringLiteral("file|url"));
    // There is no value name, so this is a bare switch: it is read with isSet() and stays off
    // unless given.
    const QCommandLineOption outboxPage(
        QStringLiteral("outbox-page"),
        QStringLiteral("Serve /outbox, a page listing every mail written (activation and reset links). "
                       "For a lab only: anyone who reaches the port could take over any account."));
    const QCommandLineOption activationDays(QStringLiteral("activation-days"),
                                            QStringLiteral("Days an activation link works (default 7)."),
                                            QStringLiteral("days"), QStringLiteral("7"));
    const QCommandLineOption maxKeys(
        QStringLiteral("max-keys"),
        QStringLiteral("Keys one account may have; a new one beyond it removes the oldest (default 5)."),
        QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption maxConnections(QStringLiteral("max-connections"),
                                            QStringLiteral("Open connections at most (default 512)."),
                                            QStringLiteral("count"), QStringLiteral("512"));
    const QCommandLineOption maxPerAddress(
        QStringLiteral("max-per-address"),
        QStringLiteral("Open connections from one client address (IPv6: one /64) at most (default 64)."),
        QStringLiteral("count"), QStringLiteral("64"));
    const QCommandLineOption handshakeTimeout(
        QStringLiteral("handshake-timeout"),
        QStringLiteral("Seconds a connection may take to complete its TLS handshake (default 5)."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    const QCommandLineOption writeTimeout(
        QStringLiteral("write-timeout"),
        QStringLiteral("Seconds answers may wait with none of their bytes taken by the client (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption headerTimeout(
        QStringLiteral("header-timeout"),
        QStringLiteral("Seconds a request may take to arrive, from its first byte (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a kept-alive connection may wait for its next request (default 60)."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    // The default 0 is passed on as it is; PasswordWorker takes it as one thread per core.
    const QCommandLineOption hashThreads(
        QStringLiteral("hash-threads"),
        QStringLiteral("Threads that hash passwords (default: one per core)."), QStringLiteral("count"),
        QStringLiteral("0"));
    const QCommandLineOption outbox(QStringLiteral("outbox"),
                                    QStringLiteral("Folder the mails are written to."),
                                    QStringLiteral("folder"));
    const QCommandLineOption catalogue(QStringLiteral("catalogue"),
                                       QStringLiteral("Server catalogue JSON file."), QStringLiteral("file"));
    const QCommandLineOption closest(
        QStringLiteral("closest"),
        QStringLiteral("Country/City the closest-server answer names (default: the "
                       "catalogue's first city)."),
        QStringLiteral("country/city"));
    const QCommandLineOption minVersion(
        QStringLiteral("min-version"),
        QStringLiteral("Oldest client version still current (default: all are)."), QStringLiteral("version"));
    const QCommandLineOption pool(QStringLiteral("pool"), QStringLiteral("Tunnel address pool."),
                                  QStringLiteral("first-last"), QStringLiteral("10.0.0.2-10.0.0.254"));
    const QCommandLineOption websiteUrl(
        QStringLiteral("website-url"),
        QStringLiteral("Website base URL for links in mails and pages (default: "
                       "https://<listen address>)."),
        QStringLiteral("url"));
    const QCommandLineOption exitNamespace(
        QStringLiteral("exit-namespace"),
        QStringLiteral("Network namespace of the exit's WireGuard interface "
                       "(default: none, wg runs here)."),
        QStringLiteral("name"));
    const QCommandLineOption exitInterface(QStringLiteral("exit-interface"),
                                           QStringLiteral("The exit's WireGuard interface."),
                                           QStringLiteral("name"));
    // An option declared above but left out here would be unknown to the parser: process() would
    // reject it on the command line.
    parser.addOptions({listen,        cert,
                       key,           db,
                       outbox,        catalogue,
                       closest,       minVersion,
                       pool,          websiteUrl,
                       exitNamespace, exitInterface,
                       outboxPage,    activationDays,
                       maxKeys,       maxConnections,
                       maxPerAddress, handshakeTimeout,
                       headerTimeout, idleTimeout,
                       writeTimeout,  hashThreads});
    // This call ends the process itself for --help and for unknown options, so the code below runs
    // only with a command line that parsed.
    parser.process(app);

    // None of these has a default value, so isSet() tells whether the user gave it. The namespace
    // is not among them because leaving it out is a valid choice: wg then runs directly.
    for (const QCommandLineOption *required : {&cert, &key, &db, &outbox, &catalogue, &exitInterface})
        if (!parser.isSet(*required))
            return fail(QStringLiteral("--%1 is required").arg(required->names().first()));

    const QString listenText = parser.value(listen);
    const qsizetype colon = listenText.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon < 0 ? 0 : listenText.mid(colon + 1).toUInt(&portOk);
    const QHostAddress address(colon < 0 ? QString() : listenText.left(colon));
    // The upper bound matters because the port is cast to quint16 for listen() below, where 65537
    // would silently become 1.
    if (colon < 0 || address.isNull() || !portOk || port > 65535)
        return fail(QStringLiteral("--listen wants address:port, e.g. 127.0.0.1:8443"));

    // Whole numbers in [low, high], or absent.
    auto number = [&parser](const QCommandLineOption &option, int low, int high) -> std::optional<int> {
        // Text that is no number and values too large for int both leave ok false. Defaults take
        // the same path, so a default must lie within the range given for its option.
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < low || value > high)
            return std::nullopt;
        return value;
    };
    const auto days = number(activationDays, 1, 365);
    const auto keys = number(maxKeys, 0, 1000);
    const auto connections = number(maxConnections, 1, 100000);
    const auto perAddress = number(maxPerAddress, 1, 100000);
    const auto handshakeSecs = number(handshakeTimeout, 1, 3600);
    const auto headerSecs = number(headerTimeout, 1, 3600);
    const auto idleSecs = number(idleTimeout, 1, 86400);
    const auto writeSecs = number(writeTimeout, 1, 3600);
    const auto threads = number(hashThreads, 0, 256);
    // These tests ask whether a value is present, not whether it is nonzero: --max-keys 0 and
    // --hash-threads 0 are within their ranges and pass.
    if (!days || !keys || !connections || !perAddress || !handshakeSecs || !headerSecs || !idleSecs ||
        !writeSecs || !threads)
        return fail(QStringLiteral("--activation-days (1-365), --max-keys (0-1000), --max-connections, "
                                   "--max-per-address, --handshake-timeout, --header-timeout, "
                                   "--idle-timeout, --write-timeout and --hash-threads want whole numbers"));

    // This must come before the PasswordWorker below, whose constructor already hashes a password.
    if (!initCrypto())
        return fail(QStringLiteral("libsodium cannot be initialised"));

    BackendConfig config;
    const auto range = BackendService::parsePool(parser.value(pool));
    if (!range)
        return fail(QStringLiteral("--pool wants first-last, two IPv4 addresses in order"));
    config.poolFirst = range->first;
    config.poolLast = range->second;

    if (parser.isSet(minVersion)) {
        config.minVersion = parseVersion(parser.value(minVersion));
        // An empty minVersion is also what remains when the option is not given, so a version that
        // does not parse has to stop the start here rather than pass for "no minimum".
        if (!config.minVersion)
            return fail(QStringLiteral("--min-version wants dotted numbers, e.g. 1.2.14"));
    }

    config.websiteUrl = parser.isSet(websiteUrl)
                            ? parser.value(websiteUrl)
                            : QStringLiteral("https://%1:%2").arg(listenText.left(colon)).arg(port);
    const QUrl site(config.websiteUrl, QUrl::StrictMode);
    if (!site.isValid() || site.scheme() != QLatin1String("https") || site.host().isEmpty() ||
        !site.path().isEmpty() || site.hasQuery() || site.hasFragment())
        return fail(QStringLiteral("--website-url wants https://host[:port] without a path"));

    QFile catalogueFile(parser.value(catalogue));
    if (!catalogueFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the catalogue: %1").arg(catalogueFile.errorString()));
    QString error;
    const std::optional<QJsonArray> list = BackendService::readCatalogue(catalogueFile.readAll(), &error);
    if (!list)
        return fail(QStringLiteral("the catalogue is not usable: %1").arg(error));
    config.catalogue = *list;
    if (parser.isSet(closest)) {
        // Exactly one slash is accepted, so a country or city whose name contains a slash cannot
        // be chosen this way.
        const QStringList parts = parser.value(closest).split(u'/');
        if (parts.size() != 2)
            return fail(QStringLiteral("--closest wants country/city"));
        config.closestCountry = parts[0];
        config.closestCity = parts[1];
    } else if (!list->isEmpty()) {
        // Looking up a missing JSON member gives an empty value instead of failing. A first
        // country without cities would leave closestCity empty, and the check below then decides.
        const QJsonObject country = list->first().toObject();
        config.closestCountry = country.value(velmora::protocol::member::kCountryName).toString();
        config.closestCity = country.value(velmora::protocol::member::kCities)
                                 .toArray()
                                 .first()
                                 .toObject()
                                 .value(velmora::protocol::member::kCityName)
                                 .toString();
    }

    // An empty catalogue with no closest city is accepted. In every other case a match has to be
    // found, and the default taken from the catalogue is checked like a given one.
    bool named = config.closestCountry.isEmpty() && list->isEmpty();
    for (const QJsonValue &country : *list) {
        // Names are compared exactly, case included. The loop does not stop at the first country
        // that matches, so a country listed in several entries has the cities of each one
        // searched.
        if (country[velmora::protocol::member::kCountryName].toString() != config.closestCountry)
            continue;
        for (const QJsonValue &city : country[velmora::protocol::member::kCities].toArray())
            named = named || city[velmora::protocol::member::kCityName].toString() == config.closestCity;
    }
    if (!named)
        return fail(QStringLiteral("--closest names no city of the catalogue"));

    const QString netns = parser.value(exitNamespace);
    const QString interface = parser.value(exitInterface);
    // Both names become arguments of ip and wg, so they are checked once here, before the
    // registrar is built. An empty namespace is allowed and means none; the interface must have a
    // name.
    if ((!netns.isEmpty() && !WgPeerRegistrar::isValidName(netns)) ||
        !WgPeerRegistrar::isValidName(interface))
        return fail(
            QStringLiteral("--exit-namespace and --exit-interface want names of 1-15 of A-Z a-z 0-9 _ . -"));

    QFile certFile(parser.value(cert));
    QFile keyFile(parser.value(key));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the certificate or its key"));
    // The file may hold several certificates. Qt expects the server's own first and the
    // intermediate ones after it, and the order in the file is kept.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QSslKey privateKey = loadKey(keyFile.readAll());
    if (chain.isEmpty() || privateKey.isNull())
        return fail(QStringLiteral("the certificate or its key is not PEM"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    // On the server side this setting is about client certificates: none is asked for. It has no
    // effect on how clients verify this server.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);

    // The order of declaration from here on matters, since locals are destroyed in reverse: the
    // server goes first, then the service, then the password worker and the store. PasswordWorker
    // relies on this, because coroutines still waiting on it are never resumed once it is gone.
    AccountStore store;
    if (!store.open(parser.value(db)))
        return fail(QStringLiteral("cannot open the database"));
    Outbox mail(parser.value(outbox));
    // Besides creating the folder, this reads the stamp of the newest mail there, so it has to run
    // before the first write for new names to sort after the old ones.
    if (!mail.prepare())
        return fail(QStringLiteral("cannot write to the outbox folder"));
    WgPeerRegistrar registrar(netns, interface);
    config.outboxPage = parser.isSet(outboxPage);
    // Seven days become 604800 seconds.
    config.activationLifetimeSecs = qint64(*days) * 24 * 3600;
    config.maxKeysPerAccount = *keys;
    // The constructor computes one hash on this thread before it returns, so the start takes that
    // much longer.
    PasswordWorker passwords(PasswordHashing::interactive(), *threads);
    BackendService service(config, store, mail, registrar, passwords);
    ConnectionLimits limits;
    limits.maxConnections = *connections;
    limits.maxPerAddress = *perAddress;
    // The ranges checked above keep these products within int: the largest, an idle timeout of
    // 86400 seconds, gives 86400000 milliseconds.
    limits.handshakeTimeoutMs = *handshakeSecs * 1000;
    limits.headerTimeoutMs = *headerSecs * 1000;
    limits.idleTimeoutMs = *idleSecs * 1000;
    limits.writeTimeoutMs = *writeSecs * 1000;
    BackendServer server(service, limits);
    // Listening comes last, when everything a request may need is in place.
    if (!server.listen(address, quint16(port), tls))
        return fail(QStringLiteral("cannot listen on %1").arg(listenText));
    // The port and the thread count are read back from the running objects, so with --hash-threads
    // 0 the line shows the number of threads actually chosen.
    fprintf(stderr, "velmora-backend: listening on https://%s:%u/ (%s, %d hashing threads)\n",
            qPrintable(listenText.left(colon)), unsigned(server.port()),
            store.engine() == AccountStore::Engine::PostgreSQL ? "PostgreSQL" : "SQLite",
            passwords.threads());
    // The event loop runs on this thread, which also made the password worker, so coroutines
    // waiting for a hash resume here. The objects above live on main's stack and stay alive until
    // exec() returns.
    return app.exec();
}
