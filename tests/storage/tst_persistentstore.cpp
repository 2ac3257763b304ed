/*
 * Runs PersistentStore against real files in temporary folders, with a FakeSecretStore whose
 * content, reachability and delays each test sets. A typical test prepares the files, opens the
 * store, changes it, waits for flush() and then compares the raw bytes on disk; without that wait
 * the files may still hold the earlier state. Plain keys are expected in the store file and its
 * backup, the keys "password" and "private" in the secret storage. The executable has a second
 * role: the crash test starts it again as a child that writes until it is killed, and main() picks
 * the role from an environment variable.
 */
#include "FakeSecretStore.h"
#include "LogCapture.h"
#include "storage/PersistentStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QScopeGuard>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace velmora;
using velmora::test::FakeSecretStore;
using velmora::test::LogCapture;

namespace {

// Serves as switch and argument at once: main() takes the child role when the variable is set, and
// its value is the folder the child writes to.
constexpr char kCrashChildEnv[] = "VELMORA_STORE_CRASH_CHILD";

QString storePath(const QString &dir) {
    return QDir(dir).filePath(QString::fromLatin1(PersistentStore::fileName));
}

QString backupPath(const QString &dir) {
    return QDir(dir).filePath(QString::fromLatin1(PersistentStore::backupFileName));
}

// A file that can't be opened reads as empty, so a missing file and a zero-byte one look alike
// here. Tests that compare with non-empty expected bytes fail in both cases.
QByteArray readRaw(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A null `bytes` means "no such file".
void putRaw(const QString &path, const QByteArray &bytes) {
    QFile::remove(path);
    if (bytes.isNull())
        return;
    // An empty array that is not null still gets here and leaves a zero-byte file. The rows of
    // damagedFiles depend on that difference between an empty file and a missing one.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// QJsonObject keeps its keys sorted, so the bytes don't depend on the order of insertion and can
// be compared directly with what the store wrote.
QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Bytes that are not a JSON object give an empty object instead of an error, so a key looked up in
// the result then reads as an empty string, or as 0 after toInt().
QJsonObject parsed(const QByteArray &bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// Readable in failure messages, unlike std::optional.
QString text(const std::optional<QString> &value) {
    return value ? *value : QStringLiteral("<absent>");
}

// The same text that text() gives for an empty optional, so comparing with it asserts that a key
// has no value.
const QString absent = QStringLiteral("<absent>");

// "path holds needle" for the first needle found in either store file; empty when there is none.
QString foundIn(const QString &dir, const QList<QByteArray> &needles) {
    // A missing file reads as empty and holds no needle, so an empty result alone does not prove
    // that the files exist. The callers also compare the exact file content.
    for (const QString &path : {storePath(dir), backupPath(dir)}) {
        const QByteArray raw = readRaw(path);
        for (const QByteArray &needle : needles) {
            if (raw.contains(needle))
                return QFileInfo(path).fileName() + QLatin1String(" holds ") + QString::fromLatin1(needle);
        }
    }
    return {};
}

// Filters by type and category, so a warning from Qt or another category doesn't disturb the
// counts that the tests compare.
QStringList storeWarnings(const LogCapture &capture) {
    QStringList out;
    for (const auto &message : capture.messages()) {
        if (message.type == QtWarningMsg && message.category == QLatin1String("log"))
            out << message.text;
    }
    return out;
}

// Child process of crashLeavesOldOrNewState: writes "a" and "b" together, forever, until killed.
int runCrashChild(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    FakeSecretStore secrets;
    PersistentStore store(qEnvironmentVariable(kCrashChildEnv), &secrets);
    QCoro::waitFor(store.open());
    // Carries on from the number the previous child left behind: if the file holds 41, the first
    // save of this child writes 42. The parent relies on this when it checks that the number does
    // not fall from one round to the next.
    int i = store.value(QStringLiteral("a")).value_or(QStringLiteral("0")).toInt();
    // Sent only after open() has finished, so the parent times its kill from the start of the
    // write loop. The explicit flush is needed because output to a pipe is buffered and this
    // process doesn't end by itself.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // A large value makes each write take long enough for kills to land inside it.
    const QString padding(64 * 1024, QLatin1Char('x'));
    for (;;) {
        ++i;
        store.write(QStringLiteral("a"), QString::number(i));
        store.write(QStringLiteral("pad"), padding + QString::number(i));
        store.write(QStringLiteral("b"), QString::number(i));
        // The three writes above happen without returning to the event loop and so belong to one
        // save, which is why "a" and "b" must be equal in any state found on disk. Waiting here
        // gives each number its own save before the next one starts.
        QCoro::waitFor(store.flush());
    }
}

} // namespace

// Each test builds its own folder and secret storage, so none depends on what another left behind.
// A slot whose name ends in _data supplies the rows for the slot of the same name.
class TestPersistentStore : public QObject {
    Q_OBJECT

private slots:
    void burstOfWritesIsOneSave();
    void savesAreSerialAndInOrder();
    void failedSaveKeepsMemoryAndNextSaveWritesAll();
    void openIsSharedByConcurrentCallers();
    void changesBeforeOpenApplyOnTopOfTheFile();
    void textsSurviveARestart_data();
    void textsSurviveARestart();
    void rawFeffIsKept_data();
    void rawFeffIsKept();
    void damagedFiles_data();
    void damagedFiles();
    void saveOverTheSizeCapKeepsTheFiles();
    void filesAreOwnerOnly_data();
    void filesAreOwnerOnly();
    void migratesLegacySecrets();
    void legacySecretSurvivesUnreachableSecretStorage();
    void clearCopyGoesOnceTheSecretStorageAnswers();
    void secretsNeverReachTheFiles_data();
    void secretsNeverReachTheFiles();
    void secretOperationsKeepTheirOrder();
    void keyTableRoutesTheSecrets();
    void lookupTellsUnknownFromAbsent_data();
    void lookupTellsUnknownFromAbsent();
    void writeConfirmed_data();
    void writeConfirmed();
    void storeGoneWhileSecretCallsAreInFlight();
    void crashLeavesOldOrNewState();
};

void TestPersistentStore::burstOfWritesIsOneSave() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    QCOMPARE(store.saveCount(), quint64(1)); // the new, empty file

    QJsonObject expected;
    for (int i = 0; i < 200; ++i) {
        store.write(QStringLiteral("key%1").arg(i), QStringLiteral("v%1").arg(i));
        expected.insert(QStringLiteral("key%1").arg(i), QStringLiteral("v%1").arg(i));
    }
    // Overwriting and removing inside the burst checks that the save takes the final state and not
    // a list of steps: "v7" and "key8" must not show up in the file.
    store.write(QStringLiteral("key7"), QStringLiteral("changed"));
    expected.insert(QStringLiteral("key7"), QStringLiteral("changed"));
    store.remove(QStringLiteral("key8"));
    expected.remove(QStringLiteral("key8"));
    // value() answers from memory, so it already shows both changes although nothing has been
    // saved since opening.
    QCOMPARE(text(store.value(QStringLiteral("key7"))), QStringLiteral("changed"));
    QCOMPARE(text(store.value(QStringLiteral("key8"))), absent);

    QCoro::waitFor(store.flush());
    // 200 writes, one overwrite and one removal raise the count by one, from 1 to 2, because they
    // were all made before control went back to the event loop.
    QCOMPARE(store.saveCount(), quint64(2));
    QCOMPARE(readRaw(storePath(dir.path())), compact(expected));
    QCOMPARE(readRaw(backupPath(dir.path())), compact(expected));

    // The same value again is no change: nothing to save.
    store.write(QStringLiteral("key7"), QStringLiteral("changed"));
    QCoro::waitFor(store.flush());
    QCOMPARE(store.saveCount(), quint64(2));
}

void TestPersistentStore::savesAreSerialAndInOrder() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    const quint64 before = store.saveCount();

    // A big first save keeps the save thread busy while many small ones queue up behind it: a save
    // that overtook an older one, or two running at once, would leave an older state on disk.
    store.write(QStringLiteral("big"), QString(16 * 1024 * 1024, QLatin1Char('b')));
    // Returning to the event loop ends the burst, so the state with the big value becomes a save
    // of its own. Without this the removal on the next line would cancel the write before anything
    // was saved.
    QCoreApplication::processEvents();
    // No processEvents() follows, so the removal joins the first stretch of the loop below and
    // adds no save of its own to the final count.
    store.remove(QStringLiteral("big"));
    // Watched after every save: the state on disk may only move forward.
    int seen = 0;
    QStringList wentBack;
    connect(&store, &PersistentStore::saved, this, [&] {
        const int n = parsed(readRaw(storePath(dir.path()))).value(QStringLiteral("n")).toString().toInt();
        if (n < seen)
            wentBack << QStringLiteral("%1 after %2").arg(n).arg(seen);
        // The file may already hold a later state than the save being announced, so the check is
        // only that the number doesn't fall. If 5 is on disk when save 3 is reported, 5 is
        // remembered and a later 4 would be recorded as a step back.
        seen = std::max(seen, n);
    });
    constexpr int stretches = 100;
    for (int i = 1; i <= stretches; ++i) {
        store.write(QStringLiteral("n"), QString::number(i));
        store.write(QStringLiteral("k%1").arg(i % 7), QString::number(i));
        QCoreApplication::processEvents(); // ends the stretch: its save is queued
    }
    QCoro::waitFor(store.flush());

    // One save for the big value and one for each of the 100 stretches: with a single save made by
    // opening, the count ends at 102. A lower number would mean that stretches were merged or
    // dropped.
    QCOMPARE(store.saveCount(), before + 1 + quint64(stretches));
    const QByteArray onDisk = readRaw(storePath(dir.path()));
    const QJsonObject object = parsed(onDisk);
    QCOMPARE(object.value(QStringLiteral("n")).toString(), QString::number(stretches));
    // The index is i % 7, and the last i up to 100 that leaves remainder 1 is 99. The final value
    // of "k1" is therefore "99", written one stretch before the end.
    QCOMPARE(object.value(QStringLiteral("k1")).toString(), QString::number(stretches - 1));
    QCOMPARE(wentBack, QStringList());
    QCOMPARE(readRaw(backupPath(dir.path())), onDisk);
}

void TestPersistentStore::failedSaveKeepsMemoryAndNextSaveWritesAll() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    store.write(QStringLiteral("a"), QStringLiteral("1"));
    QCoro::waitFor(store.flush());

    // A folder in the way makes replacing the store file fail (even for root).
    QVERIFY(QFile::remove(storePath(dir.path())));
    QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(PersistentStore::fileName)));
    {
        LogCapture capture;
        store.write(QStringLiteral("b"), QStringLiteral("2"));
        QCoro::waitFor(store.flush());
        QCOMPARE(storeWarnings(capture).size(), 1);
    }
    // The failed save must not roll the change back: memory stays ahead of the disk until a later
    // save succeeds.
    QCOMPARE(text(store.value(QStringLiteral("b"))), QStringLiteral("2"));

    QVERIFY(QDir(dir.path()).rmdir(QString::fromLatin1(PersistentStore::fileName)));
    // The same value again after a failed save is the retry.
    store.write(QStringLiteral("b"), QStringLiteral("2"));
    QCoro::waitFor(store.flush());
    // Only "b" was written since the failure, yet "a" is back as well although its file had been
    // deleted. Each save writes the whole map, so a later success makes up for what was lost in
    // between.
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"a":"1","b":"2"})"));
    store.write(QStringLiteral("c"), QStringLiteral("3"));
    QCoro::waitFor(store.flush());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"a":"1","b":"2","c":"3"})"));
}

void TestPersistentStore::openIsSharedByConcurrentCallers() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    // An empty store file makes open() wait for a save, so both calls overlap.
    auto first = store.open();
    auto second = store.open();
    QVERIFY(!store.isOpen());
    // The second call is awaited first, so its completion can't depend on somebody already waiting
    // for the first one.
    QCoro::waitFor(second);
    QCoro::waitFor(first);
    QVERIFY(store.isOpen());
    QCoro::waitFor(store.open());
    QCoro::waitFor(store.flush());
    // Three calls to open() and one flush lead to a single save. A second initial save would mean
    // that an overlapping call had opened the store again.
    QCOMPARE(store.saveCount(), quint64(1));
}

void TestPersistentStore::changesBeforeOpenApplyOnTopOfTheFile() {
    QTemporaryDir dir;
    putRaw(storePath(dir.path()), R"({"a":"1","b":"2","c":"3"})");
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    store.write(QStringLiteral("b"), QStringLiteral("new"));
    store.remove(QStringLiteral("a"));
    QCoro::waitFor(store.flush());
    // Before opening, the changes are only held in memory. Saving them now would replace the file
    // with a map that lacks the unread "c", so flush() has to leave the file as it was.
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"a":"1","b":"2","c":"3"})"));

    QCoro::waitFor(store.open());
    // Opening loads the file and lays the held changes over it: "b" takes the new value, the
    // removal of "a" counts although the file still had it, and "c" comes through untouched.
    QCOMPARE(text(store.value(QStringLiteral("b"))), QStringLiteral("new"));
    QCoro::waitFor(store.flush());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"b":"new","c":"3"})"));
}

void TestPersistentStore::textsSurviveARestart_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString bom(QChar(0xFEFF));
    QTest::newRow("plain") << "email"
                           << "user@velmora.example";
    // U+FEFF at the start of a text is also the byte order mark, which a decoder may strip. The
    // next row has two of them, so that dropping just one is noticed as well.
    QTest::newRow("value opens with U+FEFF") << "email" << bom + "user@velmora.example";
    QTest::newRow("value is two U+FEFF") << "email" << bom + bom;
    QTest::newRow("key opens with U+FEFF") << bom + "email"
                                           << "x";
    // The UTF-8 bytes form one character above U+FFFF, which QString holds as two units. The row
    // thus covers JSON escapes and surrogate pairs in a single value.
    QTest::newRow("controls, quotes and a non-BMP character")
        << "k" << QStringLiteral("a\nb\t\"c\\ \u0001 ") + QString::fromUtf8("\xF0\x9F\x94\x91");
}

// What one run writes, the next run reads back exactly.
void TestPersistentStore::textsSurviveARestart() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    FakeSecretStore secrets;
    {
        // The block destroys the first store before the second is created, so the value can come
        // back only through the files.
        PersistentStore store(dir.path(), &secrets);
        QCoro::waitFor(store.open());
        store.write(key, value);
        QCoro::waitFor(store.flush());
    }
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    QCOMPARE(text(store.value(key)), value);
}

void TestPersistentStore::rawFeffIsKept_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QString bom(QChar(0xFEFF));
    // As a version that wrote the character raw left it.
    QTest::newRow("value opens with it")
        << QByteArray("{\"email\":\"\xEF\xBB\xBFuser\"}") << "email" << bom + "user";
    // A key of the character alone must not merge with the empty key.
    QTest::newRow("key of it alone, beside the empty key")
        << QByteArray("{\"\xEF\xBB\xBF\":\"a\",\"\":\"b\"}") << bom << "a";
    // Uses the same file as the row before but asks for the other key. Together the two rows show
    // that "a" and "b" stay under separate keys, which would fail if the character were stripped
    // from the name.
    QTest::newRow("the empty key beside it") << QByteArray("{\"\xEF\xBB\xBF\":\"a\",\"\":\"b\"}") << ""
                                             << "b";
    // Here the same three bytes stand outside any string, where they are a mark for the file and
    // not data. They must neither make the file count as damaged nor end up in the value.
    QTest::newRow("byte order mark before the object")
        << QByteArray("\xEF\xBB\xBF{\"email\":\"user\"}") << "email"
        << "user";
}

void TestPersistentStore::rawFeffIsKept() {
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    putRaw(storePath(dir.path()), file);
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    QCOMPARE(text(store.value(key)), expected);
}

void TestPersistentStore::damagedFiles_data() {
    QTest::addColumn<QByteArray>("store");  // null: no file
    QTest::addColumn<QByteArray>("backup"); // null: no file
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("rewritten"); // the store file is saved again while opening

    // A default-constructed QByteArray is null, which putRaw() takes as no file, whereas
    // QByteArray("") in the rows below creates an empty one.
    const QByteArray none;
    const QByteArray backup = R"({"a":"1","b":"two"})";
    QTest::newRow("store missing") << none << none << QByteArray("{}") << 0 << true;
    // A missing store is a first run: the backup is not consulted.
    QTest::newRow("store missing, backup present") << none << backup << QByteArray("{}") << 0 << true;
    // Saves replace the file atomically, so an empty store file is no half-written save: damage.
    QTest::newRow("store empty, backup intact") << QByteArray("") << backup << backup << 1 << true;
    // With nothing to restore, an empty store file counts as a first start and causes no warning.
    // The same file gives one warning beside a usable backup and two beside a damaged backup.
    QTest::newRow("store empty, backup missing") << QByteArray("") << none << QByteArray("{}") << 0 << true;
    QTest::newRow("store empty, backup empty")
        << QByteArray("") << QByteArray("") << QByteArray("{}") << 0 << true;
    QTest::newRow("store empty, backup damaged")
        << QByteArray("") << QByteArray("[") << QByteArray("{}") << 2 << true;
    // The value alone is as long as the cap, and the eight bytes of JSON around it push the file
    // over. The content is valid JSON, so only its size can be the reason for turning to the
    // backup.
    QTest::newRow("store over the size cap")
        << QByteArray(R"({"a":")" + QByteArray(PersistentStore::maxFileSize, 'x') + R"("})") << backup
        << backup << 1 << true;
    // One unsuitable entry doesn't condemn the file: the other keys are kept, the backup is not
    // needed and nothing is saved while opening.
    QTest::newRow("intact, non-text value skipped") << QByteArray(R"({"a":"1","n":5,"s":"é"})") << none
                                                    << QByteArray(R"({"a":"1","s":"é"})") << 1 << false;
    // Well-formed JSON is not enough. The top level has to be an object, so an array or a bare
    // string is handled like garbage.
    QTest::newRow("array") << QByteArray("[]") << backup << backup << 1 << true;
    QTest::newRow("JSON string") << QByteArray(R"("text")") << backup << backup << 1 << true;
    QTest::newRow("garbage") << QByteArray("\x01\x02 not json at all") << backup << backup << 1 << true;
    QTest::newRow("truncated") << QByteArray(R"({"a":"1","b":"tw)") << backup << backup << 1 << true;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xff\xfe\"}") << backup << backup << 1 << true;
    // Large files are checked for UTF-8 in pieces: a character across a piece's end is whole, a
    // sequence cut short or a stray continuation byte there is a fault.
    constexpr qsizetype piece = 64 * 1024;
    // Puts the sequence so that its first byte lies the given distance before the end of the first
    // piece. For a distance of 1, the 6-byte head and 65529 fill characters place it at offset
    // 65535, and the rest of the sequence falls into the next piece.
    const auto straddling = [](const QByteArray &sequence, qsizetype startsBeforeEnd) {
        const QByteArray head = R"({"a":")";
        return head + QByteArray(piece - startsBeforeEnd - head.size(), 'x') + sequence +
               QByteArray(10, 'y') + R"("})";
    };
    for (const QByteArray &character : {QByteArray("\xE2\x82\xAC"), QByteArray("\xF0\x9F\x94\x91")}) {
        // Covers each way a character can be divided, from starting exactly on the boundary (0) to
        // having only its last byte in the next piece. For a 3-byte character these are the
        // distances 0, 1 and 2.
        for (qsizetype before = 0; before < character.size(); ++before) {
            const QByteArray name = QByteArray::number(character.size()) + "-byte character, " +
                                    QByteArray::number(before) + " byte(s) before a piece's end";
            QTest::newRow(name) << straddling(character, before) << none << straddling(character, before) << 0
                                << false;
            // Without its last byte the sequence runs into the fill character "y". At distance 2,
            // the two remaining bytes of the 3-byte character end the first piece exactly, so the
            // fault can be seen only when the next piece is looked at.
            QTest::newRow(name + ", cut short")
                << straddling(character.chopped(1), before) << backup << backup << 1 << true;
        }
    }
    QTest::newRow("stray continuation byte at a piece's start")
        << straddling("\x80", 0) << backup << backup << 1 << true;
    // Only the store causes a warning here: an empty backup, like a missing one in the next row,
    // has nothing to offer but isn't reported as damage of its own.
    QTest::newRow("bad store, empty backup")
        << QByteArray("[]") << QByteArray("") << QByteArray("{}") << 1 << true;
    QTest::newRow("bad store, backup missing")
        << QByteArray("garbage") << none << QByteArray("{}") << 1 << true;
    QTest::newRow("both bad") << QByteArray("[]") << QByteArray(R"({"a":)") << QByteArray("{}") << 2 << true;
    QTest::newRow("bad store, backup with invalid UTF-8")
        << QByteArray("{") << QByteArray("{\"a\":\"\xc3\"}") << QByteArray("{}") << 2 << true;
}

void TestPersistentStore::damagedFiles() {
    QFETCH(QByteArray, store);
    QFETCH(QByteArray, backup);
    QFETCH(QByteArray, expected);
    QFETCH(int, warnings);
    QFETCH(bool, rewritten);

    QTemporaryDir dir;
    putRaw(storePath(dir.path()), store);
    putRaw(backupPath(dir.path()), backup);

    // Has to exist before open(), since the warnings being counted come from loading the files.
    LogCapture capture;
    FakeSecretStore secrets;
    PersistentStore persistent(dir.path(), &secrets);
    QCoro::waitFor(persistent.open());
    // A first start (no store file, or an empty one with nothing to restore) saves before open()
    // completes.
    if (store.isEmpty() && warnings == 0)
        QCOMPARE(readRaw(storePath(dir.path())), QByteArray("{}"));
    // A store restored from the backup may still have its repairing save under way when open()
    // returns, so the counts and files are examined only after this.
    QCoro::waitFor(persistent.flush());
    QCOMPARE(storeWarnings(capture).size(), warnings);
    QCOMPARE(persistent.saveCount(), quint64(rewritten ? 1 : 0));
    const QByteArray onDisk = readRaw(storePath(dir.path()));
    if (rewritten) {
        QCOMPARE(parsed(onDisk), parsed(expected));
        QCOMPARE(readRaw(backupPath(dir.path())), onDisk);
    } else {
        // An intact file must stay as it is byte for byte, even in the row where one entry was
        // skipped while loading.
        QCOMPARE(onDisk, store);
    }

    // The whole map, as the next save writes it.
    persistent.write(QStringLiteral("probe"), QStringLiteral("x"));
    QCoro::waitFor(persistent.flush());
    // For the row with the skipped number this expects {"a":"1","probe":"x","s":"é"}: the entry
    // "n" stays on disk through opening and disappears with the first real save.
    QJsonObject withProbe = parsed(expected);
    withProbe.insert(QStringLiteral("probe"), QStringLiteral("x"));
    QCOMPARE(readRaw(storePath(dir.path())), compact(withProbe));
}

// The oversized value has maxFileSize / 6 + 1 characters. The division rounds down, so the added
// one is what takes six bytes per character past the cap, whatever the remainder.
void TestPersistentStore::saveOverTheSizeCapKeepsTheFiles() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    store.write(QStringLiteral("user"), QStringLiteral("u1"));
    QCoro::waitFor(store.flush());

    // A file the next start would refuse must not replace one it can read.
    {
        LogCapture capture;
        // Each control character takes six bytes in JSON: past the cap without a huge string.
        store.write(QStringLiteral("servers"), QString(PersistentStore::maxFileSize / 6 + 1, QChar(1)));
        QCoro::waitFor(store.flush());
        QCOMPARE(storeWarnings(capture).size(), 1);
    }
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"user":"u1"})"));
    QCOMPARE(readRaw(backupPath(dir.path())), QByteArray(R"({"user":"u1"})"));

    // A short value for the same key makes the map fit again, and saving resumes without reopening
    // the store.
    store.write(QStringLiteral("servers"), QStringLiteral("[]"));
    QCoro::waitFor(store.flush());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"servers":"[]","user":"u1"})"));
}

void TestPersistentStore::filesAreOwnerOnly_data() {
    QTest::addColumn<int>("existingMode"); // 0: no files yet
    QTest::newRow("first start") << 0;
    QTest::newRow("files readable by everyone") << 0644;
    QTest::newRow("files writable by everyone") << 0666;
}

void TestPersistentStore::filesAreOwnerOnly() {
#ifdef Q_OS_UNIX
    QFETCH(int, existingMode);
    // The usual desktop mask: the store may not rely on a stricter one.
    const mode_t previousMask = ::umask(022);
    // The mask belongs to the whole process, so it has to be put back even when a failing
    // comparison leaves the test early.
    const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
    QTemporaryDir dir;
    if (existingMode) {
        for (const QString &path : {storePath(dir.path()), backupPath(dir.path())}) {
            putRaw(path, R"({"user":"u1"})");
            // The mode is set explicitly because the mask of 022 would turn a requested 0666 into
            // 0644 when the file is created.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
        }
    }
    // Every file in the folder, temporary ones included, with its mode.
    const auto modes = [&dir] {
        QStringList out;
        for (const QFileInfo &info : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
            struct stat status {};
            if (::stat(QFile::encodeName(info.filePath()).constData(), &status) != 0)
                out << info.fileName() + QLatin1String(" unreadable");
            else
                out << info.fileName() + QLatin1Char(' ') + QString::number(status.st_mode & 07777, 8);
        }
        return out;
    };
    // The folder is listed by name, so the order here has to match how the two names sort. An
    // extra file, such as a temporary one left behind, makes the list longer and fails the
    // comparison too.
    const QStringList ownerOnly{QString::fromLatin1(PersistentStore::backupFileName) + QLatin1String(" 600"),
                                QString::fromLatin1(PersistentStore::fileName) + QLatin1String(" 600")};

    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    QCoro::waitFor(store.flush());
    // Nothing has been changed yet, so files that were open to others must have been tightened by
    // opening alone. The second comparison further down covers the files that a save puts in their
    // place.
    QCOMPARE(modes(), ownerOnly);

    store.write(QStringLiteral("user"), QStringLiteral("u2"));
    QCoro::waitFor(store.flush());
    QCOMPARE(modes(), ownerOnly);
#else
    QSKIP("POSIX file modes");
#endif
}

void TestPersistentStore::migratesLegacySecrets() {
    QTemporaryDir dir;
    putRaw(storePath(dir.path()), R"({"password":"clear-pass","private":"clear-key","user":"u1"})");
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);

    // No open() comes first: read() has to load the files itself before it can find the clear
    // copy.
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("clear-pass"));
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("private")))), QStringLiteral("clear-key"));
    // By the time read() has answered, the value is already in the secret storage. The files are
    // examined only after flush(), which is when the clear copies have to be gone from both.
    QCOMPARE(secrets.entries.value(QStringLiteral("password")), QStringLiteral("clear-pass"));
    QCOMPARE(secrets.entries.value(QStringLiteral("private")), QStringLiteral("clear-key"));

    QCoro::waitFor(store.flush());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"user":"u1"})"));
    QCOMPARE(readRaw(backupPath(dir.path())), QByteArray(R"({"user":"u1"})"));
    // Still there through the secret storage alone.
    PersistentStore again(dir.path(), &secrets);
    QCOMPARE(text(QCoro::waitFor(again.read(QStringLiteral("password")))), QStringLiteral("clear-pass"));
}

void TestPersistentStore::legacySecretSurvivesUnreachableSecretStorage() {
    QTemporaryDir dir;
    const QByteArray legacy = R"({"password":"clear-pass","user":"u1"})";
    putRaw(storePath(dir.path()), legacy);
    FakeSecretStore secrets;
    secrets.available = false;
    {
        LogCapture capture;
        PersistentStore store(dir.path(), &secrets);
        QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("clear-pass"));
        // This save rewrites the whole file while the clear password is the only lasting copy.
        // Leaving it out, as is done for migrated secrets, would lose it when the run ends.
        store.write(QStringLiteral("user"), QStringLiteral("u2")); // an unrelated save
        QCoro::waitFor(store.flush());
        QCOMPARE(parsed(readRaw(storePath(dir.path()))).value(QStringLiteral("password")).toString(),
                 QStringLiteral("clear-pass"));
        const QStringList warnings = storeWarnings(capture);
        // The warning has to name the key that could not be moved, but the value must not get into
        // the log.
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QLatin1String("password")));
        QVERIFY(!warnings.first().contains(QLatin1String("clear-pass")));
    }

    // Next run, storage back: the migration completes then.
    secrets.available = true;
    PersistentStore store(dir.path(), &secrets);
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("clear-pass"));
    QCoro::waitFor(store.flush());
    QCOMPARE(secrets.entries.value(QStringLiteral("password")), QStringLiteral("clear-pass"));
    // The user name saved by the previous run is kept, and only the password leaves the file now
    // that the secret storage has taken it.
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"user":"u2"})"));
}

void TestPersistentStore::clearCopyGoesOnceTheSecretStorageAnswers() {
    // The secret storage already holds both keys: the run that moved them there died before its save.
    QTemporaryDir dir;
    putRaw(storePath(dir.path()), R"({"password":"old-pass","private":"old-key","user":"u1"})");
    FakeSecretStore secrets;
    secrets.entries = {{QStringLiteral("password"), QStringLiteral("new-pass")},
                       {QStringLiteral("private"), QStringLiteral("new-key")}};
    PersistentStore store(dir.path(), &secrets);

    // The storage's value is the newer one; nothing reads "private" in this run.
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("new-pass"));
    store.write(QStringLiteral("user"), QStringLiteral("u2"));
    QCoro::waitFor(store.flush());
    // "private" is gone from the file as well, although only "password" was read. The last
    // comparison of this test then shows that its newer value is still served from the secret
    // storage.
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"user":"u2"})"));
    QCOMPARE(readRaw(backupPath(dir.path())), QByteArray(R"({"user":"u2"})"));
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("private")))), QStringLiteral("new-key"));
}

void TestPersistentStore::secretsNeverReachTheFiles_data() {
    QTest::addColumn<bool>("available");
    QTest::newRow("secret storage reachable") << true;
    QTest::newRow("secret storage unreachable") << false;
}

void TestPersistentStore::secretsNeverReachTheFiles() {
    QFETCH(bool, available);
    QTemporaryDir dir;
    putRaw(storePath(dir.path()), R"({"password":"old-clear","private":"old-key","user":"u1"})");
    FakeSecretStore secrets;
    secrets.available = available;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());

    // The new values replace the old clear ones, so those may leave the files even when the
    // storage can't be reached. That differs from a legacy secret nobody has rewritten, whose
    // clear copy has to stay.
    store.write(QStringLiteral("password"), QStringLiteral("pass-one"));
    store.write(QStringLiteral("private"), QStringLiteral("key-one"));
    store.write(QStringLiteral("user"), QStringLiteral("u2"));
    QCoro::waitFor(store.flush());
    // Both keys are held now: neither file may carry them, old or new.
    const QList<QByteArray> secretTexts{"password", "private", "old-clear", "old-key", "pass-", "key-one"};
    // The needles include the key names, so even an entry without a value would be found, and
    // "pass-" matches both "pass-one" and the later "pass-two".
    QCOMPARE(foundIn(dir.path(), secretTexts), QString());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"user":"u2"})"));
    store.write(QStringLiteral("password"), QStringLiteral("pass-two"));
    store.remove(QStringLiteral("private"));
    store.write(QStringLiteral("other"), QStringLiteral("o"));
    QCoro::waitFor(store.flush());

    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("pass-two"));
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("private")))), absent);
    // value() covers only what belongs in the files. For a secret key it reports nothing, even
    // while read() returns the value.
    QCOMPARE(text(store.value(QStringLiteral("password"))), absent);
    QCOMPARE(foundIn(dir.path(), secretTexts), QString());
    QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"other":"o","user":"u2"})"));
    QCOMPARE(readRaw(backupPath(dir.path())), QByteArray(R"({"other":"o","user":"u2"})"));

    PersistentStore nextRun(dir.path(), &secrets);
    // Unreachable storage: the value lived in memory for that run only.
    QCOMPARE(text(QCoro::waitFor(nextRun.read(QStringLiteral("password")))),
             available ? QStringLiteral("pass-two") : absent);
    // Holds for both rows: a reachable storage has carried out the removal, and an unreachable one
    // did not take the key in the first place.
    QVERIFY(!secrets.entries.contains(QStringLiteral("private")));
}

void TestPersistentStore::secretOperationsKeepTheirOrder() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());

    // Each later call answers sooner: calls issued without waiting would finish in reverse.
    secrets.delaysMs = {120, 90, 60, 30, 0};
    store.write(QStringLiteral("password"), QStringLiteral("1"));
    // Gives the request a chance to start before the next change is made, so the order is tested
    // with calls under way and not only with changes waiting together.
    QCoreApplication::processEvents();
    store.write(QStringLiteral("password"), QStringLiteral("2"));
    QCoreApplication::processEvents();
    store.remove(QStringLiteral("password"));
    QCoreApplication::processEvents();
    store.write(QStringLiteral("password"), QStringLiteral("3"));
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("password")))), QStringLiteral("3"));
    QCoro::waitFor(store.flush());
    // flush() has to wait for outstanding calls to the secret storage as well as for the file
    // save, otherwise slow calls could still be running here.
    QCOMPARE(secrets.inFlight, 0);
    QCOMPARE(secrets.entries.value(QStringLiteral("password")), QStringLiteral("3"));

    // A write made while a read is still asking the storage wins over what the read finds.
    secrets.entries.insert(QStringLiteral("private"), QStringLiteral("stored"));
    secrets.delaysMs = {100};
    auto reading = store.read(QStringLiteral("private"));
    QCoreApplication::processEvents();
    store.write(QStringLiteral("private"), QStringLiteral("fresh"));
    // The read was started before the write but is answered after it. Returning "stored" would
    // hand out a value that had already been replaced.
    QCOMPARE(text(QCoro::waitFor(reading)), QStringLiteral("fresh"));
    QCoro::waitFor(store.flush());
    QCOMPARE(secrets.entries.value(QStringLiteral("private")), QStringLiteral("fresh"));
    QCOMPARE(text(QCoro::waitFor(store.read(QStringLiteral("private")))), QStringLiteral("fresh"));
}

void TestPersistentStore::keyTableRoutesTheSecrets() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    QJsonObject inFile;
    QHash<QString, QString> inSecretStorage;
    for (const StoreKey &key : keys::all) {
        const QString value = QLatin1String("v-") + key.text();
        store.write(key, value);
        // The flag in the key table decides where each value is expected, so a key added to the
        // table is covered here without further changes.
        if (key.secret)
            inSecretStorage.insert(key, value);
        else
            inFile.insert(key.text(), value);
    }
    QCoro::waitFor(store.flush());

    QStringList secretNames = inSecretStorage.keys();
    secretNames.sort();
    // Pins the secret keys by name. The loop above follows the flags and would accept a changed
    // one, so this is the check that notices when a key gains or loses its flag.
    QCOMPARE(secretNames, (QStringList{QStringLiteral("password"), QStringLiteral("private")}));
    // Compares the whole content, so a plain key that was sent to the secret storage as well would
    // also fail.
    QCOMPARE(secrets.entries, inSecretStorage);
    QCOMPARE(readRaw(storePath(dir.path())), compact(inFile));
    QCOMPARE(readRaw(backupPath(dir.path())), compact(inFile));
    QCOMPARE(text(QCoro::waitFor(store.read(keys::privateKey))), QStringLiteral("v-private"));
}

void TestPersistentStore::lookupTellsUnknownFromAbsent_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("inSecretStorage"); // null: not there
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("writtenFirst"); // null: nothing written in this run
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("value");

    // The states are carried as int, so the enum need not be registered as a type for the test
    // data and a failure prints a number.
    const int value = int(StoreLookup::State::Value), absentState = int(StoreLookup::State::Absent),
              unknown = int(StoreLookup::State::Unknown);
    const QByteArray plain = R"({"email":"e"})";
    const QString none;
    QTest::newRow("plain key") << plain << "email" << none << false << none << value << "e";
    // The storage is unreachable in this row, yet the answer is Absent and not Unknown: for a
    // plain key the file alone decides.
    QTest::newRow("plain key, absent") << plain << "ip" << none << false << none << absentState << "";
    QTest::newRow("secret stored") << plain << "private"
                                   << "K" << true << none << value << "K";
    QTest::newRow("secret not stored") << plain << "private" << none << true << none << absentState << "";
    QTest::newRow("storage unreachable") << plain << "private"
                                         << "K" << false << none << unknown << "";
    // The stored value "K" can't be reached, so the clear copy "C" is the best answer there is.
    // Unknown is left for the case where neither the file nor this run has a value.
    QTest::newRow("unreachable, clear copy in the file") << QByteArray(R"({"private":"C"})") << "private"
                                                         << "K" << false << none << value << "C";
    QTest::newRow("unreachable, written in this run") << plain << "private"
                                                      << "K" << false << "W" << value << "W";
}

void TestPersistentStore::lookupTellsUnknownFromAbsent() {
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, inSecretStorage);
    QFETCH(bool, available);
    QFETCH(QString, writtenFirst);
    QFETCH(int, state);
    QFETCH(QString, value);

    QTemporaryDir dir;
    putRaw(storePath(dir.path()), file);
    FakeSecretStore secrets;
    if (!inSecretStorage.isNull())
        secrets.entries.insert(key, inSecretStorage);
    secrets.available = available;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    if (!writtenFirst.isNull())
        store.write(key, writtenFirst);

    const StoreLookup found = QCoro::waitFor(store.lookup(key));
    QCOMPARE(int(found.state), state);
    // QString treats null and empty as equal, so the rows that expect "" accept either.
    QCOMPARE(found.value, value);
    // read() knows no "unknown": it reads as absent there.
    QCOMPARE(text(QCoro::waitFor(store.read(key))), found.text() ? value : absent);

    if (found.state == StoreLookup::State::Unknown) {
        // Not remembered as absent: the next lookup asks the storage again.
        secrets.available = true;
        // Only the row with unreachable storage and no other source gets here. Its second lookup
        // must find "K", which would fail if the first one had been cached as Absent.
        QCOMPARE(text(QCoro::waitFor(store.lookup(key)).text()), inSecretStorage);
    }
}

void TestPersistentStore::writeConfirmed_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("secret kept") << "private"
                                 << "fine" << true;
    QTest::newRow("secret, storage unreachable") << "private"
                                                 << "unreachable" << false;
    QTest::newRow("secret, storage turns changes away") << "private"
                                                        << "read-only" << false;
    // Confirmation is about this very value: once a later write has replaced it, the answer is
    // false even though both writes meet a working storage.
    QTest::newRow("secret overtaken by a later write") << "private"
                                                       << "overtaken" << false;
    QTest::newRow("plain key saved") << "email"
                                     << "fine" << true;
    QTest::newRow("plain key, store file cannot be replaced") << "email"
                                                              << "blocked" << false;
    QTest::newRow("plain key overtaken by a later write") << "email"
                                                          << "overtaken" << false;
}

void TestPersistentStore::writeConfirmed() {
    QFETCH(QString, key);
    QFETCH(QString, condition);
    QFETCH(bool, confirmed);

    QTemporaryDir dir;
    FakeSecretStore secrets;
    PersistentStore store(dir.path(), &secrets);
    QCoro::waitFor(store.open());
    // Set after open() so that opening succeeds and only the write under test meets the trouble.
    secrets.available = condition != QLatin1String("unreachable");
    secrets.writable = condition != QLatin1String("read-only");
    if (condition == QLatin1String("blocked")) {
        // A folder in the way makes replacing the store file fail (even for root).
        QVERIFY(QFile::remove(storePath(dir.path())));
        QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(PersistentStore::fileName)));
    }

    // Kept without waiting so that the "overtaken" rows can issue a second write while the first
    // is still unconfirmed.
    auto confirming = store.writeConfirmed(key, QStringLiteral("one"));
    if (condition == QLatin1String("overtaken"))
        store.write(key, QStringLiteral("two"));
    QCOMPARE(QCoro::waitFor(confirming), confirmed);

    QCoro::waitFor(store.flush());
    // The final state is checked only for confirmed writes: true has to mean that the value can be
    // found where its key belongs.
    if (confirmed && key == QLatin1String("private"))
        QCOMPARE(secrets.entries.value(key), QStringLiteral("one"));
    if (confirmed && key == QLatin1String("email"))
        QCOMPARE(readRaw(storePath(dir.path())), QByteArray(R"({"email":"one"})"));
}

void TestPersistentStore::storeGoneWhileSecretCallsAreInFlight() {
    QTemporaryDir dir;
    FakeSecretStore secrets;
    // Held by pointer so that the test can destroy the store at a chosen moment, while the secret
    // storage it calls lives on.
    auto store = std::make_unique<PersistentStore>(dir.path(), &secrets);
    QCoro::waitFor(store->open());
    secrets.delaysMs = {50, 50};
    auto reading = store->read(QStringLiteral("password"));
    store->write(QStringLiteral("private"), QStringLiteral("k"));
    QCoreApplication::processEvents();
    // Makes sure that both calls are really waiting before the store goes away, otherwise the test
    // would pass without trying anything. It also shows that calls for different keys may run side
    // by side.
    QCOMPARE(secrets.inFlight, 2);

    // Both answers arrive after the store is gone; what they resume must not touch it (ASan).
    store.reset();
    QTRY_COMPARE(secrets.inFlight, 0);
    // The write had already been handed over, so it completes although the store that issued it is
    // gone.
    QCOMPARE(secrets.entries.value(QStringLiteral("private")), QStringLiteral("k"));
}

void TestPersistentStore::crashLeavesOldOrNewState() {
    QTemporaryDir dir;
    {
        FakeSecretStore secrets;
        PersistentStore seed(dir.path(), &secrets);
        QCoro::waitFor(seed.open());
        // Starting from a saved state with equal values means that even a child killed before its
        // first save leaves something the checks below can judge.
        seed.write(QStringLiteral("a"), QStringLiteral("0"));
        seed.write(QStringLiteral("b"), QStringLiteral("0"));
        QCoro::waitFor(seed.flush());
    }

    int last = 0;
    for (int round = 0; round < 30; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kCrashChildEnv), dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable without arguments; the variable set above is what makes it a
        // writer and not another test run.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(child.waitForReadyRead(20000), "child never got ready");
        // The upper bound is exclusive, so the pause is 5 to 59 ms. Varying it lets the kills hit
        // different points of a save over the 30 rounds.
        QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
        child.kill(); // SIGKILL
        // The child has to be gone before the files are read, otherwise it could still be changing
        // them.
        QVERIFY(child.waitForFinished(10000));

        for (const QString &path : {storePath(dir.path()), backupPath(dir.path())}) {
            const QByteArray raw = readRaw(path);
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(raw, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError,
                     qPrintable(QStringLiteral("round %1: %2 is damaged (%3 bytes)")
                                    .arg(round)
                                    .arg(path)
                                    .arg(raw.size())));
            // Both numbers were written in one save, so 42 beside 41 would be a mixture of two
            // states. The two files are not compared with each other, since a kill can fall
            // between replacing one and the other.
            QCOMPARE(object.value(QStringLiteral("a")), object.value(QStringLiteral("b")));
        }

        LogCapture capture;
        FakeSecretStore secrets;
        PersistentStore reopened(dir.path(), &secrets);
        QCoro::waitFor(reopened.open());
        // A kill must not even leave the store in need of its backup: reopening without a warning
        // means that the store file itself was accepted.
        QCOMPARE(storeWarnings(capture), QStringList());
        const auto a = reopened.value(QStringLiteral("a"));
        QVERIFY2(a.has_value(), qPrintable(QStringLiteral("round %1: state lost").arg(round)));
        QCOMPARE(text(reopened.value(QStringLiteral("b"))), text(a));
        // Equal is allowed because a child can be killed before its first save is complete. A
        // smaller number would mean that a state found in an earlier round had been lost.
        QVERIFY(a->toInt() >= last);
        last = a->toInt();
    }
    // The children did get to write.
    QVERIFY(last > 0);
}

// Written out by hand because the role has to be chosen before Qt Test starts. The check comes
// before the application object is created, since the child makes its own and a process may have
// only one.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(kCrashChildEnv))
        return runCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestPersistentStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_persistentstore.moc"
