#pragma once

// Everything a controller needs, real where it is cheap (store in a temporary folder, the backend
// client against two loopback fake hosts) and fake where it would touch the OS or the clock.
#include "../storage/FakeSecretStore.h"
#include "FakeHttpsServer.h"
#include "Fakes.h"
#include "controllers/HomeController.h"
#include "storage/PersistentStore.h"
#include "utils/ApiClient.h"
#include "utils/BackendProtocol.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace velmora::test {

struct ControllerRig {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    std::unique_ptr<PersistentStore> store;
    FakeHttpsServer cdn;
    FakeHttpsServer direct;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<Backend> backend;
    FakeNavigator navigator;
    FakeMessenger messenger;
    FakeClock clock;
    std::unique_ptr<HomeController> home;

    ControllerRig() {
        // Only the CDN host answers what the test scripts; the direct host always fails, so an
        // unscripted request yields no answer.
        cdn.setDefaultResponse(FakeResponse::json("error", 500));
        direct.setDefaultResponse(FakeResponse::json("error", 500));
        store = std::make_unique<PersistentStore>(dir.path(), &secrets);
        api = std::make_unique<ApiClient>(settingsFor(cdn, direct));
        backend = std::make_unique<Backend>(*api);
        home = std::make_unique<HomeController>(*store, *backend, navigator, messenger, clock);
    }

    // Fills the store before the code under test opens it.
    void seed(const QHash<QString, QString> &values) {
        QCoro::waitFor(store->open());
        for (auto it = values.begin(); it != values.end(); ++it)
            store->write(it.key(), it.value());
        QCoro::waitFor(store->flush());
    }

    void answer(const QByteArray &json) { cdn.enqueue(FakeResponse::json(json)); }

    // Request targets the backend saw, e.g. "/vpn-servers.php".
    QStringList paths() const {
        QStringList out;
        for (const auto &request : cdn.requests())
            out << QString::fromLatin1(request.target);
        return out;
    }

    // The decoded form of the n-th request.
    QList<QPair<QString, QString>> form(int n) const {
        QList<QPair<QString, QString>> out;
        const QByteArray body = cdn.requests().at(n).body;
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
