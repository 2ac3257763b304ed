#include "storage/PersistentStore.h"

#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <utility>

namespace velmora {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The store files name the account and its tunnel address: nobody but the user may read them.
// Returns false when an existing file could not be narrowed.
// (On Windows this is where the file would get an ACL granting the user alone.)
bool restrictToOwner(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return true;
    constexpr QFileDevice::Permissions wider =
        QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (!(info.permissions() & wider))
        return true;
    return QFile::setPermissions(path, ownerOnly);
}

} // namespace

// One thread that writes saves strictly in the order they were queued. Each file is replaced
// atomically (temporary file + rename), so a crash at any moment leaves the old or the new text.
class StoreSaveWorker final : public QThread {
public:
    // `written`: the store file holds this save.
    using Done = std::function<void(quint64 sequence, bool written)>;

    StoreSaveWorker(QString storePath, QString backupPath, Done done)
        : m_storePath(std::move(storePath)), m_backupPath(std::move(backupPath)), m_done(std::move(done)) {
        setObjectName(QStringLiteral("store-save"));
    }

    // `map` is a copy of the store's map (cheap: it shares the data until the store changes it);
    // the JSON text is made here, off the UI thread, since the catalogue alone runs to megabytes.
    void enqueue(quint64 sequence, QHash<QString, QString> map) {
        QMutexLocker lock(&m_mutex);
        m_jobs.push_back({sequence, std::move(map)});
        m_wake.wakeOne();
    }

    // Lets the queue drain, then joins the thread.
    void finish() {
        {
            QMutexLocker lock(&m_mutex);
            m_stopping = true;
            m_wake.wakeOne();
        }
        wait();
    }

protected:
    void run() override {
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
            const QByteArray json = PersistentStore::serialize(job.map);
            job.map.clear();
            if (json.size() > PersistentStore::maxFileSize) {
                // The next start would refuse such a file and fall back to an equally large backup:
                // keep the last readable pair instead.
                qCWarning(lcLog).noquote()
                    << "store: not saving" << json.size() << "bytes, more than a store file may hold";
                m_done(job.sequence, false);
                continue;
            }
            // The backup gets the same text even if the store file failed: either file alone
            // must be enough to restore from.
            const bool written = writeAtomically(m_storePath, json);
            writeAtomically(m_backupPath, json);
            m_done(job.sequence, written);
        }
    }

private:
    struct Job {
        quint64 sequence = 0;
        QHash<QString, QString> map;
    };

    bool writeAtomically(const QString &path, const QByteArray &bytes) {
        // The temporary file takes the mode of the file it replaces (a new one a mode from the
        // umask), so the target is made owner-only first: no moment exists at which our bytes
        // sit in a file with a wider mode.
        bool ownerOnlyMode = true;
        if (!QFileInfo::exists(path)) {
            QFile created(path);
            // A failure here shows in the save itself.
            (void)created.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly);
        } else {
            ownerOnlyMode = restrictToOwner(path);
        }
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcLog).noquote() << "store: cannot write" << path << "-" << file.errorString();
            return false;
        }
        // Before the first byte, whatever mode the temporary file was given.
        ownerOnlyMode = file.setPermissions(ownerOnly) && ownerOnlyMode;
        if (!ownerOnlyMode && !m_modeWarned) {
            // Once: a file system without modes would say so at every save.
            m_modeWarned = true;
            qCWarning(lcLog).noquote() << "store: cannot make" << path << "private to the user";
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
    bool m_modeWarned = false; // save thread only
};

namespace {

using FileContent = StoreFileContent;

FileContent failed(QString problem) {
    return {FileContent::Failed, {}, std::move(problem), {}};
}

// Whether the bytes are UTF-8 without a fault, a multi-byte sequence cut off at the end included;
// checked piece by piece, so no decoded copy of a large file is ever held. A piece never ends inside
// a sequence: it ends before a lead byte, and a continuation byte with no lead is a fault in the
// piece it opens.
bool isValidUtf8(QByteArrayView bytes) {
    constexpr qsizetype piece = 64 * 1024;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString buffer(decoder.requiredSpace(piece), Qt::Uninitialized);
    while (!bytes.isEmpty()) {
        qsizetype end = std::min(piece, bytes.size());
        // Back up over continuation bytes (at most three) to the lead byte of the last sequence.
        for (int back = 0; end < bytes.size() && back < 3 && (uchar(bytes[end]) & 0xC0) == 0x80; ++back)
            --end;
        decoder.appendToBuffer(buffer.data(), bytes.first(end));
        if (decoder.hasError())
            return false;
        bytes = bytes.sliced(end);
    }
    return true;
}

// Reads one store file; never creates it (the first save does).
FileContent readMapFile(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    // Read up to one byte past the cap rather than trusting the size (the file may be growing or
    // special); the size only sets how much room is made up front.
    constexpr qint64 cap = PersistentStore::maxFileSize;
    QByteArray bytes;
    if (const qint64 size = file.size(); size > 0)
        bytes.reserve(std::min(size, cap) + 1);
    char chunk[64 * 1024];
    while (bytes.size() <= cap) {
        const qint64 n = file.read(chunk, std::min<qint64>(sizeof chunk, cap + 1 - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    if (file.error() != QFileDevice::NoError)
        return failed(file.errorString());
    if (bytes.size() > PersistentStore::maxFileSize)
        return failed(QStringLiteral("larger than %1 bytes").arg(PersistentStore::maxFileSize));
    FileContent content = decodeStoreFile(bytes);
    for (const QString &key : std::as_const(content.ignored))
        qCWarning(lcLog).noquote() << "store: ignoring non-text value of" << key << "in" << path;
    return content;
}

StoreLookup lookupOf(const std::optional<QString> &value) {
    if (value)
        return {StoreLookup::State::Value, *value};
    return {StoreLookup::State::Absent, {}};
}

} // namespace

StoreFileContent decodeStoreFile(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return {FileContent::Empty, {}, {}, {}};

    if (!isValidUtf8(bytes))
        return failed(QStringLiteral("not valid UTF-8"));
    // Qt's reader drops a U+FEFF that opens a text, and a key of nothing else then stands twice in the
    // object it makes. Anywhere but at the very start (where it is a byte order mark, read as such) the
    // character can only stand inside a text: as an escape it is read as it is, also from a file that
    // an earlier version wrote with the character raw. In valid UTF-8 its three bytes are that
    // character and nothing else.
    constexpr QByteArrayView bom = "\xEF\xBB\xBF";
    const qsizetype from = bytes.startsWith(bom) ? bom.size() : 0;
    QByteArray json = bytes;
    if (bytes.indexOf(bom, from) >= 0)
        json = bytes.first(from) + bytes.sliced(from).replace(bom, "\\ufeff");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return failed(error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset));
    if (!document.isObject())
        return failed(QStringLiteral("not a JSON object"));

    FileContent content{FileContent::Map, {}, {}, {}};
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isString())
            content.map.insert(it.key(), it->toString());
        else
            content.ignored.append(it.key());
    }
    return content;
}

namespace {
// One JSON text, written as Qt's JSON writer writes it (the same escapes, lower-case hex, unpaired
// surrogates as escapes), except U+FEFF: Qt's reader drops one that opens a text (taking it for a
// byte order mark), so a key or value beginning with one would come back without it. Written as an
// escape it is read back as it was.
void appendJsonText(QByteArray &out, QStringView text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&out](char16_t u) {
        out.append("\\u")
            .append(hex[u >> 12])
            .append(hex[(u >> 8) & 0xF])
            .append(hex[(u >> 4) & 0xF])
            .append(hex[u & 0xF]);
    };
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            out.append(char(u));
        } else if (u < 0x80) {
            // The short escapes JSON has; any other control character as \u00XX.
            static constexpr std::pair<char16_t, char> kShort[] = {{u'"', '"'},  {u'\\', '\\'}, {u'\b', 'b'},
                                                                   {u'\f', 'f'}, {u'\n', 'n'},  {u'\r', 'r'},
                                                                   {u'\t', 't'}};
            const auto found = std::find_if(std::begin(kShort), std::end(kShort),
                                            [u](const auto &entry) { return entry.first == u; });
            out.append('\\');
            if (found != std::end(kShort))
                out.append(found->second);
            else
                out.append("u00").append(hex[u >> 4]).append(hex[u & 0xF]);
        } else if (u == 0xFEFF) {
            escape(u);
        } else if (u < 0x800) {
            out.append(char(0xC0 | (u >> 6))).append(char(0x80 | (u & 0x3F)));
        } else if (!QChar::isSurrogate(u)) {
            out.append(char(0xE0 | (u >> 12)))
                .append(char(0x80 | ((u >> 6) & 0x3F)))
                .append(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            out.append(char(0xF0 | (c >> 18)))
                .append(char(0x80 | ((c >> 12) & 0x3F)))
                .append(char(0x80 | ((c >> 6) & 0x3F)))
                .append(char(0x80 | (c & 0x3F)));
        } else {
            escape(u);
        }
    }
    out.append('"');
}
} // namespace

// Written directly rather than through a JSON document: a large value (the cached catalogue) is then
// held once more as the output only, not as a document and its text besides. Keys in order, as the
// document would have them.
QByteArray encodeStoreFile(const QHash<QString, QString> &map) {
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    qsizetype size = 2;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        size += it.key().size() + it.value().size() + 6;
    QByteArray json;
    json.reserve(size);
    json.append('{');
    for (const QString &key : std::as_const(keys)) {
        if (json.size() > 1)
            json.append(',');
        appendJsonText(json, key);
        json.append(':');
        appendJsonText(json, map.value(key));
    }
    json.append('}');
    return json;
}

PersistentStore::PersistentStore(QString directory, SecretStore *secrets, QObject *parent)
    : QObject(parent), m_directory(std::move(directory)), m_secrets(secrets) {
    Q_ASSERT(m_secrets);
    const QDir dir(m_directory);
    m_worker = std::make_unique<StoreSaveWorker>(
        dir.filePath(QString::fromLatin1(fileName)), dir.filePath(QString::fromLatin1(backupFileName)),
        [this](quint64 sequence, bool written) {
            // Runs on the save thread; `this` outlives it because the destructor joins the thread.
            QMetaObject::invokeMethod(
                this, [this, sequence, written] { saveFinished(sequence, written); }, Qt::QueuedConnection);
        });
    m_worker->start();
}

PersistentStore::~PersistentStore() {
    m_lifetime.end();
    commitPendingSave();
    m_worker->finish();
}

QString PersistentStore::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QCoro::Task<> PersistentStore::open() {
    if (m_openState == OpenState::Open)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    if (m_openState == OpenState::Opening) {
        co_await m_openWaiters.wait();
        co_return;
    }
    m_openState = OpenState::Opening;

    bool saveBeforeOpen = false;
    bool saveInBackground = false;
    loadFiles(&saveBeforeOpen, &saveInBackground);
    m_loaded = true;
    for (const auto &[key, value] : std::exchange(m_earlyChanges, {}))
        changeMap(key, value);
    // A clear copy of a secret goes as soon as the secret storage answers for it, whether or not
    // anything reads that key in this run.
    for (const StoreKey &key : keys::all) {
        if (key.secret && m_map.contains(key.text()))
            readSecret(key.text());
    }

    if (saveBeforeOpen) {
        co_await waitForSave(enqueueSave());
        if (!alive)
            co_return;
    } else if (saveInBackground) {
        enqueueSave();
    }
    m_openState = OpenState::Open;
    m_openWaiters.wakeAll();
    emit opened();
}

void PersistentStore::loadFiles(bool *saveBeforeOpen, bool *saveInBackground) {
    const QDir dir(m_directory);
    if (!dir.mkpath(QStringLiteral(".")))
        qCWarning(lcLog).noquote() << "store: cannot create folder" << m_directory;
    const QString storePath = dir.filePath(QString::fromLatin1(fileName));
    const QString backupPath = dir.filePath(QString::fromLatin1(backupFileName));
    // Files left by a version that did not restrict them; a run without saves must narrow them too.
    for (const QString &path : {storePath, backupPath}) {
        if (!restrictToOwner(path))
            qCWarning(lcLog).noquote() << "store: cannot make" << path << "private to the user";
    }

    const FileContent store = readMapFile(storePath);
    if (store.kind == FileContent::Map) {
        m_map = store.map;
        return;
    }
    const FileContent backup = readMapFile(backupPath);
    const bool nothingToRestore = backup.kind == FileContent::Missing || backup.kind == FileContent::Empty;
    // Saves replace the file atomically, so an empty store file is no half-written save; it is a
    // first start only when there is no backup to restore either.
    if (store.kind == FileContent::Missing || (store.kind == FileContent::Empty && nothingToRestore)) {
        m_map.clear();
        *saveBeforeOpen = true;
        return;
    }

    const QString problem = store.kind == FileContent::Empty ? QStringLiteral("empty") : store.problem;
    qCWarning(lcLog).noquote() << "store: cannot load" << fileName << "(" + problem + "), restoring from"
                               << backupFileName;
    if (backup.kind == FileContent::Map) {
        m_map = backup.map;
    } else {
        if (backup.kind == FileContent::Failed)
            qCWarning(lcLog).noquote()
                << "store: cannot load" << backupFileName << "(" + backup.problem + "), starting empty";
        m_map.clear();
    }
    *saveInBackground = true;
}

QCoro::Task<std::optional<QString>> PersistentStore::read(QString key) {
    const StoreLookup found = co_await lookup(std::move(key));
    co_return found.text();
}

QCoro::Task<StoreLookup> PersistentStore::lookup(QString key) {
    const AliveGuard alive = m_lifetime.guard();
    co_await open();
    if (!alive)
        co_return StoreLookup{StoreLookup::State::Unknown, {}};
    if (isSecretKey(key))
        co_return co_await readSecret(key);
    co_return lookupOf(value(key));
}

std::optional<QString> PersistentStore::value(const QString &key) const {
    if (isSecretKey(key))
        return std::nullopt;
    const auto it = m_map.constFind(key);
    if (it == m_map.constEnd())
        return std::nullopt;
    return *it;
}

void PersistentStore::write(const QString &key, const QString &value) {
    if (isSecretKey(key))
        changeSecret(key, value);
    else
        changeMap(key, value);
}

void PersistentStore::remove(const QString &key) {
    if (isSecretKey(key))
        changeSecret(key, std::nullopt);
    else
        changeMap(key, std::nullopt);
}

QCoro::Task<bool> PersistentStore::writeConfirmed(QString key, QString value) {
    const AliveGuard alive = m_lifetime.guard();
    co_await open();
    if (!alive)
        co_return false;
    write(key, value);

    if (!isSecretKey(key)) {
        const quint64 sequence = m_enqueuedSaves + (m_savePending ? 1 : 0);
        co_await waitForSave(sequence);
        if (!alive)
            co_return false;
        // A later save that reached the file carries the value too, as long as nothing changed it.
        co_return m_lastWrittenSave >= sequence &&m_map.value(key) == value &&m_map.contains(key);
    }

    const quint64 change = m_secretStates[key].changes;
    for (;;) {
        const SecretState &state = m_secretStates[key];
        if (state.changes != change)
            co_return false; // a later write or remove decides what the storage holds
        if (state.answered == change)
            co_return state.answeredOk;
        co_await m_secretWaiters.wait();
        if (!alive)
            co_return false;
    }
}

void PersistentStore::changeMap(const QString &key, const std::optional<QString> &value) {
    if (!m_loaded) {
        m_earlyChanges.emplace_back(key, value);
        return;
    }
    if (value) {
        // The same value again saves nothing, unless a save failed since the last one that reached
        // the file: then this is the retry.
        const auto it = m_map.constFind(key);
        if (it != m_map.constEnd() && *it == *value && m_completedSaves == m_lastWrittenSave)
            return;
        m_map.insert(key, *value);
    } else if (!m_map.remove(key)) {
        return;
    }
    scheduleSave();
}

void PersistentStore::scheduleSave() {
    if (m_savePending)
        return;
    m_savePending = true;
    // Every change made before control returns to the event loop lands in this one save.
    QMetaObject::invokeMethod(this, &PersistentStore::commitPendingSave, Qt::QueuedConnection);
}

void PersistentStore::commitPendingSave() {
    if (!m_savePending)
        return;
    m_savePending = false;
    enqueueSave();
}

quint64 PersistentStore::enqueueSave() {
    const quint64 sequence = ++m_enqueuedSaves;
    m_worker->enqueue(sequence, m_map);
    return sequence;
}

QByteArray PersistentStore::serialize(const QHash<QString, QString> &map) {
    return encodeStoreFile(map);
}

void PersistentStore::saveFinished(quint64 sequence, bool written) {
    m_completedSaves = sequence;
    if (written)
        m_lastWrittenSave = sequence;
    m_saveWaiters.wakeAll();
    emit saved();
}

QCoro::Task<> PersistentStore::waitForSave(quint64 sequence) {
    const AliveGuard alive = m_lifetime.guard();
    while (alive && m_completedSaves < sequence)
        co_await m_saveWaiters.wait();
}

QCoro::Task<> PersistentStore::flush() {
    const AliveGuard alive = m_lifetime.guard();
    if (m_openState == OpenState::Opening) {
        co_await open();
        if (!alive)
            co_return;
    }
    // A pending save will take the next number when it is committed.
    co_await waitForSave(m_enqueuedSaves + (m_savePending ? 1 : 0));
    while (alive && secretsBusy())
        co_await m_secretWaiters.wait();
}

// ---- secret keys ----

bool PersistentStore::secretsBusy() const {
    for (const SecretState &state : m_secretStates) {
        if (state.busy || state.dirty)
            return true;
    }
    return false;
}

void PersistentStore::warnSecretsUnavailable(const QString &key) {
    SecretState &state = m_secretStates[key];
    if (state.warned)
        return;
    state.warned = true;
    qCWarning(lcLog).noquote() << "store: secure storage unreachable; keeping" << key
                               << "in memory for this session only";
}

void PersistentStore::changeSecret(const QString &key, const std::optional<QString> &value) {
    SecretState &state = m_secretStates[key];
    state.known.emplace(value);
    state.dirty = true;
    ++state.changes;
    // A clear copy left by an older version must not outlive a newer write or a remove.
    changeMap(key, std::nullopt);
    if (!state.busy)
        syncSecret(key);
}

// Sends the latest write/remove of `key` to the secret storage. Only one call per key is in flight,
// and each round sends the newest state, so the storage always ends with the last one.
QCoro::Task<> PersistentStore::syncSecret(QString key) {
    const AliveGuard alive = m_lifetime.guard();
    m_secretStates[key].busy = true;
    while (m_secretStates[key].dirty) {
        m_secretStates[key].dirty = false;
        const quint64 change = m_secretStates[key].changes;
        const std::optional<QString> wanted = *m_secretStates[key].known;
        // (No co_await inside ?: — g++ 12 miscompiles it.)
        SecretStore::Status status;
        if (wanted)
            status = co_await m_secrets->writeSecret(key, *wanted);
        else
            status = co_await m_secrets->removeSecret(key);
        if (!alive)
            co_return;
        SecretState &state = m_secretStates[key];
        state.answered = change;
        state.answeredOk =
            status == SecretStore::Status::Ok || (!wanted && status == SecretStore::Status::NotFound);
        if (status == SecretStore::Status::Unavailable)
            warnSecretsUnavailable(key);
        m_secretWaiters.wakeAll();
    }
    m_secretStates[key].busy = false;
    m_secretWaiters.wakeAll();
}

QCoro::Task<StoreLookup> PersistentStore::readSecret(QString key) {
    const StoreLookup unknown{StoreLookup::State::Unknown, {}};
    const AliveGuard alive = m_lifetime.guard();
    for (;;) {
        const SecretState &state = m_secretStates[key];
        if (state.known)
            co_return lookupOf(*state.known);
        if (!state.busy)
            break;
        co_await m_secretWaiters.wait();
        if (!alive)
            co_return unknown;
    }

    m_secretStates[key].busy = true;
    const SecretStore::ReadResult stored = co_await m_secrets->readSecret(key);
    if (!alive)
        co_return unknown;

    if (m_secretStates[key].known) {
        // A write or remove overtook this read; it wins.
    } else if (stored.status == SecretStore::Status::Ok) {
        m_secretStates[key].known = stored.value;
        // A clear copy beside it is older (the run that moved it died before saving): drop it.
        changeMap(key, std::nullopt);
    } else if (const auto legacy = m_map.constFind(key); legacy != m_map.constEnd()) {
        // Left in clear by an older version: move it into the secret storage. The clear copy goes
        // only once the storage confirmed, so an unreachable storage never costs the credential.
        const QString clear = *legacy;
        SecretStore::Status moved = SecretStore::Status::Unavailable;
        if (stored.status == SecretStore::Status::NotFound) {
            moved = co_await m_secrets->writeSecret(key, clear);
            if (!alive)
                co_return lookupOf(clear);
        }
        if (moved == SecretStore::Status::Ok) {
            if (m_map.contains(key) && m_map.value(key) == clear)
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
    const StoreLookup result = state.known ? lookupOf(*state.known) : unknown;
    state.busy = false;
    if (state.dirty)
        syncSecret(key);
    m_secretWaiters.wakeAll();
    co_return result;
}

} // namespace velmora
