#pragma once

#include "TunnelService.h"

namespace velmora {

// What the client talks to while no local tunnel service is reachable on this platform: every
// request fails and the stage is unknown, so the client behaves as with a stopped service.
class NoTunnelService : public TunnelService {
    Q_OBJECT
public:
    using TunnelService::TunnelService;
    QCoro::Task<bool> initialize(QString, QString) override { co_return false; }
    QCoro::Task<bool> start(QString, QString, QString) override { co_return false; }
    void stop() override {}
    QCoro::Task<std::optional<QString>> queryStage() override { co_return std::nullopt; }
};

} // namespace velmora
