#pragma once

#include "async/Async.h"
#include "screens/ScreenState.h"

#include <QCoroTask>

namespace velmora {

// The password reset screen: its own e-mail text, the reset request, and a dialog per answer.
class ForgotState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
public:
    static constexpr char kSent[] = "We have emailed you a link to reset the password on your account.";
    static constexpr char kNoAccount[] = "No account with that email exists.";
    // When no answer (or no JSON object) came back.
    static constexpr char kNoAnswer[] = "Cannot connect to our servers. Please try again later.";

    explicit ForgotState(QObject *parent = nullptr);
    ~ForgotState() override;

    QString email() const { return m_email; }
    void setEmail(const QString &value);

    // "Submit": the reset request for the current text, then the text is cleared (right after the
    // dialog opened).
    Q_INVOKABLE void submit();
    // "Back to Login"
    Q_INVOKABLE void backToLogin();

    // Sends the reset request for `email` and asks the view for a dialog with the verdict; no dialog
    // once the screen is gone.
    QCoro::Task<> resetPasswordF(QString email);

signals:
    void emailChanged();
    // The view opens one modal dialog per request with this text.
    void dialogRequested(const QString &verdict);

protected:
    void start() override {}

private:
    QCoro::Task<> submitAndClear();

    Lifetime m_lifetime;
    QString m_email;
};

} // namespace velmora
