// Velmora VPN — entry point.
#include "AppMain.h"

int main(int argc, char **argv) {
    return velmora::app::run(argc, argv);
}
