#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace velmora {

class PersistentStore;
class Backend;
class Navigator;
class Messenger;

// Behind the sign-in and sign-up screens: the typed texts, and signing in or up with them.
class AuthController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account screens get their AuthController from the registry.")
    Q_PROPERTY(QString emailField READ emailField WRITE setEmailField NOTIFY emailFieldChanged)
    Q_PROPERTY(QString registerPasswordField READ registerPasswordField WRITE setRegisterPasswordField NOTIFY
                   registerPasswordFieldChanged)
    Q_PROPERTY(QString loginPasswordField READ loginPasswordField WRITE setLoginPasswordField NOTIFY
                   loginPasswordFieldChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    AuthController(PersistentStore &store, Backend &backend, Navigator &navigator, Messenger &messenger,
                   QObject *parent = nullptr);
    ~AuthController() override;

    QString emailField() const { return m_email; }
    QString registerPasswordField() const { return m_registerPassword; }
    QString loginPasswordField() const { return m_loginPassword; }
    bool loading() const { return m_loading; }
    void setEmailField(const QString &value);
    void setRegisterPasswordField(const QString &value);
    void setLoginPasswordField(const QString &value);

    // Each does nothing while a sign-in or registration is already on its way (`loading`).
    QCoro::Task<> loginUser();
    QCoro::Task<> registerUser();
    // The flow ended (a sign-out): work on its way stops at its next wait, touching nothing more.
    void abandon() { *m_alive = false; }

signals:
    void emailFieldChanged();
    void registerPasswordFieldChanged();
    void loginPasswordFieldChanged();
    void loadingChanged();

private:
    enum class Kind { SignIn, Register };
    QCoro::Task<> signInOrUp(Kind kind);
    void setLoading(bool value);

    PersistentStore &m_store;
    Backend &m_backend;
    Navigator &m_navigator;
    Messenger &m_messenger;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QString m_email;
    QString m_registerPassword;
    QString m_loginPassword;
    bool m_loading = false;
};

// The account flow's one AuthController. The first account screen that asks gets a new one; every
// account screen opened while it is held gets the same (their texts and `loading` are shared). It
// lives as long as the flow does: until the last screen holding it closes, or until endFlow() (a
// sign-out), whichever comes first. After either, the next account screen starts a new flow with
// empty texts. The screens that still hold an ended controller lose it (their pointer clears);
// a sign-in or registration it has on its way stops at its next wait.
class AuthControllerRegistry {
public:
    using Factory = std::function<AuthController *()>;
    explicit AuthControllerRegistry(Factory factory) : m_factory(std::move(factory)) {}
    ~AuthControllerRegistry();
    AuthControllerRegistry(const AuthControllerRegistry &) = delete;
    AuthControllerRegistry &operator=(const AuthControllerRegistry &) = delete;

    // The flow's controller, held by `screen` until it is destroyed.
    AuthController *acquire(QObject *screen);
    // Ends the flow now: the controller is dropped whoever still holds it. Called by a sign-out
    // before it navigates, so the sign-in screen it shows starts a new flow.
    void endFlow();
    AuthController *current() const { return m_current; }

private:
    void release(QObject *screen);

    Factory m_factory;
    QPointer<AuthController> m_current;
    // The screens holding the current controller, with the connection that tells of their end.
    QHash<QObject *, QMetaObject::Connection> m_holders;
};

} // namespace velmora
