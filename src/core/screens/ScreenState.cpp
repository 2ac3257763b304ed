#include "ScreenState.h"

#include "controllers/AuthController.h"
#include "log/Log.h"
#include "navigation/Navigator.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"

namespace velmora {

void ScreenState::setContext(AppContext *context) {
    if (m_started || context == m_context) {
        if (m_started && context != m_context)
            qCWarning(lcLog) << "a screen's context cannot change once it started";
        return;
    }
    m_context = context;
    emit contextChanged();
}

void ScreenState::back() {
    if (m_context)
        m_context->navigator().back();
}

void ScreenState::signOut(AppContext &app) {
    // First the tunnel: a signed-out user has no control left to lift its block.
    app.connection().signOut();
    PersistentStore &store = app.store();
    store.remove(keys::email);
    store.remove(keys::password);
    store.remove(keys::logged);
    // The account flow ends here, before the sign-in screen it shows is built: that screen starts
    // a new one, with empty texts.
    app.auth().endFlow();
    app.navigator().replaceAll(Screen::SigninScreen, {{QStringLiteral("opensSignUp"), true}});
}

void ScreenState::componentComplete() {
    if (m_started)
        return;
    if (!m_context) {
        qCCritical(lcLog).noquote() << metaObject()->className()
                                    << "has no application context; nothing started";
        return;
    }
    m_started = true;
    start();
}

} // namespace velmora
