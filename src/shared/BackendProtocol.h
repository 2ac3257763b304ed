#pragma once

// What the client and the backend say to each other over HTTPS, written once: the paths, the form
// fields of each request and the members of each answer. Header only; QtCore's string literals.

#include <QLatin1StringView>

namespace velmora::protocol {

// Paths below the API's base URL (which ends in "/").
inline constexpr QLatin1StringView kAuthPath{"vpn-auth.php"};
inline constexpr QLatin1StringView kKeysPath{"vpn-keys.php"};
inline constexpr QLatin1StringView kServersPath{"vpn-servers.php"};
inline constexpr QLatin1StringView kClosestPath{"vpn-closest.php"};

// Website pages below the website's base URL (which has no trailing "/").
inline constexpr QLatin1StringView kHelpPage{"/vpn-chat.php"};
inline constexpr QLatin1StringView kTermsPage{"/terms/"};
inline constexpr QLatin1StringView kPrivacyPage{"/privacy/"};

// Form fields of the account requests. Which of them a request carries tells the requests apart:
//   sign-in            email, password
//   registration       create, password
//   account check      email, password, version
//   key registration   email, password, publickey
//   password reset     reset
namespace field {
inline constexpr QLatin1StringView kEmail{"email"};
inline constexpr QLatin1StringView kPassword{"password"};
inline constexpr QLatin1StringView kCreate{"create"};
inline constexpr QLatin1StringView kVersion{"version"};
inline constexpr QLatin1StringView kPublicKey{"publickey"};
inline constexpr QLatin1StringView kReset{"reset"};
} // namespace field

// Members of the answers.
namespace member {
inline constexpr QLatin1StringView kAuthentication{
    "authentication"};                                    // bool: sign-in, account check, key registration
inline constexpr QLatin1StringView kVerified{"verified"}; // bool: account check
inline constexpr QLatin1StringView kVersion{"version"};   // bool: account check
inline constexpr QLatin1StringView kSuccess{"success"};   // bool: registration, reset, refusals
inline constexpr QLatin1StringView kMessage{"message"};   // text: why an operation failed
inline constexpr QLatin1StringView kIp{"ip"};             // text: key registration
inline constexpr QLatin1StringView kPrivateKey{"privatekey"};    // text: key pair
inline constexpr QLatin1StringView kPublicKey{"publickey"};      // text: key pair, catalogue server
inline constexpr QLatin1StringView kCountryName{"country_name"}; // catalogue, closest server
inline constexpr QLatin1StringView kCountryCode{"country_code"}; // catalogue
inline constexpr QLatin1StringView kCities{"cities"};            // catalogue
inline constexpr QLatin1StringView kCityName{"city_name"};       // catalogue, closest server
inline constexpr QLatin1StringView kServers{"servers"};          // catalogue
inline constexpr QLatin1StringView kServerIp{"ip"};              // catalogue server
} // namespace member

} // namespace velmora::protocol
