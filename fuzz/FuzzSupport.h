#pragma once

// What every fuzz target shares: turning the input into the texts a decoder takes, and the oracle
// check that stops the run with a report libFuzzer keeps, like a crash.

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

inline QByteArray bytesOf(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut at NUL bytes into exactly n parts (missing ones empty, the rest joined to the last).
inline QList<QByteArray> partsOf(const QByteArray &input, qsizetype n) {
    QList<QByteArray> parts = input.split('\0');
    while (parts.size() > n)
        parts[n - 1] += '\0' + parts.takeAt(n);
    while (parts.size() < n)
        parts.append(QByteArray());
    return parts;
}

// An oracle: a false condition ends the run as a finding.
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "oracle mismatch at %s:%d: %s\n", __FILE__, __LINE__, #condition);          \
            qWarning().noquote() << "  " << __VA_ARGS__;                                                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

} // namespace velmora::fuzz
