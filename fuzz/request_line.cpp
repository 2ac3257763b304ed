// The tunnel service's request lines, as any member of its group may send them: one line (without its
// line feed) to the step the daemon takes. Oracles: the step is one of the request the line holds,
// whatever its spelling (the same object written compactly gives the same step), ids are what the
// protocol allows, and a start carries a configuration the service's own check accepts, for the server
// the request names.

#include "FuzzSupport.h"
#include "TunnelDaemon.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using namespace velmora::tunneld;
using Kind = RequestStep::Kind;

namespace {

bool sameConfig(const std::optional<TunnelConfig> &a, const std::optional<TunnelConfig> &b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->privateKey == b->privateKey && a->address == b->address && a->dns == b->dns &&
           a->mtu == b->mtu && a->peerPublicKey == b->peerPublicKey && a->endpointHost == b->endpointHost &&
           a->endpointPort == b->endpointPort;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray line = fuzz::bytesOf(data, size);
    const QString tunnelName = QString::fromLatin1(shared::kTunnelName);
    const RequestStep step = parseRequestLine(line, tunnelName);

    FUZZ_CHECK((step.kind == Kind::blank) == line.trimmed().isEmpty(), line);
    FUZZ_CHECK(step.config.has_value() == (step.kind == Kind::start), line);
    FUZZ_CHECK(!step.configRefused || (step.kind == Kind::answer && !step.error.isEmpty()), line);
    if (step.kind == Kind::blank || step.kind == Kind::malformed)
        return 0;

    const QJsonObject request = QJsonDocument::fromJson(line).object();
    FUZZ_CHECK(step.id == request.value(QLatin1String("id")), line);
    const double id = step.id.toDouble();
    FUZZ_CHECK(step.id.isDouble() && id >= 0 && id <= 9007199254740991.0 && id == double(qint64(id)), line);

    if (step.kind == Kind::start) {
        const ConfigCheck again = parseTunnelConfig(request.value(QLatin1String("config")).toString());
        FUZZ_CHECK(again.config && sameConfig(again.config, step.config), line);
        FUZZ_CHECK(request.value(QLatin1String("server")).toString() == step.config->endpointHost, line);
        FUZZ_CHECK(step.config->privateKey.size() == 32 && step.config->peerPublicKey.size() == 32, line);
    }

    const RequestStep respelled =
        parseRequestLine(QJsonDocument(request).toJson(QJsonDocument::Compact), tunnelName);
    FUZZ_CHECK(respelled.kind == step.kind && respelled.id == step.id && respelled.error == step.error &&
                   respelled.configRefused == step.configRefused && sameConfig(respelled.config, step.config),
               line);
    return 0;
}
