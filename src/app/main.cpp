// Velmora VPN — entry point.
#include "AppMain.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

int main(int argc, char **argv) { return velmora::app::run(argc, argv); }
