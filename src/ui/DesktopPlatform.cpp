/*
 * Opens links through the desktop and turns a window's visibility and focus signals into calls on
 * the lifecycle tracker.
 */
#include "DesktopPlatform.h"

#include "log/Log.h"
#include "platform/Lifecycle.h"

#include <QDesktopServices>
#include <QQuickWindow>

namespace velmora::ui {

void DesktopUrlLauncher::openUrl(const QUrl &url) {
    if (!QDesktopServices::openUrl(url))
        qCInfo(lcLog) << "the browser could not be opened";
}

void feedLifecycle(QQuickWindow &window, WindowLifecycleTracker &lifecycle) {
    // Both are captured by reference; the tracker is also the connections' context, so they end
    // when either object is destroyed. Nothing is reported before the first signal.
    auto update = [&window, &lifecycle] {
        const bool shown = window.isVisible() && window.visibility() != QWindow::Minimized &&
                           window.visibility() != QWindow::Hidden;
        lifecycle.windowChanged(shown, window.isActive());
    };
    QObject::connect(&window, &QWindow::visibilityChanged, &lifecycle, update);
    QObject::connect(&window, &QWindow::activeChanged, &lifecycle, update);
}

} // namespace velmora::ui
