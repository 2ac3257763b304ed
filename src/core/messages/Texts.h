/*
 * Holds message bar texts, which HomeController decodes as UTF-8 before showing.
 */
#pragma once

namespace velmora::texts {

inline constexpr char kCannotConnect[] = "Cannot connect to our our servers.";
inline constexpr char kActivateAccount[] = "Please activate your account to continue.";

} // namespace velmora::texts
