import QtQuick
import Velmora
import Velmora.Core

// The update screen: the backend no longer accepts this version of the client. Shown alone, no
// top bar. Three groups spread evenly down the window: the picture, the texts, and "Update Now"
// directly over "Not Now".
Item {
    id: view
    objectName: "VersionScreen"

    VersionState {
        id: version
        objectName: "state"
        context: App
    }

    Background {
        anchors.fill: parent

        Column {
            anchors.fill: parent
            // Equal space above, between and below the three groups.
            readonly property real gap: Math.max(0, (height - picture.height - texts.height - actions.height) / 4)
            topPadding: gap
            spacing: gap

            Image {
                id: picture
                objectName: "updatePicture"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/assets/update.png"
                height: 300
                width: implicitHeight > 0 ? implicitWidth * 300 / implicitHeight : 300
                sourceSize.height: 600
                fillMode: Image.PreserveAspectFit
                // Decoded off the UI thread: the screen shows at once, its picture a moment later.
                asynchronous: true
                smooth: true
                Accessible.ignored: true
            }

            Column {
                id: texts
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(view.width, Math.max(title.implicitWidth, body.implicitWidth) + 16)
                padding: 8
                spacing: 8

                Text {
                    id: title
                    objectName: "updateTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, texts.width - 16)
                    text: "Software Update!"
                    color: "white"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.poppins
                    font.pixelSize: 25
                    font.weight: 700
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    id: body
                    objectName: "updateText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, texts.width - 16)
                    text: "There is a new Velmora VPN software update available.This update includes speed and\nsecurity enhancements to ensure \nthe best experience for you."
                    color: "white"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Theme.poppins
                    font.pixelSize: 14
                    font.weight: 500
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Column {
                id: actions
                width: parent.width

                FaceButton {
                    objectName: "updateNowButton"
                    width: parent.width
                    face: CustomButton { label: "Update Now"; color: "#6B65D7" }
                    onActivated: version.updateNow()
                }
                FlatTextButton {
                    objectName: "notNowButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Not Now"
                    color: Theme.accent
                    onActivated: version.notNow()
                }
            }
        }
    }
}
