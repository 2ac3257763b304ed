import QtQuick
import QtQuick.Templates as T
import Velmora
import Velmora.Core

// The review dialog the review counter opens: "Enjoying Velmora VPN?" with "Yes" (closes, then opens
// the website) and "No" (closes). A tap outside or Escape closes it without opening anything.
// "Yes" has the keyboard focus while it is open.
T.Dialog {
    id: dialog
    objectName: "reviewDialog"
    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    anchors.centerIn: parent
    width: parent ? Math.max(280, parent.width - 2 * 32) : 280
    padding: 24
    implicitHeight: contentHeight + topPadding + bottomPadding

    enter: Transition {
        NumberAnimation { property: "scale"; from: 0.9; to: 1.0; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    background: Rectangle {
        color: Theme.reviewDialog
        radius: 16
    }
    T.Overlay.modal: Rectangle {
        color: "#8A000000"
    }

    contentItem: Column {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text

        Text {
            id: title
            objectName: "reviewTitle"
            width: parent.width
            text: "Enjoying Velmora VPN?"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 20
            font.weight: 600
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 20 }
        FaceButton {
            id: yes
            objectName: "reviewYes"
            width: parent.width
            height: 48
            focus: true
            label: "Yes"
            onActivated: {
                dialog.close()
                App.openWebsite()
            }
            face: Rectangle {
                radius: 10
                color: Theme.accent
                Text {
                    anchors.centerIn: parent
                    text: "Yes"
                    color: "white"
                    font.family: Theme.poppins
                    font.pixelSize: 16
                    font.weight: 500
                    Accessible.ignored: true
                }
            }
        }
        Item { width: 1; height: 10 }
        FaceButton {
            objectName: "reviewNo"
            width: parent.width
            height: 48
            label: "No"
            onActivated: dialog.close()
            face: Rectangle {
                radius: 10
                color: "white"
                Text {
                    anchors.centerIn: parent
                    text: "No"
                    color: "black"
                    font.family: Theme.poppins
                    font.pixelSize: 16
                    font.weight: 500
                    Accessible.ignored: true
                }
            }
        }
    }
}
