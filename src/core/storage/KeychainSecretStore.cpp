#include "storage/KeychainSecretStore.h"

#include "log/Log.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace velmora {

namespace {

SecretStore::Status statusOf(QKeychain::Error error)
{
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
QCoro::Task<JobOutcome> run(std::unique_ptr<QKeychain::Job> job, QString key)
{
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

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::readSecret(QString key)
{
    const JobOutcome outcome = co_await run(std::make_unique<QKeychain::ReadPasswordJob>(m_service), key);
    co_return ReadResult{statusOf(outcome.error), outcome.text};
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::writeSecret(QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setTextData(value);
    const JobOutcome outcome = co_await run(std::move(job), key);
    co_return statusOf(outcome.error);
}

QCoro::Task<SecretStore::Status> KeychainSecretStore::removeSecret(QString key)
{
    const JobOutcome outcome = co_await run(std::make_unique<QKeychain::DeletePasswordJob>(m_service), key);
    co_return statusOf(outcome.error);
}

} // namespace velmora
