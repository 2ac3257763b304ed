// The password generator: lengths, the alphabet it draws from, and that its draws are weighted by
// how often each character occurs in that alphabet.
#include "widgets/PasswordGenerator.h"

#include <QHash>
#include <QSet>
#include <QtTest>

using namespace velmora;

class PasswordGeneratorTest : public QObject {
    Q_OBJECT

private slots:
    void lengths_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("negative") << -3 << 0;
        QTest::newRow("sign-up shortcut") << 8 << 8;
        QTest::newRow("generate button") << 16 << 16;
        QTest::newRow("long") << 500 << 500;
    }
    void lengths() {
        QFETCH(int, length);
        QFETCH(int, expected);
        const QString password = generatePassword(length);
        QCOMPARE(password.size(), expected);
        for (QChar c : password)
            QVERIFY2(kPasswordAlphabet.contains(c), qPrintable(QStringLiteral("not in the alphabet: ") + c));
    }

    // The alphabet is the three texts joined, repeats included (a slip in one character changes
    // which passwords come out and how often).
    void alphabetIsTheThreeTextsJoined() {
        QCOMPARE(kPasswordAlphabet,
                 QStringView(u"AsBdCDEasFGHIs221JKLMNOP012345JAD67d2029219123ssabAQcdef21ghi31djklmnopq"));
        QCOMPARE(kPasswordAlphabet.size(), 72);
        QHash<QChar, int> counts;
        for (QChar c : kPasswordAlphabet)
            ++counts[c];
        QCOMPARE(counts.size(), 44);
        const QHash<QChar, int> repeated{{u'2', 8}, {u'1', 6}, {u's', 5}, {u'd', 4}, {u'A', 3}, {u'3', 3},
                                         {u'D', 2}, {u'a', 2}, {u'J', 2}, {u'0', 2}, {u'9', 2}};
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            QCOMPARE(it.value(), repeated.value(it.key(), 1));
    }

    void twoCallsDiffer() {
        const QString first = generatePassword(16);
        const QString second = generatePassword(16);
        QVERIFY(first != second);
    }

    // Pearson's chi-square over the 44 distinct characters, each expected in proportion to its
    // count in the alphabet. 43 degrees of freedom; 103 is the 1 - 1e-6 quantile, so a correct
    // generator fails about once in a million runs, while drawing uniformly over the distinct
    // characters (or dropping one repeat) lands far above it with this many draws.
    void drawsFollowTheRepeats() {
        constexpr int passwords = 10000;
        constexpr int length = 16;
        QHash<QChar, int> weight;
        for (QChar c : kPasswordAlphabet)
            ++weight[c];
        QHash<QChar, int> seen;
        for (int i = 0; i < passwords; ++i) {
            for (QChar c : generatePassword(length))
                ++seen[c];
        }
        const double draws = double(passwords) * length;
        double chiSquare = 0;
        for (auto it = weight.cbegin(); it != weight.cend(); ++it) {
            const double expected = draws * it.value() / kPasswordAlphabet.size();
            const double diff = seen.value(it.key()) - expected;
            chiSquare += diff * diff / expected;
        }
        QCOMPARE(seen.size(), weight.size()); // nothing from outside, nothing missing
        QVERIFY2(chiSquare < 103.0, qPrintable(QStringLiteral("chi-square %1").arg(chiSquare)));
    }
};

QTEST_GUILESS_MAIN(PasswordGeneratorTest)
#include "test_password_generator.moc"
