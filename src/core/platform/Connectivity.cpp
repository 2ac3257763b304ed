/*
 * Turns a connection kind into a fixed lower-case word, such as "wifi" for Wifi.
 */
#include "Connectivity.h"

namespace velmora {

QString connectionKindText(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::None:
        return QStringLiteral("none");
    case ConnectionKind::Wifi:
        return QStringLiteral("wifi");
    case ConnectionKind::Ethernet:
        return QStringLiteral("ethernet");
    case ConnectionKind::Mobile:
        return QStringLiteral("mobile");
    case ConnectionKind::Bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectionKind::Vpn:
        return QStringLiteral("vpn");
    case ConnectionKind::Other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators; leaving out a default label lets compilers
    // warn about an unhandled kind.
    return QStringLiteral("other");
}

} // namespace velmora
