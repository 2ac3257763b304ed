#include "VerifyState.h"

#include "controllers/HomeController.h"
#include "navigation/Navigator.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"

namespace velmora {

void VerifyState::continueToApp() {
    if (context())
        app().home().checkVerification();
}

void VerifyState::logout() {
    if (!context())
        return;
    PersistentStore &store = app().store();
    store.remove(keys::email);
    store.remove(keys::password);
    store.remove(keys::logged);
    app().navigator().replaceAll(Screen::SigninScreen, {{QStringLiteral("opensSignUp"), true}});
}

} // namespace velmora
