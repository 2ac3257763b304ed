// The app version a client sends with its account check, compared by the backend with the oldest one it
// still serves. Three inputs (NUL-separated) are parsed; oracles: the comparison is an order (reflexive,
// antisymmetric, transitive), trailing zero components change nothing, and a parsed version written out
// again parses to the same numbers.

#include "BackendService.h"
#include "FuzzSupport.h"

#include <QStringList>

using namespace velmora::backend;

namespace {

QString textOf(const QList<quint32> &version) {
    QStringList parts;
    for (quint32 part : version)
        parts.append(QString::number(part));
    return parts.join(u'.');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> parts = velmora::fuzz::partsOf(velmora::fuzz::bytesOf(data, size), 3);
    QList<QList<quint32>> versions;
    for (const QByteArray &part : parts) {
        const QString text = QString::fromUtf8(part);
        const std::optional<QList<quint32>> version = parseVersion(text);
        if (!version)
            continue;
        FUZZ_CHECK(!version->isEmpty(), text);
        FUZZ_CHECK(parseVersion(textOf(*version)) == version, text);
        FUZZ_CHECK(compareVersions(*version, *version) == 0, text);
        FUZZ_CHECK(compareVersions(*version, *version + QList<quint32>{0}) == 0, text);
        versions.append(*version);
    }
    for (const auto &a : versions) {
        for (const auto &b : versions) {
            const int ab = compareVersions(a, b);
            FUZZ_CHECK(ab >= -1 && ab <= 1 && ab == -compareVersions(b, a), textOf(a) << textOf(b));
            for (const auto &c : versions)
                if (ab <= 0 && compareVersions(b, c) <= 0)
                    FUZZ_CHECK(compareVersions(a, c) <= 0, textOf(a) << textOf(b) << textOf(c));
        }
    }
    return 0;
}
