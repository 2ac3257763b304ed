import QtQuick
import Velmora

// Stands in for a screen whose view is not built yet.
Item {
    id: placeholder
    property string screenName
    objectName: screenName

    Background {
        anchors.fill: parent
        Text {
            anchors.centerIn: parent
            text: placeholder.screenName
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 16 * Scaler.spf
        }
    }
}
