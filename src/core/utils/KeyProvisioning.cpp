#include "KeyProvisioning.h"

#include "log/Log.h"
#include "storage/PersistentStore.h"
#include "utils/BackendProtocol.h"

namespace velmora {

QCoro::Task<> getIp(PersistentStore &store, Backend &backend) {
    co_await store.open();
    std::optional<QString> publicKey = co_await store.read(QStringLiteral("public"));
    const std::optional<QString> privateKey = co_await store.read(QStringLiteral("private"));

    if (!publicKey || !privateKey) {
        const auto pair = readKeyPair(co_await backend.fetchKeyPair());
        if (!pair) {
            qCWarning(lcLog) << "key provisioning failed: no key pair from the backend";
            co_return;
        }
        if (!pair->privateKey) {
            qCWarning(lcLog) << "key provisioning failed: the key pair has no private key text";
            co_return;
        }
        store.write(QStringLiteral("private"), *pair->privateKey);
        if (!pair->publicKey) {
            qCWarning(lcLog) << "key provisioning failed: the key pair has no public key text";
            co_return;
        }
        store.write(QStringLiteral("public"), *pair->publicKey);
        publicKey = pair->publicKey;
    }

    const std::optional<QString> email = co_await store.read(QStringLiteral("email"));
    const std::optional<QString> password = co_await store.read(QStringLiteral("password"));
    const auto answer = readAuthAnswer(co_await backend.registerKey(email, password, publicKey));
    if (!answer) {
        qCWarning(lcLog) << "key provisioning failed: the key registration got no answer";
        co_return;
    }
    qCInfo(lcLog).noquote() << *publicKey;
    if (!answer->ip) {
        qCWarning(lcLog) << "key provisioning failed: the key registration answer has no ip text";
        co_return;
    }
    qCInfo(lcLog).noquote() << *answer->ip;
    store.write(QStringLiteral("ip"), *answer->ip);
}

} // namespace velmora
