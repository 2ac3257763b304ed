#pragma once

#include "screens/ScreenState.h"

namespace velmora {

// The activation screen: holds a signed-in user whose account is not activated (or whose
// credentials are no longer accepted) until the account check passes or the user logs out.
class VerifyState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ScreenState::ScreenState;

    // "Continue": the activation check, not waited for; it reports its own outcome.
    Q_INVOKABLE void continueToApp();
    // "Logout": the same sign-out as the settings screen's (the tunnel stopped unless it is down).
    Q_INVOKABLE void logout();

protected:
    void start() override {}
};

} // namespace velmora
