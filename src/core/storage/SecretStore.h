#pragma once

#include <QCoroTask>
#include <QString>

namespace velmora {

// The protected place where credentials live (the platform keychain in production).
// No operation throws or reports details: the caller only needs to know whether the
// entry was there and whether the storage could be reached at all.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    enum class Status { Ok, NotFound, Unavailable };
    struct ReadResult {
        Status status;
        QString value;
    };

    virtual QCoro::Task<ReadResult> readSecret(QString key) = 0;
    virtual QCoro::Task<Status> writeSecret(QString key, QString value) = 0;
    virtual QCoro::Task<Status> removeSecret(QString key) = 0;
};

} // namespace velmora
