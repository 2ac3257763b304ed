/*
 * Keeps one process-wide Services, default-built on the first instance() call.
 */
#include "Services.h"

namespace velmora {

Services &Services::instance() {
    static Services services;
    return services;
}

} // namespace velmora
