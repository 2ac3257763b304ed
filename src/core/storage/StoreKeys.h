#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>

namespace velmora {

// One key of the persistent store. A secret key lives in the platform's secret storage and never
// in the store files; the store routes by this flag alone.
struct StoreKey {
    QLatin1StringView name;
    bool secret = false;

    QString text() const { return QString(name); }
    // So that every store call takes a key as it takes a text: store.read(keys::index2).
    operator QString() const { return text(); }
};

// Every key the program keeps, with its form.
namespace keys {
constexpr StoreKey inFile(const char *name) {
    return {QLatin1StringView(name), false};
}
constexpr StoreKey inSecretStorage(const char *name) {
    return {QLatin1StringView(name), true};
}

inline constexpr StoreKey onboard = inFile("onboard"); // "true" once onboarding was seen
inline constexpr StoreKey logged = inFile("logged");   // "true" while signed in
inline constexpr StoreKey email = inFile("email");
inline constexpr StoreKey password = inSecretStorage("password");
inline constexpr StoreKey publicKey = inFile("public");            // WireGuard public key
inline constexpr StoreKey privateKey = inSecretStorage("private"); // WireGuard private key
inline constexpr StoreKey ip = inFile("ip");                       // tunnel address, without "/32"
inline constexpr StoreKey servers = inFile("servers");             // the catalogue as JSON text
inline constexpr StoreKey close = inFile("close");                 // closest country position, decimal
inline constexpr StoreKey city = inFile("city");                   // closest city position, decimal
inline constexpr StoreKey index = inFile("index");                 // country of the started tunnel, decimal
inline constexpr StoreKey index2 = inFile("index2");               // city of the started tunnel, decimal
inline constexpr StoreKey review = inFile("review");               // review counter, decimal
inline constexpr StoreKey lastTime = inFile("lastTime");           // local time of the last pause

inline constexpr std::array all{onboard, logged, email, password, publicKey, privateKey, ip,
                                servers, close,  city,  index,    index2,    review,     lastTime};

// The table's entry for `name`, or null for a name the program does not use.
inline const StoreKey *find(QStringView name) {
    for (const StoreKey &key : all) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

inline bool isSecret(QStringView name) {
    const StoreKey *key = find(name);
    return key && key->secret;
}
} // namespace keys

} // namespace velmora
