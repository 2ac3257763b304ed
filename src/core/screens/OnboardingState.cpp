/*
 * Runs the introduction strip: it asks the view to advance on a timer, tracks the page at rest and
 * leads on to sign-up. start(), setPressed() and setCurrent() each record their state and call
 * updateTimer(), the one place that starts the timer. m_timer doubles as the running flag, with 0
 * meaning no timer.
 */
#include "OnboardingState.h"

#include "navigation/Navigator.h"
#include "storage/PersistentStore.h"
#include "storage/StoreKeys.h"

#include <QVariantMap>

namespace velmora {

OnboardingState::OnboardingState(QObject *parent) : ScreenState(parent) {}

OnboardingState::~OnboardingState() {
    m_lifetime.end();
    // The timer's callback holds this object's address, so the timer must not outlive the object.
    if (m_timer && context())
        app().clock().cancel(m_timer);
}

QVariantList OnboardingState::pages() {
    // Read as UTF-8 because one text holds a sign outside ASCII.
    auto page = [](const char *image, const char *title, const char *subtitle) {
        return QVariantMap{
            {QStringLiteral("image"), QStringLiteral("qrc:/assets/") + QString::fromUtf8(image)},
            {QStringLiteral("title"), QString::fromUtf8(title)},
            {QStringLiteral("subtitle"), QString::fromUtf8(subtitle)}};
    };
    return {
        page("Vector (11).png", "Global Network",
             "We have a large network of 10Gbps and 1Gbps servers spread across many countries and cities."),
        page("2ixJSYNg564GRFjKbG8DAcyjleM 1.png", "Global Network",
             "Our service is based on WireGuard\u00ae, a modern, ultra fast and secure VPN protocol that "
             "outperforms older protocols."),
        page("file.png", "No Logs Policy",
             "We have a strict no logs policy and do not store any IP or DNS related data that could connect "
             "you "
             "to your online activity."),
    };
}

void OnboardingState::start() {
    m_started = true;
    updateTimer();
}

void OnboardingState::setPressed(bool value) {
    if (m_pressed == value)
        return;
    m_pressed = value;
    emit pressedChanged();
    updateTimer();
}

void OnboardingState::setCurrent(bool value) {
    if (m_current == value)
        return;
    m_current = value;
    emit currentChanged();
    updateTimer();
}

// The advance runs only while started, current and not pressed; resuming starts a full period.
void OnboardingState::updateTimer() {
    const bool run = m_started && m_current && !m_pressed;
    // Nothing to change: also the way out before start(), when run is false and no timer exists,
    // so app() is not touched yet.
    if (run == (m_timer != 0))
        return;
    Clock &clock = app().clock();
    if (run) {
        m_timer = clock.startTimer(kAdvanceEvery, true, [this] { emit advanceRequested(); });
    } else {
        clock.cancel(m_timer);
        m_timer = 0;
    }
    emit advancingChanged();
}

void OnboardingState::pageSettled(int index) {
    const int count = int(pages().size());
    // The C++ remainder keeps the sign, so the count is added once more: with 3 pages, -1 gives
    // -1, then 2; 7 gives 1, then 4, then 1.
    const int position = ((index % count) + count) % count;
    if (position == m_currentIndex)
        return;
    m_currentIndex = position;
    emit currentIndexChanged();
}

void OnboardingState::getStarted() {
    if (context())
        markSeenAndSignUp();
}

QCoro::Task<> OnboardingState::markSeenAndSignUp() {
    const AliveGuard alive = m_lifetime.guard();
    AppContext *services = context();
    co_await services->store().open();
    // Written even if the screen is gone by now; services was fetched before the wait, so this
    // does not go through the object.
    services->store().write(keys::onboard, QStringLiteral("true"));
    // The sign-up screen goes on top of this one; with this one gone there is nothing to go on.
    if (alive)
        services->navigator().push(Screen::SignUpScreen);
}

} // namespace velmora
