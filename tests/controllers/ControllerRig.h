#pragma once

// Everything a controller or a screen state needs, real where it is cheap (store in a temporary
// folder, the backend client itself) and fake where it would touch the OS, the network or the
// clock; all of it reachable through one application context, as in the program.
#include "../storage/FakeSecretStore.h"
#include "FakeNetworkAccess.h"
#include "Fakes.h"
#include "app/AppContext.h"
#include "controllers/AuthController.h"
#include "controllers/HomeController.h"
#include "storage/PersistentStore.h"
#include "tunnel/TunnelConnection.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace velmora::test {

inline AppSettings rigSettings(const FakeNetwork &network) {
    AppSettings settings = network.settings();
    settings.websiteUrl = QStringLiteral("https://www.velmora.test");
    settings.providerId = QStringLiteral("org.example.provider");
    return settings;
}

struct ControllerRig {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    std::unique_ptr<PersistentStore> store;
    // The backend, in process: answers are routed by path; only the CDN host answers what a test
    // scripts, the direct host always fails, so an unscripted request yields no answer.
    FakeNetwork network;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<Backend> backend;
    FakeNavigator navigator;
    FakeMessenger messenger;
    FakeClock clock;
    FakeConnectivity connectivity;
    FakeTunnelService tunnel;
    FakePinger pinger;
    FakeUrlLauncher launcher;
    FakeLifecycle lifecycle;
    std::unique_ptr<WebPages> pages;
    std::unique_ptr<HomeController> home;
    TunnelConnection connection;
    // The server position a start picks among a city's `count` servers; the first unless a test
    // says otherwise.
    std::function<int(int count)> picker = [](int) { return 0; };
    std::unique_ptr<AuthControllerRegistry> auth;
    std::unique_ptr<AppContext> context;

    // `nav` and `messages` replace the fakes (a UI test passes the window's own).
    explicit ControllerRig(Navigator *nav = nullptr, Messenger *messages = nullptr) {
        Navigator &usedNavigator = nav ? *nav : static_cast<Navigator &>(navigator);
        Messenger &usedMessenger = messages ? *messages : static_cast<Messenger &>(messenger);
        network.setUnrouted(FakeAnswer::text(500, "error", QByteArray("text/plain")));
        const AppSettings settings = rigSettings(network);
        store = std::make_unique<PersistentStore>(dir.path(), &secrets);
        api = std::make_unique<ApiClient>(settings, network.factory());
        backend = std::make_unique<Backend>(*api);
        pages = std::make_unique<WebPages>(settings, launcher);
        home = std::make_unique<HomeController>(*store, *backend, usedNavigator, usedMessenger, clock);
        auth = std::make_unique<AuthControllerRegistry>([this, &usedNavigator, &usedMessenger] {
            return new AuthController(*store, *backend, usedNavigator, usedMessenger);
        });
        tunnel.clock = &clock;
        context = std::make_unique<AppContext>(
            AppContext::Services{settings, store.get(), backend.get(), &usedNavigator, &usedMessenger, &clock,
                                 &connectivity, &tunnel, &pinger, [this](int count) { return picker(count); },
                                 pages.get(), &lifecycle, home.get(), &connection, auth.get()});
    }

    // Fills the store before the code under test opens it.
    void seed(const QHash<QString, QString> &values) {
        QCoro::waitFor(store->open());
        for (auto it = values.begin(); it != values.end(); ++it)
            store->write(it.key(), it.value());
        QCoro::waitFor(store->flush());
    }

    // The CDN host's next answer on `path` ("/vpn-auth.php"); answers of one path queue up in order.
    void answer(const QString &path, const QByteArray &json) { answer(path, FakeAnswer::json(json)); }
    void answer(const QString &path, FakeAnswer reply) {
        network.enqueue(QString::fromLatin1(FakeNetwork::kCdnHost), path, std::move(reply));
    }
    // The CDN host's next answer, whatever it is asked (after answers queued for that path): for
    // tests that script a sequence of requests in their order.
    void answer(const QByteArray &json) {
        network.enqueue(QString::fromLatin1(FakeNetwork::kCdnHost), QStringLiteral("*"),
                        FakeAnswer::json(json));
    }
    // The CDN host answers every request on `path` so (after the queued ones).
    void always(const QString &path, const QByteArray &json) {
        network.route(QString::fromLatin1(FakeNetwork::kCdnHost), path, FakeAnswer::json(json));
    }

    // True while any fake still has work in flight: a tunnel service call, a probe, a short wait
    // about to pass, a backend request.
    bool busy() const {
        return tunnel.inFlight > 0 || pinger.inFlight > 0 || clock.pendingShortWaits() > 0 ||
               network.inFlight() > 0;
    }

    // Lets started work run until nothing is in flight any more (and stays so for a few turns of
    // the event loop), so "nothing else happened" can be asserted. Fails the test after 10 s.
    void settle() {
        QElapsedTimer timer;
        timer.start();
        int quiet = 0;
        while (quiet < 5) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quiet = busy() ? 0 : quiet + 1;
            if (timer.elapsed() > 10000) {
                QFAIL("the fakes never became idle");
                return;
            }
        }
        QCoro::waitFor(store->flush());
    }

    // Lets started work finish, then moves the clock on to the next timer, until `done` holds.
    template <typename Done> bool runClock(Done done) {
        for (int step = 0; step < 200; ++step) {
            settle();
            if (done())
                return true;
            const auto due = clock.nextDue();
            if (!due)
                return false;
            clock.advance(std::chrono::milliseconds(*due - clock.elapsedMs));
        }
        return done();
    }

    // What reached the CDN host (every request goes there first), in order.
    QList<FakeRequest> cdnRequests() const {
        QList<FakeRequest> out;
        for (const FakeRequest &request : network.requests())
            if (request.url.host() == QLatin1String(FakeNetwork::kCdnHost))
                out << request;
        return out;
    }

    // Paths the backend was asked for, e.g. "/vpn-servers.php".
    QStringList paths() const {
        QStringList out;
        for (const FakeRequest &request : cdnRequests())
            out << request.path();
        return out;
    }

    // The decoded form of the n-th request.
    QList<QPair<QString, QString>> form(int n) const {
        QList<QPair<QString, QString>> out;
        const QByteArray body = cdnRequests().at(n).body;
        for (const QByteArray &pair : body.split('&')) {
            const auto eq = pair.indexOf('=');
            auto decode = [](QByteArray part) {
                return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
            };
            out.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
        }
        return out;
    }
};

} // namespace velmora::test
