#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace velmora {

// The sign-up screen's four password rules, evaluated on the whole text each time the password
// field's editing state changes (text, cursor or selection). Until the first evaluation every line is
// `Untouched` (grey) and no bar segment is lit.
class PasswordChecklist : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the sign-up screen's state.")
    Q_PROPERTY(bool evaluated READ evaluated NOTIFY changed)
    // Lines in order: "At least 8 character", "1 Uppercase letter", "1 Lowercase letter", "1 Numeric
    // character".
    Q_PROPERTY(QStringList lines READ lines CONSTANT)
    // One LineState per line.
    Q_PROPERTY(QList<int> lineStates READ lineStates NOTIFY changed)
    // Bar segments lit in the accent colour, the met rules first.
    Q_PROPERTY(int metCount READ metCount NOTIFY changed)
    Q_PROPERTY(bool allMet READ allMet NOTIFY changed)
public:
    enum LineState { Untouched, Met, Missed };
    Q_ENUM(LineState)
    static constexpr int kRules = 4;

    using QObject::QObject;

    bool evaluated() const { return m_evaluated; }
    static QStringList lines();
    QList<int> lineStates() const;
    int metCount() const;
    bool allMet() const { return m_evaluated && metCount() == kRules; }

    // Evaluates the four rules on `password`. Returns whether all are met.
    bool evaluate(const QString &password);
    // The rules alone: at least 8 characters; an A-Z; an a-z; a 0-9. Other letters count for none.
    static std::array<bool, kRules> rulesMet(const QString &password);

signals:
    void changed();

private:
    bool m_evaluated = false;
    std::array<bool, kRules> m_met{};
};

} // namespace velmora
