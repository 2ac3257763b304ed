#pragma once

#include "screens/ScreenState.h"

#include <QCoroTask>

namespace velmora {

class Connectivity;

// The first screen's work: is the network usable, load the catalogue, then send the user on —
// onboarding, sign-in, or (through the account refresh and a first word with the tunnel service)
// the main shell. Every route replaces the whole navigation stack.
//
// The routing outlives the screen: the account refresh may replace the stack (and so destroy this
// state) before the tunnel check runs, which still opens the main shell. So the steps hold only the
// context's long-lived services, never the state.
//
// The steps begin once the view is complete and on screen (`shown`), so that the first frame waits
// for none of them: no connectivity query, store file, request or TLS set-up before it.
class SplashState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // Set by the view: its window drew it, or will not draw it soon (started minimised).
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
public:
    using ScreenState::ScreenState;

    bool shown() const { return m_shown; }
    void setShown(bool shown);

    static QCoro::Task<bool> _checkInternetConnection(Connectivity &connectivity);
    static QCoro::Task<> goTo(AppContext &app);
    static QCoro::Task<> getStatus(AppContext &app);

signals:
    void shownChanged();

protected:
    // Starts goTo() without waiting for it, once the view is also shown.
    void start() override;

private:
    void route();

    bool m_shown = false;
    bool m_complete = false;
    bool m_routed = false;
};

} // namespace velmora
