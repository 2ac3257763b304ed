/*
 * Picks each character by a random index into the shared alphabet, so repeated characters weigh
 * more.
 */
#include "PasswordGenerator.h"

#include <QRandomGenerator>

namespace velmora {

// Stops the build when an edit changes the alphabet's total length.
static_assert(kPasswordAlphabet.size() == 72);

QString generatePassword(int length) {
    QString password;
    if (length <= 0)
        return password;
    password.reserve(length);
    QRandomGenerator *random = QRandomGenerator::system();
    const auto size = static_cast<quint32>(kPasswordAlphabet.size());
    for (int i = 0; i < length; ++i)
        password.append(kPasswordAlphabet[random->bounded(size)]); // bounded(): no modulo bias
    return password;
}

} // namespace velmora
