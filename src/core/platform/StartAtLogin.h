#pragma once

#include <memory>

namespace velmora {

// Starting the client when the user logs in (minimised, so that it waits in the background).
class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    virtual bool enabled() const = 0;
    // Arranges (or stops) the start at login; false when the system refused.
    virtual bool setEnabled(bool on) = 0;
};

} // namespace velmora
