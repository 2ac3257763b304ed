#pragma once

#include "app/AppContext.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The C++ half of a screen. Each screen's view declares its state inside itself:
//
//     Item {
//         SplashState { context: App }
//         ...
//     }
//
// so the view's life is the state's life: the state's work starts when the view is complete (every
// property, arguments included, is set by then) and the state's destructor, which runs when the
// view is popped or replaced, is the screen's tear-down. Work that must outlive the screen runs on
// the context's long-lived services only, never on the state.
class ScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    Q_PROPERTY(velmora::AppContext *context READ context WRITE setContext NOTIFY contextChanged REQUIRED)
public:
    using QObject::QObject;

    AppContext *context() const { return m_context; }
    void setContext(AppContext *context);

    void classBegin() override {}
    void componentComplete() override;

    // The top bar's back arrow: back to the screen below.
    Q_INVOKABLE void back();

    // Both sign-outs (activation screen, settings): stops the tunnel in any stage but
    // `disconnected` (TunnelConnection::signOut), forgets the credentials (`email`, `password`,
    // `logged`) and shows the sign-in screen alone, as a signed-out start does. The rest of the store
    // and the shared controller's choice stay.
    static void signOut(AppContext &app);

signals:
    void contextChanged();

protected:
    // The screen's start-up steps; runs once, with the context set.
    virtual void start() = 0;
    AppContext &app() const { return *m_context; }

private:
    AppContext *m_context = nullptr;
    bool m_started = false;
};

} // namespace velmora
