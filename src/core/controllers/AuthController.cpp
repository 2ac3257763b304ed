#include "AuthController.h"

#include "log/Log.h"
#include "messages/Messenger.h"
#include "messages/Texts.h"
#include "navigation/Navigator.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"
#include "utils/BackendProtocol.h"
#include "utils/KeyProvisioning.h"

namespace velmora {

AuthController::AuthController(PersistentStore &store, Backend &backend, Navigator &navigator,
                               Messenger &messenger, QObject *parent)
    : QObject(parent), m_store(store), m_backend(backend), m_navigator(navigator), m_messenger(messenger) {}

AuthController::~AuthController() {
    *m_alive = false;
}

void AuthController::setEmailField(const QString &value) {
    if (m_email == value)
        return;
    m_email = value;
    emit emailFieldChanged();
}

void AuthController::setRegisterPasswordField(const QString &value) {
    if (m_registerPassword == value)
        return;
    m_registerPassword = value;
    emit registerPasswordFieldChanged();
}

void AuthController::setLoginPasswordField(const QString &value) {
    if (m_loginPassword == value)
        return;
    m_loginPassword = value;
    emit loginPasswordFieldChanged();
}

void AuthController::setLoading(bool value) {
    if (m_loading == value)
        return;
    m_loading = value;
    emit loadingChanged();
}

QCoro::Task<> AuthController::loginUser() {
    co_await signInOrUp(Kind::SignIn);
}

QCoro::Task<> AuthController::registerUser() {
    co_await signInOrUp(Kind::Register);
}

QCoro::Task<> AuthController::signInOrUp(Kind kind) {
    // One at a time: a second press while the first request is on its way sends nothing.
    if (m_loading || !*m_alive)
        co_return;
    auto alive = m_alive;
    setLoading(true);
    co_await m_store.open();
    if (!*alive)
        co_return;

    // The credentials are taken once: what the backend accepted is what gets stored, even if the
    // fields are edited while the request runs.
    const QString email = m_email;
    const QString password = kind == Kind::SignIn ? m_loginPassword : m_registerPassword;
    // (No co_await inside ?: — g++ 12 miscompiles it.)
    std::optional<AuthAnswer> answer;
    if (kind == Kind::SignIn)
        answer = co_await m_backend.signIn(email, password);
    else
        answer = co_await m_backend.registerAccount(email, password);
    if (!*alive)
        co_return;
    if (!answer) {
        m_messenger.showCustomSnackBar(QString::fromUtf8(texts::kCannotConnect));
        setLoading(false);
        co_return;
    }
    const bool accepted = kind == Kind::SignIn ? answer->authenticated : answer->success;
    if (accepted) {
        m_store.write(keys::email, email);
        m_store.write(keys::password, password);
        m_store.write(keys::logged, QStringLiteral("true"));
        co_await getIp(m_store, m_backend);
        if (!*alive)
            co_return;
        m_navigator.push(Screen::BottomNavScreen);
    } else {
        m_messenger.showCustomSnackBar(answer->message.value_or(QString::fromUtf8(texts::kCannotConnect)));
    }
    setLoading(false);
}

AuthControllerRegistry::~AuthControllerRegistry() {
    for (const QMetaObject::Connection &c : std::as_const(m_holders))
        QObject::disconnect(c);
    delete m_current.data();
}

AuthController *AuthControllerRegistry::acquire(QObject *screen) {
    if (!m_current) {
        m_current = m_factory();
        m_holders.clear();
    }
    if (screen && !m_holders.contains(screen))
        m_holders.insert(screen,
                         QObject::connect(screen, &QObject::destroyed, [this, screen] { release(screen); }));
    return m_current;
}

void AuthControllerRegistry::release(QObject *screen) {
    const auto it = m_holders.find(screen);
    if (it == m_holders.end())
        return;
    QObject::disconnect(it.value());
    m_holders.erase(it);
    if (m_holders.isEmpty())
        endFlow();
}

void AuthControllerRegistry::endFlow() {
    for (const QMetaObject::Connection &c : std::as_const(m_holders))
        QObject::disconnect(c);
    m_holders.clear();
    // Deleted from the event loop: a view may still be reading it in the current turn. Its alive
    // flag goes down at once, so a sign-in on its way stores and navigates nothing more.
    if (m_current) {
        m_current->abandon();
        m_current->deleteLater();
    }
    m_current = nullptr;
}

} // namespace velmora
