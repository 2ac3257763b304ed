/*
 * Sends the typed address to the backend and turns the answer into one of three dialog texts.
 * submit() starts the work without waiting for it; the destructor ends the lifetime, so a late
 * answer finds the guard false and changes nothing on the screen.
 */
#include "ForgotState.h"

#include "log/Log.h"
#include "navigation/Navigator.h"
#include "utils/BackendProtocol.h"

namespace velmora {

ForgotState::ForgotState(QObject *parent) : ScreenState(parent) {}

ForgotState::~ForgotState() {
    m_lifetime.end();
}

void ForgotState::setEmail(const QString &value) {
    if (m_email == value)
        return;
    m_email = value;
    emit emailChanged();
}

void ForgotState::submit() {
    if (context())
        submitAndClear();
}

void ForgotState::backToLogin() {
    if (context())
        app().navigator().back();
}

QCoro::Task<> ForgotState::submitAndClear() {
    const AliveGuard alive = m_lifetime.guard();
    co_await resetPasswordF(m_email);
    if (alive)
        setEmail(QString());
}

// Takes the address by value: the coroutine keeps its own copy while it waits, whatever happens to
// m_email meanwhile.
QCoro::Task<> ForgotState::resetPasswordF(QString email) {
    const AliveGuard alive = m_lifetime.guard();
    qCInfo(lcLog).noquote() << "email: " + email;
    const auto answer = co_await app().backend().resetPassword(email);
    if (!alive) {
        qCDebug(lcPrint) << "the reset answer came after its screen was closed; no dialog";
        co_return;
    }
    QString verdict;
    if (!answer)
        verdict = QString::fromLatin1(kNoAnswer);
    else if (answer->success)
        verdict = QString::fromLatin1(kSent);
    else
        verdict = QString::fromLatin1(kNoAccount);
    emit dialogRequested(verdict);
}

} // namespace velmora
