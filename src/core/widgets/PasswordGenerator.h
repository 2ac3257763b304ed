#pragma once

#include <QString>
#include <QStringView>

namespace velmora {

// The characters a generated password is drawn from: three texts joined in this order. Several
// characters occur more than once ("2" eight times, "1" six times, ...) and are drawn that much
// more often; that weighting is part of the product, not a slip.
inline constexpr QStringView kPasswordAlphabet = u"AsBdCDEasFGHIs221JKLMNOP"
                                                 u"012345JAD67d2029219123ss"
                                                 u"abAQcdef21ghi31djklmnopq";

// `length` characters, each an independent uniform draw over the positions of kPasswordAlphabet
// from the system's cryptographically secure generator. No character-class rule is enforced.
// A length of zero or less gives the empty text.
QString generatePassword(int length);

} // namespace velmora
