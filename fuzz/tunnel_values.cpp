// The values a configuration is made of (the store's private key and address, the catalogue's server key
// and host, the port), checked by the client before it composes the text and by the service after it
// reads it. Oracle: the two agree. What the client's check accepts, composed by the client, is accepted
// by the service and read back to the same values; what it refuses, the service refuses too.

#include "FuzzSupport.h"
#include "TunnelConfigCheck.h"
#include "TunnelValues.h"
#include "tunnel/TunnelConfig.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> parts = fuzz::partsOf(fuzz::bytesOf(data, size), 5);
    const QString privateKey = QString::fromUtf8(parts[0]);
    const QString address = QString::fromUtf8(parts[1]);
    const TunnelEndpoint server{QString::fromUtf8(parts[2]), QString::fromUtf8(parts[3])};
    const QString port = QString::fromUtf8(parts[4]);

    const QString clientSays = checkTunnelConfigValues(privateKey, address, server, port);
    const QString text = composeTunnelConfig(privateKey, address, server, port);
    const tunneld::ConfigCheck serviceSays = tunneld::parseTunnelConfig(text);
    FUZZ_CHECK(clientSays.isEmpty() == serviceSays.config.has_value(),
               "client:" << clientSays << "service:" << serviceSays.error << text);
    if (!serviceSays.config)
        return 0;

    const tunneld::TunnelConfig &c = *serviceSays.config;
    FUZZ_CHECK(QString::fromLatin1(c.privateKey.toBase64()) == privateKey, text);
    FUZZ_CHECK(shared::ipv4Text(c.address) == address, text);
    FUZZ_CHECK(QString::fromLatin1(c.peerPublicKey.toBase64()) == server.publicKey, text);
    FUZZ_CHECK(c.endpointHost == server.host && QString::number(c.endpointPort) == port, text);
    return 0;
}
