/*
 * Defines the two logging categories, both enabled from debug level by default.
 */
#include "Log.h"

Q_LOGGING_CATEGORY(lcLog, "log", QtDebugMsg)
Q_LOGGING_CATEGORY(lcPrint, "print", QtDebugMsg)
