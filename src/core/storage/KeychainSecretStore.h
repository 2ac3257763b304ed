#pragma once

#include "storage/SecretStore.h"

namespace velmora {

// SecretStore on the platform keychain (Secret Service, Keychain, Credential Manager) via QtKeychain.
// Never falls back to a plaintext file: when no keychain is reachable every call reports Unavailable.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Velmora VPN"));

    QString service() const { return m_service; }

    QCoro::Task<ReadResult> readSecret(QString key) override;
    QCoro::Task<Status> writeSecret(QString key, QString value) override;
    QCoro::Task<Status> removeSecret(QString key) override;

private:
    QString m_service;
};

} // namespace velmora
