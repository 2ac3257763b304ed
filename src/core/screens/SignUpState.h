#pragma once

#include "screens/PasswordChecklist.h"
#include "screens/ScreenState.h"

#include <QPointer>

namespace velmora {

class AuthController;

// The sign-up screen: the shared texts, the password checklist and the generate shortcut.
// `passwordValid` is true when the password met all four rules at the last evaluation; it steers
// only the shortcut, never the "Sign Up" button.
class SignUpState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthController *auth READ auth NOTIFY authChanged)
    Q_PROPERTY(velmora::PasswordChecklist *checklist READ checklist CONSTANT)
    Q_PROPERTY(bool passwordValid READ passwordValid NOTIFY passwordValidChanged)
public:
    using ScreenState::ScreenState;

    AuthController *auth() const { return m_auth; }
    PasswordChecklist *checklist() { return &m_checklist; }
    bool passwordValid() const { return m_passwordValid; }

    // The password field's editing state changed (its text, or only its cursor or selection).
    Q_INVOKABLE void passwordEdited();
    // A tap on the password block outside its own controls (its "Password" label).
    Q_INVOKABLE void generatePass();
    // "Sign Up": starts the registration, whatever the checklist shows.
    Q_INVOKABLE void signUp();
    // "Log In": a sign-in screen on top whose "Sign Up" comes back here.
    Q_INVOKABLE void logIn();

signals:
    void authChanged();
    void passwordValidChanged();

protected:
    void start() override;

private:
    void setPasswordValid(bool value);

    QPointer<AuthController> m_auth;
    PasswordChecklist m_checklist;
    bool m_passwordValid = false;
};

} // namespace velmora
