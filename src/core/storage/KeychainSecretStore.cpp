#include "storage/KeychainSecretStore.h"

#include "async/Async.h"
#include "log/Log.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#include <memory>

namespace velmora {

namespace {

SecretStore::Status statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return SecretStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Status::NotFound;
    default:
        return SecretStore::Status::Unavailable;
    }
}

struct JobOutcome {
    QKeychain::Error error;
    QString text;
};

// Runs one job to completion. The coroutine owns the job (no auto-delete: QCoro resumes us from
// a queued call, after which a self-deleting job could already be gone) and touches nothing else
// after the await, so it stays valid even if the KeychainSecretStore is destroyed meanwhile.
// We are resumed from inside the job's own event handler, hence deleteLater() at the end.
QCoro::Task<JobOutcome> run(std::unique_ptr<QKeychain::Job> job, QString key) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    // Start listening before start(): a backend may report an error straight away.
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);

    JobOutcome outcome{job->error(), {}};
    if (outcome.error == QKeychain::NoError) {
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job.get()))
            outcome.text = read->textData();
    } else if (outcome.error != QKeychain::EntryNotFound) {
        qCDebug(lcLog) << "keychain access for" << key << "failed:" << outcome.error << job->errorString();
    }
    job.release()->deleteLater();
    co_return outcome;
}

// A locked collection answers every lookup with "not found" (it cannot even tell whether the entry
// exists), so "not found" means absent only while the collection is unlocked. Touches nothing but
// its own watcher after the wait, like run().
QCoro::Task<bool> defaultCollectionLocked() {
#ifdef Q_OS_LINUX
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    constexpr int timeoutMs = 5000;
    auto watcher =
        std::make_unique<QDBusPendingCallWatcher>(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
    co_await firstSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
    // (The toolkit resumes from the event loop, not inside the signal: the watcher may go now.)
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No default collection (or no Secret Service behind the keychain): nothing is locked away there.
    if (reply.isError())
        co_return false;
    co_return reply.value().variant().toBool();
#else
    co_return false;
#endif
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::readSecret(QString key) {
    const JobOutcome outcome = co_await run(std::make_unique<QKeychain::ReadPasswordJob>(m_service), key);
    Status status = statusOf(outcome.error);
    if (status == Status::NotFound) {
        const bool locked = co_await defaultCollectionLocked();
        if (locked) {
            qCDebug(lcLog) << "keychain access for" << key << "failed: the keyring is locked";
            status = Status::Unavailable;
        }
    }
    co_return ReadResult{status, outcome.text};
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::writeSecret(QString key, QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(value);
    const JobOutcome outcome = co_await run(std::move(job), key);
    co_return statusOf(outcome.error);
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::removeSecret(QString key) {
    const JobOutcome outcome = co_await run(std::make_unique<QKeychain::DeletePasswordJob>(m_service), key);
    co_return statusOf(outcome.error);
}

} // namespace velmora
