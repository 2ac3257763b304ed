#pragma once

#include <QString>

namespace velmora {

// What the logic tells the user outside a screen's own layout: the message bar (always titled
// "Error"), toasts and the review dialog.
class Messenger {
public:
    virtual ~Messenger() = default;
    virtual void showCustomSnackBar(const QString &message) = 0;
    virtual void showToast(const QString &text) = 0;
    // "Enjoying Velmora VPN?" with "Yes" (opens the website) and "No".
    virtual void showReviewDialog() = 0;
};

} // namespace velmora
