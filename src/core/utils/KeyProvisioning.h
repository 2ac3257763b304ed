#pragma once

#include <QCoroTask>

namespace velmora {

class PersistentStore;
class Backend;

// Makes sure the client holds a WireGuard key pair (asking the backend for one only while either key
// is missing), registers the public key with the account and stores the tunnel address it gets back.
// Reports nothing: a failure is logged and ends provisioning where it happened.
QCoro::Task<> getIp(PersistentStore &store, Backend &backend);

} // namespace velmora
