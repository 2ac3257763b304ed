/*
 * Judges a password against four fixed rules and keeps the verdict for the view. evaluate() stores
 * what rulesMet() returns and then signals; lineStates(), metCount() and allMet() derive their
 * answers from that stored array and give untouched, zero and false until evaluate() has run once.
 */
#include "PasswordChecklist.h"

#include <algorithm>

namespace velmora {

namespace {
struct Rule {
    const char *templateText;
    int count;
};
// Each line is its template with the first "-" replaced by the count.
constexpr Rule kRuleTable[PasswordChecklist::kRules] = {
    {"At least - character", 8},
    {"- Uppercase letter", 1},
    {"- Lowercase letter", 1},
    {"- Numeric character", 1},
};
} // namespace

QStringList PasswordChecklist::lines() {
    QStringList out;
    for (const Rule &rule : kRuleTable) {
        QString line = QString::fromLatin1(rule.templateText);
        const qsizetype dash = line.indexOf(u'-');
        line.replace(dash, 1, QString::number(rule.count));
        out << line;
    }
    return out;
}

std::array<bool, PasswordChecklist::kRules> PasswordChecklist::rulesMet(const QString &password) {
    bool upper = false, lower = false, digit = false;
    for (const QChar c : password) {
        const char16_t u = c.unicode();
        upper = upper || (u >= u'A' && u <= u'Z');
        lower = lower || (u >= u'a' && u <= u'z');
        digit = digit || (u >= u'0' && u <= u'9');
    }
    // The order must match kRuleTable, because lineStates() and lines() correspond by index. Only
    // the length check reads its count from the table; changing one of the other counts alters the
    // displayed text alone.
    return {password.size() >= kRuleTable[0].count, upper, lower, digit};
}

bool PasswordChecklist::evaluate(const QString &password) {
    m_met = rulesMet(password);
    m_evaluated = true;
    emit changed();
    return allMet();
}

QList<int> PasswordChecklist::lineStates() const {
    QList<int> out;
    for (const bool met : m_met)
        out << (!m_evaluated ? Untouched : met ? Met : Missed);
    return out;
}

int PasswordChecklist::metCount() const {
    if (!m_evaluated)
        return 0;
    return int(std::count(m_met.begin(), m_met.end(), true));
}

} // namespace velmora
