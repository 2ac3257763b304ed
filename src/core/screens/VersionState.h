#pragma once

#include "screens/ScreenState.h"

namespace velmora {

// The update screen: the backend no longer accepts this version of the client.
class VersionState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
public:
    using ScreenState::ScreenState;

    // "Update Now": the website's home page, not waited for; the screen stays.
    Q_INVOKABLE void updateNow();
    // "Not Now": the main shell alone.
    Q_INVOKABLE void notNow();

protected:
    void start() override {}
};

} // namespace velmora
