#include "KeyProvisioning.h"

#include "log/Log.h"
#include "storage/PersistentStore.h"
#include "utils/BackendProtocol.h"

namespace velmora {

QCoro::Task<> getIp(PersistentStore &store, Backend &backend) {
    co_await store.open();
    std::optional<QString> publicKey = co_await store.read(keys::publicKey);
    const StoreLookup privateKey = co_await store.lookup(keys::privateKey);
    const StoreLookup password = co_await store.lookup(keys::password);
    // A secret storage that cannot be reached tells nothing about the private key it may hold: a new
    // pair now would leave the next start with the old private key beside the new public one. And
    // the registration cannot go without the password.
    if (!privateKey.known() || !password.known()) {
        qCWarning(lcLog) << "key provisioning skipped: the secret storage cannot be reached";
        co_return;
    }

    if (!publicKey || !privateKey.text()) {
        const auto pair = co_await backend.fetchKeyPair();
        if (!pair) {
            qCWarning(lcLog) << "key provisioning failed: no key pair from the backend";
            co_return;
        }
        if (!pair->privateKey) {
            qCWarning(lcLog) << "key provisioning failed: the key pair has no private key text";
            co_return;
        }
        if (!pair->publicKey) {
            qCWarning(lcLog) << "key provisioning failed: the key pair has no public key text";
            co_return;
        }
        // The public key is kept only beside its own private key: stored on its own, it would be
        // paired with whatever private key the next start finds.
        const bool privateStored = co_await store.writeConfirmed(keys::privateKey, *pair->privateKey);
        if (!privateStored) {
            qCWarning(lcLog) << "key provisioning stopped: the secret storage did not keep the private key";
            co_return;
        }
        store.write(keys::publicKey, *pair->publicKey);
        publicKey = pair->publicKey;
    }

    const std::optional<QString> email = co_await store.read(keys::email);
    const std::optional<QString> currentPassword = co_await store.read(keys::password);
    const auto answer = co_await backend.registerKey(email, currentPassword, publicKey);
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
    store.write(keys::ip, *answer->ip);
}

} // namespace velmora
