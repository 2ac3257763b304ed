import QtQuick
import Velmora

// Stands in for a screen whose view is not built yet.
Item {
    id: placeholder
    property string screenName
    // What the screen was opened with (its arguments from the screen table).
    property var arguments: ({})
    objectName: screenName

    Background {
        anchors.fill: parent
        Text {
            anchors.centerIn: parent
            text: placeholder.screenName
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 16 * Scaler.spf
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
