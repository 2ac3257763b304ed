#pragma once

#include "settings/AppSettings.h"

#include <functional>
#include <optional>

class QQuickWindow;

namespace velmora::app {

// What a benchmark may change about a run; the product passes nothing.
struct RunOptions {
    // Called once the root is loaded, so the start-up benchmark can watch the first frame.
    std::function<void(QQuickWindow *)> onRootLoaded;
    // In place of the compiled-in settings (a benchmark measuring a deployment with an extra CA).
    std::optional<AppSettings> settings;
};

// The whole start-up: toolkit, services, store, root.
int run(int argc, char **argv, const RunOptions &options = {});

} // namespace velmora::app
