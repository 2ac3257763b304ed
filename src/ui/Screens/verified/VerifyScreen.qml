import QtQuick
import Velmora
import Velmora.Core

// The activation screen: shown alone until the account is activated or the user logs out. No top
// bar and nothing to go back to. Three groups spread evenly down the window: the picture, the
// texts, and "Continue" over "Logout".
Item {
    id: view
    objectName: "VerifyScreen"

    VerifyState {
        id: verify
        objectName: "state"
        context: App
    }

    Background {
        anchors.fill: parent

        Column {
            id: column
            anchors.fill: parent
            // Equal space above, between and below the three groups.
            readonly property real gap: Math.max(0, (height - picture.height - texts.height - actions.height) / 4)
            topPadding: gap
            spacing: gap

            Image {
                id: picture
                objectName: "verifyPicture"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/assets/verify.png"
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
                    objectName: "verifyTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, texts.width - 16)
                    text: "Activate Your Account"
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
                    objectName: "verifyText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, texts.width - 16)
                    text: "We have sent you an email containing a link to activate your account. Please activate your\naccount to continue."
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
                spacing: 8

                FaceButton {
                    objectName: "continueButton"
                    width: parent.width
                    face: CustomButton { label: "Continue"; color: "#6B65D7" }
                    onActivated: verify.continueToApp()
                }
                FlatTextButton {
                    objectName: "logoutButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Logout"
                    color: "white"
                    onActivated: verify.logout()
                }
            }
        }
    }
}
