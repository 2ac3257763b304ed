#pragma once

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

    QCoro::Task<> loginUser();
    QCoro::Task<> registerUser();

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

// The account screens share one AuthController: the first screen that asks gets a new one, tied to
// it; later screens get the same; when that first screen closes the controller goes with it, so the
// next account screen (after a sign-out, say) starts with empty fields.
class AuthControllerRegistry {
public:
    using Factory = std::function<AuthController *()>;
    explicit AuthControllerRegistry(Factory factory) : m_factory(std::move(factory)) {}
    ~AuthControllerRegistry();

    AuthController *acquire(QObject *screen);
    AuthController *current() const { return m_current; }

private:
    Factory m_factory;
    QPointer<AuthController> m_current;
    QMetaObject::Connection m_ownerGone;
};

} // namespace velmora
