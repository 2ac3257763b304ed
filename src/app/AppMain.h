#pragma once

#include <functional>

class QQuickWindow;

namespace velmora::app {

// The whole start-up: toolkit, services, store, root. `onRootLoaded` lets the start-up benchmark
// watch the first frame of the very same root; the product passes nothing.
int run(int argc, char **argv, const std::function<void(QQuickWindow *)> &onRootLoaded = {});

} // namespace velmora::app
