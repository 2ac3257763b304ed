/*
 * Hands one context to QML through a dynamic property on the engine: attach() stores the pointer
 * there, and create() reads it back when QML asks for the singleton.
 */
#include "AppContext.h"

#include "log/Log.h"
#include "platform/UrlLauncher.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace velmora {

namespace {
constexpr char kEngineProperty[] = "_velmora_context";
}

AppContext::AppContext(Services services, QObject *parent) : QObject(parent), m_s(std::move(services)) {
    if (m_s.connection)
        m_s.connection->attach(this);
}

void AppContext::attach(QQmlEngine &engine) {
    engine.setProperty(kEngineProperty, QVariant::fromValue<QObject *>(this));
}

AppContext *AppContext::create(QQmlEngine *engine, QJSEngine *) {
    auto *context =
        engine ? qobject_cast<AppContext *>(engine->property(kEngineProperty).value<QObject *>()) : nullptr;
    // Also null when attach() was never called, as an unset property yields a null pointer.
    if (!context) {
        // A view loaded without a context cannot do anything useful; say so once, clearly.
        qCCritical(lcPrint) << "no application context attached to the QML engine";
        return nullptr;
    }
    // Without this the engine would delete the context, which its builder owns.
    QJSEngine::setObjectOwnership(context, QJSEngine::CppOwnership);
    return context;
}

void AppContext::openWebsite() const {
    pages().open(WebPage::Home);
}

} // namespace velmora
