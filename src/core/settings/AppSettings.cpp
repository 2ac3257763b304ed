/*
 * Converts the build-time constants into an AppSettings value.
 */
#include "AppSettings.h"

#include "BuildSettings.h"

namespace velmora {

// Initializers match members by position, so swapping two strings would still compile.
AppSettings AppSettings::fromBuild() {
    return AppSettings{
        QString::fromUtf8(build::apiCdnUrl),  QString::fromUtf8(build::apiDirectUrl),
        QString::fromUtf8(build::websiteUrl), QString::fromUtf8(build::providerId),
        QByteArray(build::extraCaPem),
    };
}

} // namespace velmora
