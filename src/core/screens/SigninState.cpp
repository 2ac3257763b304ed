/*
 * Acquires the shared AuthController at start() and passes presses on to it or to the navigator.
 */
#include "SigninState.h"

#include "controllers/AuthController.h"
#include "navigation/Navigator.h"

namespace velmora {

void SigninState::setOpensSignUp(bool value) {
    if (m_opensSignUp == value)
        return;
    m_opensSignUp = value;
    emit opensSignUpChanged();
}

void SigninState::start() {
    m_auth = app().auth().acquire(this);
    emit authChanged();
}

void SigninState::logIn() {
    // m_auth is null before start(), and a press while loading() is true is dropped.
    if (m_auth && !m_auth->loading())
        m_auth->loginUser();
}

void SigninState::forgotPassword() {
    if (context())
        app().navigator().push(Screen::ForgotScreen);
}

void SigninState::signUp() {
    if (!context())
        return;
    if (m_opensSignUp)
        app().navigator().push(Screen::SignUpScreen);
    else
        app().navigator().back();
}

} // namespace velmora
