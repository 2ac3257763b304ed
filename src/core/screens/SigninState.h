#pragma once

#include "screens/ScreenState.h"

#include <QPointer>

namespace velmora {

class AuthController;

// The sign-in screen. `opensSignUp` (its one argument) says what "Sign Up" does: push the sign-up
// screen (the sign-in screen is the root of a signed-out start) or go back to the sign-up screen it
// was opened from.
class SigninState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool opensSignUp READ opensSignUp WRITE setOpensSignUp NOTIFY opensSignUpChanged REQUIRED)
    // The shared texts and `loading`; set once the screen has started.
    Q_PROPERTY(velmora::AuthController *auth READ auth NOTIFY authChanged)
public:
    using ScreenState::ScreenState;

    bool opensSignUp() const { return m_opensSignUp; }
    void setOpensSignUp(bool value);
    AuthController *auth() const { return m_auth; }

    // "Log In": starts signing in, not waited for.
    Q_INVOKABLE void logIn();
    // "Forgot Password?"
    Q_INVOKABLE void forgotPassword();
    // "Sign Up"
    Q_INVOKABLE void signUp();

signals:
    void opensSignUpChanged();
    void authChanged();

protected:
    void start() override;

private:
    bool m_opensSignUp = true;
    QPointer<AuthController> m_auth;
};

} // namespace velmora
