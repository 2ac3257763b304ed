#pragma once

#include "storage/SecretStore.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Numbers are stored as decimal text; absent when the value is absent or not a decimal number.
inline std::optional<int> storedInt(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

class StoreSaveWorker;

// The process-wide key→text store. Reads are served from memory; writes change memory at once and
// are saved to one JSON file (plus an identical backup) in the background. The credential keys
// ("password", "private") are routed to the SecretStore instead and never reach the file.
// No call reports an error: problems are logged and the in-memory state stays authoritative.
class PersistentStore : public QObject {
    Q_OBJECT
public:
    PersistentStore(QString directory, SecretStore *secrets, QObject *parent = nullptr);
    // Finishes every save already scheduled, then stops the save thread.
    ~PersistentStore() override;

    static QString defaultDirectory();
    static constexpr char fileName[] = "velmora_store.json";
    static constexpr char backupFileName[] = "velmora_store.backup.json";
    static bool isSecretKey(const QString &key);

    QString directory() const { return m_directory; }

    // Loads the file once; later calls wait for that same load.
    QCoro::Task<> open();
    bool isOpen() const { return m_openState == OpenState::Open; }

    QCoro::Task<std::optional<QString>> read(QString key);
    // Memory only; nothing for the secret keys.
    std::optional<QString> value(const QString &key) const;
    void write(const QString &key, const QString &value);
    void remove(const QString &key);

    // Completes once every save scheduled so far is on disk and every secret write/remove issued
    // so far has been answered by the secret storage.
    QCoro::Task<> flush();
    // Saves finished (successfully or not) since construction.
    quint64 saveCount() const { return m_completedSaves; }

signals:
    void opened();
    void saved();

private:
    // Coroutines parked until the store wakes them. (QCoro 0.8's signal awaiter must not be used
    // for signals that can fire twice before the waiter resumes: the second delivery would reach
    // a destroyed awaiter.)
    using Waiters = std::vector<std::coroutine_handle<>>;
    struct Park {
        Waiters &waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Resumes every parked coroutine from the event loop; dropped if the store is destroyed first.
    void wake(Waiters &waiters);

    enum class OpenState { Closed, Opening, Open };
    struct SecretState {
        // Set once this run knows the answer: a value, or nullopt for "absent".
        std::optional<std::optional<QString>> known;
        bool busy = false;  // a secret-storage call for this key is in flight
        bool dirty = false; // `known` was changed by write/remove and not yet sent
        bool warned = false;
    };

    void loadFiles(bool *saveBeforeOpen, bool *saveInBackground);
    void changeMap(const QString &key, const std::optional<QString> &value);
    void scheduleSave();
    void commitPendingSave();
    quint64 enqueueSave();
    void saveFinished(quint64 sequence);
    QCoro::Task<> waitForSave(quint64 sequence);
    QByteArray snapshot() const;

    void changeSecret(const QString &key, const std::optional<QString> &value);
    QCoro::Task<> syncSecret(QString key);
    QCoro::Task<std::optional<QString>> readSecret(QString key);
    void warnSecretsUnavailable(const QString &key);
    bool secretsBusy() const;

    QString m_directory;
    SecretStore *m_secrets;
    OpenState m_openState = OpenState::Closed;
    bool m_loaded = false;
    QHash<QString, QString> m_map;
    // Changes made before open(): replayed on top of what the file holds.
    std::vector<std::pair<QString, std::optional<QString>>> m_earlyChanges;
    QHash<QString, SecretState> m_secretStates;

    bool m_savePending = false;
    quint64 m_enqueuedSaves = 0;
    quint64 m_completedSaves = 0;
    Waiters m_openWaiters;
    Waiters m_saveWaiters;
    Waiters m_secretWaiters; // woken whenever a secret-storage call finishes
    std::unique_ptr<StoreSaveWorker> m_worker;
};

} // namespace velmora
