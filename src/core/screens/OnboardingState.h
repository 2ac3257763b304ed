#pragma once

#include "async/Async.h"
#include "screens/ScreenState.h"
#include "time/Clock.h"

#include <QVariantList>

#include <QCoroTask>

#include <chrono>

namespace velmora {

// The introduction on the very first start: three pages in an endless strip that advances by itself
// every 4 seconds while the screen is the current one and the user is not pressing on the strip.
class OnboardingState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // Each page: {image, title, subtitle}; image is a qrc path.
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    // The page at rest, 0 to 2; drives the indicator.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
    // Set by the view: the user presses on the strip / the screen is the top of the stack.
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(bool advancing READ advancing NOTIFY advancingChanged)
public:
    static constexpr std::chrono::seconds kAdvanceEvery{4};

    explicit OnboardingState(QObject *parent = nullptr);
    ~OnboardingState() override;

    static QVariantList pages();
    int currentIndex() const { return m_currentIndex; }
    bool pressed() const { return m_pressed; }
    void setPressed(bool value);
    bool current() const { return m_current; }
    void setCurrent(bool value);
    bool advancing() const { return m_timer != 0; }

    // A page came to rest (swipe or automatic move); `index` is its position in the list, any
    // integer (the strip is endless).
    Q_INVOKABLE void pageSettled(int index);
    // "Get Started": marks the introduction as seen and opens the sign-up screen on top.
    Q_INVOKABLE void getStarted();

signals:
    void currentIndexChanged();
    void pressedChanged();
    void currentChanged();
    void advancingChanged();
    // The view moves the strip to the next page (800 ms, fast-out-slow-in).
    void advanceRequested();

protected:
    void start() override;

private:
    void updateTimer();
    QCoro::Task<> markSeenAndSignUp();

    Lifetime m_lifetime;
    int m_currentIndex = 0;
    bool m_pressed = false;
    bool m_current = true;
    bool m_started = false;
    Clock::TimerId m_timer = 0;
};

} // namespace velmora
