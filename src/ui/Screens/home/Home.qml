import QtQuick
import Velmora
import Velmora.Core

// The Home tab: the tunnel's status and the power button, on the home screen's state.
Item {
    id: view
    objectName: "Home"

    HomeScreenState {
        id: home
        objectName: "homeState"
        context: App
    }

    Background {
        anchors.fill: parent

        Column {
            anchors.centerIn: parent
            spacing: 24 * Scaler.hf

            Text {
                objectName: "homeStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: home.status
                color: "white"
                font.family: Theme.poppins
                font.pixelSize: 20 * Scaler.spf
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            FaceButton {
                objectName: "powerButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 240
                face: CustomButton { label: home.canConnect ? "Connect" : "Disconnect"; color: Theme.accent }
                onActivated: home.power()
            }
        }
    }
}
