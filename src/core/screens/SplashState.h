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
class SplashState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ScreenState::ScreenState;

    static QCoro::Task<bool> _checkInternetConnection(Connectivity &connectivity);
    static QCoro::Task<> goTo(AppContext &app);
    static QCoro::Task<> getStatus(AppContext &app);

protected:
    // Starts goTo() without waiting for it.
    void start() override;
};

} // namespace velmora
