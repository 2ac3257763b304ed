#include "SignUpState.h"

#include "controllers/AuthController.h"
#include "navigation/Navigator.h"
#include "widgets/PasswordGenerator.h"

namespace velmora {

void SignUpState::start() {
    m_auth = app().auth().acquire(this);
    emit authChanged();
}

void SignUpState::setPasswordValid(bool value) {
    if (m_passwordValid == value)
        return;
    m_passwordValid = value;
    emit passwordValidChanged();
}

void SignUpState::passwordEdited() {
    if (m_auth)
        setPasswordValid(m_checklist.evaluate(m_auth->registerPasswordField()));
}

void SignUpState::generatePass() {
    if (m_passwordValid || !m_auth)
        return;
    setPasswordValid(true);
    m_auth->setRegisterPasswordField(generatePassword(8));
    // The new text is a change of the editing state: the checklist judges the generated password at
    // once, and a generated password that misses a rule leaves `passwordValid` false again.
    passwordEdited();
}

void SignUpState::signUp() {
    if (m_auth && !m_auth->loading())
        m_auth->registerUser();
}

void SignUpState::logIn() {
    if (context())
        app().navigator().push(Screen::SigninScreen, {{QStringLiteral("opensSignUp"), false}});
}

} // namespace velmora
