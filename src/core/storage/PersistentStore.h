#pragma once

#include "async/Async.h"
#include "storage/SecretStore.h"
#include "storage/StoreKeys.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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

// What the store knows about one key. Only a secret key can be unknown: its storage could not be
// reached and no copy of it is held.
struct StoreLookup {
    enum class State { Value, Absent, Unknown };
    State state = State::Absent;
    QString value; // with State::Value

    bool known() const { return state != State::Unknown; }
    // The value; absent when absent or unknown.
    std::optional<QString> text() const {
        return state == State::Value ? std::optional<QString>(value) : std::nullopt;
    }
};

// A store or backup file's content, as read from its bytes.
struct StoreFileContent {
    enum Kind { Missing, Empty, Map, Failed } kind = Missing;
    QHash<QString, QString> map;
    QString problem;     // with Failed: what is wrong, for the log
    QStringList ignored; // with Map: keys left out because their value is not a text
};

// Decodes the bytes of a store file: none at all, or one JSON object in UTF-8 whose text values make
// the map. The size cap is the reader's (PersistentStore::maxFileSize); every other check is here.
StoreFileContent decodeStoreFile(const QByteArray &bytes);
// The text a store file holds for a map; decodeStoreFile reads it back to the same map.
QByteArray encodeStoreFile(const QHash<QString, QString> &map);

class StoreSaveWorker;

// The process-wide key→text store. Reads are served from memory; writes change memory at once and
// are saved to one JSON file (plus an identical backup) in the background. The secret keys of the
// key table (StoreKeys.h) are routed to the SecretStore instead and never reach the files.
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
    // A store file past this size counts as damaged, and a map past it is not saved (the files keep
    // what they hold), so a file the store writes is always one it will read.
    static constexpr qint64 maxFileSize = 64 * 1024 * 1024;
    static bool isSecretKey(const QString &key) { return keys::isSecret(key); }

    QString directory() const { return m_directory; }

    // Loads the file once; later calls wait for that same load.
    QCoro::Task<> open();
    bool isOpen() const { return m_openState == OpenState::Open; }

    // Absent also when a secret key is unknown (its storage could not be reached).
    QCoro::Task<std::optional<QString>> read(QString key);
    // Like read(), but tells an unknown secret from an absent one.
    QCoro::Task<StoreLookup> lookup(QString key);
    // Memory only; nothing for the secret keys.
    std::optional<QString> value(const QString &key) const;
    void write(const QString &key, const QString &value);
    void remove(const QString &key);
    // write(), then true once the value is held where it belongs and nothing changed it since:
    // confirmed by the secret storage for a secret key, in the store file for any other key.
    QCoro::Task<bool> writeConfirmed(QString key, QString value);

    // Completes once every save scheduled so far is on disk and every secret write/remove issued
    // so far has been answered by the secret storage.
    QCoro::Task<> flush();
    // Saves finished (successfully or not) since construction.
    quint64 saveCount() const { return m_completedSaves; }

signals:
    void opened();
    void saved();

private:
    enum class OpenState { Closed, Opening, Open };
    struct SecretState {
        // Set once this run knows the answer: a value, or nullopt for "absent".
        std::optional<std::optional<QString>> known;
        bool busy = false;  // a secret-storage call for this key is in flight
        bool dirty = false; // `known` was changed by write/remove and not yet sent
        bool warned = false;
        quint64 changes = 0;  // writes and removes so far
        quint64 answered = 0; // the change the storage last answered for
        bool answeredOk = false;
    };

    void loadFiles(bool *saveBeforeOpen, bool *saveInBackground);
    void changeMap(const QString &key, const std::optional<QString> &value);
    void scheduleSave();
    void commitPendingSave();
    quint64 enqueueSave();
    void saveFinished(quint64 sequence, bool written);
    QCoro::Task<> waitForSave(quint64 sequence);
    friend class StoreSaveWorker;
    // The store file's text for a map.
    static QByteArray serialize(const QHash<QString, QString> &map);

    void changeSecret(const QString &key, const std::optional<QString> &value);
    QCoro::Task<> syncSecret(QString key);
    QCoro::Task<StoreLookup> readSecret(QString key);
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
    quint64 m_lastWrittenSave = 0; // the newest save that reached the store file
    WaitList m_openWaiters{this};
    WaitList m_saveWaiters{this};
    WaitList m_secretWaiters{this}; // woken whenever a secret-storage call finishes
    std::unique_ptr<StoreSaveWorker> m_worker;
    Lifetime m_lifetime;
};

} // namespace velmora
