#pragma once

// How the client and velmora-tunneld talk: a local socket, one JSON object per line.
//   requests  {"id":N,"op":"initialize","description":D,"service":S}
//             {"id":N,"op":"start","server":HOST,"config":TEXT,"provider":P}
//             {"id":N,"op":"stop"}   {"id":N,"op":"stage"}
//   answers   {"id":N,"ok":bool,"stage":"<text>"[,"error":"<text>"]}, exactly once per request
//   events    {"event":"stage","stage":"<text>"} to every client on each stage change
// N is a non-negative integer chosen by the client. initialize and stage are answered at once; start
// and stop are carried out one after another in the order they arrived and answered in that order.
// A caller that is not allowed, sends an over-long line or something that is not a request gets one
// {"ok":false,"error":...} line without id and is disconnected.

#include <QLatin1StringView>

namespace velmora::shared {

// The tunnel's name: the interface, the service's name for it, and what initialize must name.
inline constexpr char kTunnelName[] = "my_wg_vpn";

// Where velmora-tunneld listens on Linux.
inline constexpr char kSocketPath[] = "/run/velmora/tunneld.sock";

// velmora-tunneld answers a start within this time of receiving it, whatever happens on the way (a
// slow name lookup, a hung command, a queue of earlier requests): past it the start is given up, what
// it brought up is taken down again and the answer is a failure. A client waiting less than this for
// a start could report a failure for a tunnel that then comes up.
inline constexpr int kStartAnswerWithinMs = 30000;

// Members of requests, answers and events.
namespace field {
inline constexpr QLatin1StringView id{"id"};
inline constexpr QLatin1StringView op{"op"};
inline constexpr QLatin1StringView ok{"ok"};
inline constexpr QLatin1StringView error{"error"};
inline constexpr QLatin1StringView stage{"stage"};
inline constexpr QLatin1StringView event{"event"};
inline constexpr QLatin1StringView description{"description"};
inline constexpr QLatin1StringView service{"service"};
inline constexpr QLatin1StringView server{"server"};
inline constexpr QLatin1StringView config{"config"};
inline constexpr QLatin1StringView provider{"provider"};
} // namespace field

// Values of "op".
namespace op {
inline constexpr QLatin1StringView initialize{"initialize"};
inline constexpr QLatin1StringView start{"start"};
inline constexpr QLatin1StringView stop{"stop"};
inline constexpr QLatin1StringView stage{"stage"};
} // namespace op

// Value of "event" for a stage change.
inline constexpr QLatin1StringView kStageEvent{"stage"};

} // namespace velmora::shared
