#pragma once

#include "platform/UrlLauncher.h"

class QQuickWindow;

namespace velmora {
class WindowLifecycleTracker;
}

namespace velmora::ui {

// Opens pages in the system's browser; a failure is logged and otherwise ignored.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    void openUrl(const QUrl &url) override;
};

// Feeds the window's visibility and focus into the lifecycle (what the main shell calls paused,
// resumed, inactive...): minimised or hidden is paused, shown again is resumed, focus lost is
// inactive.
void feedLifecycle(QQuickWindow &window, WindowLifecycleTracker &lifecycle);

} // namespace velmora::ui
