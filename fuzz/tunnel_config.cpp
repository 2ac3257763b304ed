// The tunnel configuration text the service is handed by an unprivileged caller and applies as root.
// Oracle: a text the service's check accepts is exactly the text the client composes from the values it
// read (the check admits nothing but the client's own layout), and those values pass the shared checks.

#include "FuzzSupport.h"
#include "TunnelConfigCheck.h"
#include "TunnelValues.h"

using namespace velmora;
using namespace velmora::shared;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The text reaches the service as a JSON string: any UTF-16.
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const tunneld::ConfigCheck check = tunneld::parseTunnelConfig(text);
    FUZZ_CHECK(check.config.has_value() == check.error.isEmpty(), check.error);
    if (!check.config)
        return 0;

    const tunneld::TunnelConfig &c = *check.config;
    const TunnelValues values{QString::fromLatin1(c.privateKey.toBase64()), ipv4Text(c.address),
                              QString::fromLatin1(c.peerPublicKey.toBase64()), c.endpointHost,
                              QString::number(c.endpointPort)};
    FUZZ_CHECK(checkTunnelValues(values).isEmpty(), text);
    FUZZ_CHECK(composeTunnelConfig(values) == text, text);
    FUZZ_CHECK(c.dns == *parseIpv4(QString::fromLatin1(kTunnelDns)) && c.mtu == kTunnelMtu, text);
    FUZZ_CHECK(isUsableUnicast(c.address), text);
    return 0;
}
