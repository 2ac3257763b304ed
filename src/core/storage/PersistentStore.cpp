#include "storage/PersistentStore.h"

#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>

namespace velmora {

// One thread that writes saves strictly in the order they were queued. Each file is replaced
// atomically (temporary file + rename), so a crash at any moment leaves the old or the new text.
class StoreSaveWorker final : public QThread {
public:
    using Done = std::function<void(quint64 sequence)>;

    StoreSaveWorker(QString storePath, QString backupPath, Done done)
        : m_storePath(std::move(storePath))
        , m_backupPath(std::move(backupPath))
        , m_done(std::move(done))
    {
        setObjectName(QStringLiteral("store-save"));
    }

    void enqueue(quint64 sequence, QByteArray json)
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.push_back({sequence, std::move(json)});
        m_wake.wakeOne();
    }

    // Lets the queue drain, then joins the thread.
    void finish()
    {
        {
            QMutexLocker lock(&m_mutex);
            m_stopping = true;
            m_wake.wakeOne();
        }
        wait();
    }

protected:
    void run() override
    {
        for (;;) {
            Job job;
            {
                QMutexLocker lock(&m_mutex);
                while (m_jobs.empty() && !m_stopping)
                    m_wake.wait(&m_mutex);
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // The backup gets the same text even if the store file failed: either file alone
            // must be enough to restore from.
            writeAtomically(m_storePath, job.json);
            writeAtomically(m_backupPath, job.json);
            m_done(job.sequence);
        }
    }

private:
    struct Job {
        quint64 sequence = 0;
        QByteArray json;
    };

    static bool writeAtomically(const QString &path, const QByteArray &bytes)
    {
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcLog).noquote() << "store: cannot write" << path << "-" << file.errorString();
            return false;
        }
        if (file.write(bytes) != bytes.size()) {
            qCWarning(lcLog).noquote() << "store: cannot write" << path << "-" << file.errorString();
            file.cancelWriting();
            return false;
        }
        if (!file.commit()) {
            qCWarning(lcLog).noquote() << "store: cannot replace" << path << "-" << file.errorString();
            return false;
        }
        return true;
    }

    const QString m_storePath;
    const QString m_backupPath;
    const Done m_done;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
};

namespace {

struct FileContent {
    enum Kind { Empty, Map, Failed } kind = Empty;
    QHash<QString, QString> map;
    QString problem;
};

FileContent failed(QString problem)
{
    return {FileContent::Failed, {}, std::move(problem)};
}

// Reads one store file, creating it empty when it does not exist.
FileContent readMapFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly))
            return failed(QStringLiteral("cannot create it: ") + file.errorString());
        return {};
    }
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    if (bytes.isEmpty())
        return {};

    // Stateless: a multi-byte sequence cut off at the end counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failed(QStringLiteral("not valid UTF-8"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return failed(error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset));
    if (!document.isObject())
        return failed(QStringLiteral("not a JSON object"));

    FileContent content{FileContent::Map, {}, {}};
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isString())
            content.map.insert(it.key(), it->toString());
        else
            qCWarning(lcLog).noquote() << "store: ignoring non-text value of" << it.key() << "in" << path;
    }
    return content;
}

} // namespace

PersistentStore::PersistentStore(QString directory, SecretStore *secrets, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_secrets(secrets)
{
    Q_ASSERT(m_secrets);
    const QDir dir(m_directory);
    m_worker = std::make_unique<StoreSaveWorker>(
        dir.filePath(QString::fromLatin1(fileName)), dir.filePath(QString::fromLatin1(backupFileName)),
        [this](quint64 sequence) {
            // Runs on the save thread; `this` outlives it because the destructor joins the thread.
            QMetaObject::invokeMethod(this, [this, sequence] { saveFinished(sequence); }, Qt::QueuedConnection);
        });
    m_worker->start();
}

PersistentStore::~PersistentStore()
{
    commitPendingSave();
    m_worker->finish();
}

QString PersistentStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

bool PersistentStore::isSecretKey(const QString &key)
{
    return key == QLatin1String("password") || key == QLatin1String("private");
}

QCoro::Task<> PersistentStore::open()
{
    if (m_openState == OpenState::Open)
        co_return;
    if (m_openState == OpenState::Opening) {
        co_await Park{m_openWaiters};
        co_return;
    }
    m_openState = OpenState::Opening;

    bool saveBeforeOpen = false;
    bool saveInBackground = false;
    loadFiles(&saveBeforeOpen, &saveInBackground);
    m_loaded = true;
    for (const auto &[key, value] : std::exchange(m_earlyChanges, {}))
        changeMap(key, value);

    if (saveBeforeOpen) {
        // Parked coroutines are resumed only while the store exists, so `this` is alive afterwards.
        co_await waitForSave(enqueueSave());
    } else if (saveInBackground) {
        enqueueSave();
    }
    m_openState = OpenState::Open;
    wake(m_openWaiters);
    emit opened();
}

void PersistentStore::wake(Waiters &waiters)
{
    for (const std::coroutine_handle<> handle : std::exchange(waiters, {}))
        QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void PersistentStore::loadFiles(bool *saveBeforeOpen, bool *saveInBackground)
{
    const QDir dir(m_directory);
    if (!dir.mkpath(QStringLiteral(".")))
        qCWarning(lcLog).noquote() << "store: cannot create folder" << m_directory;

    const FileContent store = readMapFile(dir.filePath(QString::fromLatin1(fileName)));
    switch (store.kind) {
    case FileContent::Empty:
        m_map.clear();
        *saveBeforeOpen = true;
        return;
    case FileContent::Map:
        m_map = store.map;
        return;
    case FileContent::Failed:
        break;
    }

    qCWarning(lcLog).noquote() << "store: cannot load" << fileName << "(" + store.problem + "), restoring from"
                               << backupFileName;
    const FileContent backup = readMapFile(dir.filePath(QString::fromLatin1(backupFileName)));
    if (backup.kind == FileContent::Map) {
        m_map = backup.map;
    } else {
        if (backup.kind == FileContent::Failed)
            qCWarning(lcLog).noquote() << "store: cannot load" << backupFileName << "(" + backup.problem
                                              + "), starting empty";
        m_map.clear();
    }
    *saveInBackground = true;
}

QCoro::Task<std::optional<QString>> PersistentStore::read(QString key)
{
    // open() either returns at once or is resumed by the store itself: `this` is alive.
    co_await open();
    if (isSecretKey(key))
        co_return co_await readSecret(key);
    co_return value(key);
}

std::optional<QString> PersistentStore::value(const QString &key) const
{
    if (isSecretKey(key))
        return std::nullopt;
    const auto it = m_map.constFind(key);
    if (it == m_map.constEnd())
        return std::nullopt;
    return *it;
}

void PersistentStore::write(const QString &key, const QString &value)
{
    if (isSecretKey(key))
        changeSecret(key, value);
    else
        changeMap(key, value);
}

void PersistentStore::remove(const QString &key)
{
    if (isSecretKey(key))
        changeSecret(key, std::nullopt);
    else
        changeMap(key, std::nullopt);
}

void PersistentStore::changeMap(const QString &key, const std::optional<QString> &value)
{
    if (!m_loaded) {
        m_earlyChanges.emplace_back(key, value);
        return;
    }
    if (value) {
        m_map.insert(key, *value);
    } else if (!m_map.remove(key)) {
        return;
    }
    scheduleSave();
}

void PersistentStore::scheduleSave()
{
    if (m_savePending)
        return;
    m_savePending = true;
    // Every change made before control returns to the event loop lands in this one save.
    QMetaObject::invokeMethod(this, &PersistentStore::commitPendingSave, Qt::QueuedConnection);
}

void PersistentStore::commitPendingSave()
{
    if (!m_savePending)
        return;
    m_savePending = false;
    enqueueSave();
}

quint64 PersistentStore::enqueueSave()
{
    const quint64 sequence = ++m_enqueuedSaves;
    m_worker->enqueue(sequence, snapshot());
    return sequence;
}

QByteArray PersistentStore::snapshot() const
{
    QJsonObject object;
    for (auto it = m_map.constBegin(); it != m_map.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void PersistentStore::saveFinished(quint64 sequence)
{
    m_completedSaves = sequence;
    wake(m_saveWaiters);
    emit saved();
}

QCoro::Task<> PersistentStore::waitForSave(quint64 sequence)
{
    while (m_completedSaves < sequence)
        co_await Park{m_saveWaiters};
}

QCoro::Task<> PersistentStore::flush()
{
    if (m_openState == OpenState::Opening)
        co_await open();
    // A pending save will take the next number when it is committed.
    co_await waitForSave(m_enqueuedSaves + (m_savePending ? 1 : 0));
    while (secretsBusy())
        co_await Park{m_secretWaiters};
}

// ---- secret keys ----

bool PersistentStore::secretsBusy() const
{
    for (const SecretState &state : m_secretStates) {
        if (state.busy || state.dirty)
            return true;
    }
    return false;
}

void PersistentStore::warnSecretsUnavailable(const QString &key)
{
    SecretState &state = m_secretStates[key];
    if (state.warned)
        return;
    state.warned = true;
    qCWarning(lcLog).noquote() << "store: secure storage unreachable; keeping" << key
                               << "in memory for this session only";
}

void PersistentStore::changeSecret(const QString &key, const std::optional<QString> &value)
{
    SecretState &state = m_secretStates[key];
    state.known.emplace(value);
    state.dirty = true;
    // A clear copy left by an older version must not outlive a newer write or a remove.
    changeMap(key, std::nullopt);
    if (!state.busy)
        syncSecret(key);
}

// Sends the latest write/remove of `key` to the secret storage. Only one call per key is in flight,
// and each round sends the newest state, so the storage always ends with the last one.
QCoro::Task<> PersistentStore::syncSecret(QString key)
{
    QPointer<PersistentStore> self(this);
    m_secretStates[key].busy = true;
    while (m_secretStates[key].dirty) {
        m_secretStates[key].dirty = false;
        const std::optional<QString> wanted = *m_secretStates[key].known;
        // (No co_await inside ?: — g++ 12 miscompiles it.)
        SecretStore::Status status;
        if (wanted)
            status = co_await m_secrets->writeSecret(key, *wanted);
        else
            status = co_await m_secrets->removeSecret(key);
        if (!self)
            co_return;
        if (status == SecretStore::Status::Unavailable)
            warnSecretsUnavailable(key);
    }
    m_secretStates[key].busy = false;
    wake(m_secretWaiters);
}

QCoro::Task<std::optional<QString>> PersistentStore::readSecret(QString key)
{
    QPointer<PersistentStore> self(this);
    for (;;) {
        const SecretState &state = m_secretStates[key];
        if (state.known)
            co_return *state.known;
        if (!state.busy)
            break;
        co_await Park{m_secretWaiters};
    }

    m_secretStates[key].busy = true;
    const SecretStore::ReadResult stored = co_await m_secrets->readSecret(key);
    if (!self)
        co_return std::nullopt;

    std::optional<QString> result;
    if (m_secretStates[key].known) {
        // A write or remove overtook this read; it wins.
    } else if (stored.status == SecretStore::Status::Ok) {
        m_secretStates[key].known = stored.value;
    } else if (const auto legacy = m_map.constFind(key); legacy != m_map.constEnd()) {
        // Left in clear by an older version: move it into the secret storage. The clear copy goes
        // only once the storage confirmed, so an unreachable storage never costs the credential.
        const QString clear = *legacy;
        SecretStore::Status moved = SecretStore::Status::Unavailable;
        if (stored.status == SecretStore::Status::NotFound) {
            moved = co_await m_secrets->writeSecret(key, clear);
            if (!self)
                co_return clear;
        }
        if (moved == SecretStore::Status::Ok) {
            if (m_map.value(key) == clear && m_map.contains(key))
                changeMap(key, std::nullopt);
        } else {
            warnSecretsUnavailable(key);
        }
        if (!m_secretStates[key].known)
            m_secretStates[key].known = clear;
    } else if (stored.status == SecretStore::Status::NotFound) {
        m_secretStates[key].known.emplace(std::nullopt);
    } else {
        // Unknown for now; the next read asks the storage again.
        warnSecretsUnavailable(key);
    }

    SecretState &state = m_secretStates[key];
    if (state.known)
        result = *state.known;
    state.busy = false;
    if (state.dirty)
        syncSecret(key);
    wake(m_secretWaiters);
    co_return result;
}

} // namespace velmora
