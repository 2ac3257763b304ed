// Runs inside scripts/with-secret-service.sh: a private session bus with an unlocked Secret Service.
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using Status = SecretStore::Status;

// Checks the keychain store against a live Secret Service: values written, replaced and removed, a
// password that PersistentStore keeps out of its files, and a locked keyring. QCoro::waitFor runs
// each asynchronous call to its end before the next step. The slots run in declaration order and
// the last one leaves the default collection locked, so a test that needs an open keyring has to
// be declared before it.
class TestKeychainService : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void storePasswordOutlivesTheInstanceOutsideTheFiles();
    void lockedKeyringIsNotAbsent();
};

void TestKeychainService::roundTrip_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("ascii") << QStringLiteral("password") << QStringLiteral("s3cret-Pass");
    QTest::newRow("non-ASCII, spaces, newline")
        << QStringLiteral("private") << QStringLiteral("ключ \u00e9\u20ac 🔑\nline2");
}

void TestKeychainService::roundTrip() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    KeychainSecretStore keychain;

    QCOMPARE(QCoro::waitFor(keychain.writeSecret(key, value)), Status::Ok);
    auto read = QCoro::waitFor(keychain.readSecret(key));
    QCOMPARE(read.status, Status::Ok);
    QCOMPARE(read.value, value);

    // A second write under the same key must replace the value, not add another entry beside it.
    QCOMPARE(QCoro::waitFor(keychain.writeSecret(key, value + QStringLiteral("-2"))), Status::Ok);
    QCOMPARE(QCoro::waitFor(keychain.readSecret(key)).value, value + QStringLiteral("-2"));

    QCOMPARE(QCoro::waitFor(keychain.removeSecret(key)), Status::Ok);
    read = QCoro::waitFor(keychain.readSecret(key));
    // NotFound is a definite answer from a reachable keyring, unlike the Unavailable of a locked
    // one.
    QCOMPARE(read.status, Status::NotFound);
    QCOMPARE(read.value, QString());
}

void TestKeychainService::storePasswordOutlivesTheInstanceOutsideTheFiles() {
    QTemporaryDir dir;
    KeychainSecretStore keychain;
    const QString password = QStringLiteral("kc-pass-7781");
    {
        // The scope destroys the first store, so the second one can get the password only from
        // what was saved.
        PersistentStore store(dir.path(), &keychain);
        QCoro::waitFor(store.open());
        store.write(QStringLiteral("password"), password);
        store.write(QStringLiteral("user"), QStringLiteral("someone"));
        // Waits until the writes are saved before the store goes away.
        QCoro::waitFor(store.flush());
    }

    PersistentStore fresh(dir.path(), &keychain);
    QCOMPARE(QCoro::waitFor(fresh.read(QStringLiteral("password"))).value_or(QStringLiteral("<absent>")),
             password);
    // An exact match shows that neither file mentions the password, not even as an empty entry.
    for (const char *name : {PersistentStore::fileName, PersistentStore::backupFileName}) {
        QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        QCOMPARE(raw, QByteArray(R"({"user":"someone"})"));
    }

    // Removing through the store must delete the keychain entry too.
    fresh.remove(QStringLiteral("password"));
    QCoro::waitFor(fresh.flush());
    QCOMPARE(QCoro::waitFor(keychain.readSecret(QStringLiteral("password"))).status, Status::NotFound);
}

// Locks the default collection of the Secret Service, as a screen lock or a login without the
// keyring's password leaves it. Unlocking takes a prompt, so this stays the last test.
bool lockDefaultCollection() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/aliases/default")});
    // Tells only that the service answered without an error; the contents of the reply are not
    // examined.
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

void TestKeychainService::lockedKeyringIsNotAbsent() {
    QTemporaryDir dir;
    KeychainSecretStore keychain;
    QCOMPARE(QCoro::waitFor(keychain.writeSecret(QStringLiteral("private"), QStringLiteral("kept"))),
             Status::Ok);
    QVERIFY(lockDefaultCollection());

    // A locked keyring cannot tell a stored entry from a missing one.
    QCOMPARE(QCoro::waitFor(keychain.readSecret(QStringLiteral("private"))).status, Status::Unavailable);
    // This key was never written, yet the result must be the same as for the stored one.
    QCOMPARE(QCoro::waitFor(keychain.readSecret(QStringLiteral("never-stored"))).status, Status::Unavailable);
    QCOMPARE(QCoro::waitFor(keychain.writeSecret(QStringLiteral("private"), QStringLiteral("new"))),
             Status::Unavailable);

    PersistentStore store(dir.path(), &keychain);
    // PersistentStore has to pass the doubt on as Unknown, so that a locked key is not taken for a
    // missing one.
    QCOMPARE(int(QCoro::waitFor(store.lookup(keys::privateKey)).state), int(StoreLookup::State::Unknown));
}

QTEST_GUILESS_MAIN(TestKeychainService)
#include "tst_keychain_service.moc"
