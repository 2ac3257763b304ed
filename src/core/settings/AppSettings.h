#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// The deployment's fixed settings. Production code gets `fromBuild()`; tests build their own.
struct AppSettings {
    QString apiCdnUrl;     // https, ends with "/"
    QString apiDirectUrl;  // https, ends with "/"
    QString websiteUrl;    // https, host only, no trailing "/"
    QString providerId;    // tunnel provider identifier
    QByteArray extraCaPem; // PEM CA trusted in addition to the system's; may be empty

    static AppSettings fromBuild();
};

inline constexpr char kAppVersion[] = "1.2.14";
inline constexpr char kAppTitle[] = "Velmora VPN";

} // namespace velmora
