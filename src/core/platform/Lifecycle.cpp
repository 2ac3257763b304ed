/*
 * Names the lifecycle states and turns window changes into single steps between them.
 * windowChanged picks a target state and calls setState once per step, so listeners hear of the
 * states in between.
 */
#include "Lifecycle.h"

namespace velmora {

QString lifecycleStateName(LifecycleState state) {
    switch (state) {
    case LifecycleState::resumed:
        return QStringLiteral("resumed");
    case LifecycleState::inactive:
        return QStringLiteral("inactive");
    case LifecycleState::hidden:
        return QStringLiteral("hidden");
    case LifecycleState::paused:
        return QStringLiteral("paused");
    case LifecycleState::detached:
        return QStringLiteral("detached");
    }
    return QStringLiteral("resumed");
}

// The state is stored before the signal, so a listener calling state() sees the new one.
void Lifecycle::setState(LifecycleState state) {
    m_state = state;
    emit stateChanged(state);
}

void WindowLifecycleTracker::windowChanged(bool shown, bool active) {
    // Ranks along the one path the platform walks: resumed(0) - inactive(1) - hidden(2) - paused(3).
    auto rank = [](LifecycleState s) {
        switch (s) {
        case LifecycleState::resumed:
            return 0;
        case LifecycleState::inactive:
            return 1;
        case LifecycleState::hidden:
            return 2;
        case LifecycleState::paused:
        case LifecycleState::detached:
            return 3;
        }
        return 0;
    };
    static constexpr LifecycleState kPath[] = {LifecycleState::resumed, LifecycleState::inactive,
                                               LifecycleState::hidden, LifecycleState::paused};
    // Hiding a resumed window goes from 0 to 3 and emits inactive, hidden, paused; showing it
    // again without focus emits hidden, inactive. When the target equals the current rank, nothing
    // is emitted.
    const int target = !shown ? 3 : (active ? 0 : 1);
    int current = rank(state());
    while (current < target)
        setState(kPath[++current]);
    while (current > target)
        setState(kPath[--current]);
}

} // namespace velmora
