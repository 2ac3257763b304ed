// Runs with DBUS_SESSION_BUS_ADDRESS naming a socket that does not exist: no keychain at all.
#include "LogCapture.h"
#include "storage/KeychainSecretStore.h"
#include "storage/PersistentStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using Status = SecretStore::Status;

class TestKeychainUnavailable : public QObject {
    Q_OBJECT

private slots:
    void everyCallReportsUnavailable();
    void passwordStaysInMemoryForTheRun();
};

void TestKeychainUnavailable::everyCallReportsUnavailable() {
    KeychainSecretStore keychain;
    // A read answers with a result object whose status is compared here, while writing and
    // removing answer with the bare status.
    QCOMPARE(QCoro::waitFor(keychain.readSecret(QStringLiteral("password"))).status, Status::Unavailable);
    QCOMPARE(QCoro::waitFor(keychain.writeSecret(QStringLiteral("password"), QStringLiteral("x"))),
             Status::Unavailable);
    QCOMPARE(QCoro::waitFor(keychain.removeSecret(QStringLiteral("password"))), Status::Unavailable);
}

void TestKeychainUnavailable::passwordStaysInMemoryForTheRun() {
    QTemporaryDir dir;
    KeychainSecretStore keychain;
    const auto shown = [](const std::optional<QString> &v) { return v.value_or(QStringLiteral("<absent>")); };
    {
        // The capture starts before the store is built, so messages from opening it are examined
        // too.
        test::LogCapture capture;
        PersistentStore store(dir.path(), &keychain);
        QCoro::waitFor(store.open());
        store.write(QStringLiteral("password"), QStringLiteral("mem-only-5521"));
        QCOMPARE(shown(QCoro::waitFor(store.read(QStringLiteral("password")))),
                 QStringLiteral("mem-only-5521"));
        QCoro::waitFor(store.flush());
        // A second password write checks that the newest value replaces the one in memory. It also
        // gives the store a second failed attempt that it could warn about.
        store.write(QStringLiteral("password"), QStringLiteral("mem-only-5522"));
        store.write(QStringLiteral("user"), QStringLiteral("someone"));
        QCoro::waitFor(store.flush());
        QCOMPARE(shown(QCoro::waitFor(store.read(QStringLiteral("password")))),
                 QStringLiteral("mem-only-5522"));

        QStringList warnings;
        for (const auto &message : capture.messages()) {
            QVERIFY2(!message.text.contains(QLatin1String("mem-only")), qPrintable(message.text));
            if (message.type == QtWarningMsg && message.category == QLatin1String("log"))
                warnings << message.text;
        }
        // Two password writes met the missing keychain, yet one warning is allowed for the whole
        // run. It has to name the key, and the loop above rejects a message that carries either
        // value.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QLatin1String("password")), qPrintable(warnings.first()));

        for (const char *name : {PersistentStore::fileName, PersistentStore::backupFileName}) {
            QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The plain key is saved although the keychain failed, and the exact bytes show that
            // no trace of the password entry is in either file.
            QCOMPARE(file.readAll(), QByteArray(R"({"user":"someone"})"));
        }
    }
    // The first store was destroyed with the block above, so this one has only the folder and the
    // keychain to read from.
    PersistentStore nextRun(dir.path(), &keychain);
    QCOMPARE(shown(QCoro::waitFor(nextRun.read(QStringLiteral("password")))), QStringLiteral("<absent>"));
}

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychain_unavailable.moc"
