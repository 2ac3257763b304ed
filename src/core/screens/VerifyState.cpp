/*
 * Forwards its two actions to the account check and the shared sign-out.
 */
#include "VerifyState.h"

#include "controllers/HomeController.h"

namespace velmora {

void VerifyState::continueToApp() {
    if (context())
        app().home().checkVerification();
}

void VerifyState::logout() {
    if (context())
        signOut(app());
}

} // namespace velmora
