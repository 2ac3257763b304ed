#pragma once

#include <QLoggingCategory>

// The two diagnostic channels: "log" (the diagnostic log) and "print" (console output).
// Neither ever carries a password, a private key, a whole answer body or a tunnel configuration.
Q_DECLARE_LOGGING_CATEGORY(lcLog)
Q_DECLARE_LOGGING_CATEGORY(lcPrint)
