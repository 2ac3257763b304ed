/*
 * Carries out the update screen's two choices; while context() is null, both calls do nothing.
 */
#include "VersionState.h"

#include "navigation/Navigator.h"
#include "platform/UrlLauncher.h"

namespace velmora {

void VersionState::updateNow() {
    if (context())
        app().pages().open(WebPage::Home);
}

void VersionState::notNow() {
    if (context())
        app().navigator().replaceAll(Screen::BottomNavScreen);
}

} // namespace velmora
