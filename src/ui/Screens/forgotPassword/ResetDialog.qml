import QtQuick
import QtQuick.Templates as T
import Velmora

// The reset screen's verdict dialog: modal, closed by "Done", by a tap outside it or by Escape.
// Its 160-high body spreads the green e-mail badge, the verdict and "Done" from top to bottom.
// "Done" has the keyboard focus while the dialog is open.
//
//   ResetDialog { verdict: "No account with that email exists." }   // then open()
T.Dialog {
    id: dialog
    property string verdict

    objectName: "resetDialog"
    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnPressOutside | T.Popup.CloseOnEscape
    anchors.centerIn: parent
    // 40 from each side of the window, at least 280 wide.
    width: parent ? Math.max(280, parent.width - 2 * 40) : 280
    leftPadding: 24
    rightPadding: 24
    topPadding: 20
    bottomPadding: 24
    implicitHeight: contentHeight + topPadding + bottomPadding

    enter: Transition {
        NumberAnimation { property: "scale"; from: 0.9; to: 1.0; easing.type: Easing.OutQuint; duration: 220 }
        NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; easing.type: Easing.OutCubic; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
    }

    // The dark theme's dialog surface (Material grey 800), corners of 4.
    background: Rectangle {
        color: "#424242"
        radius: 4
    }

    T.Overlay.modal: Rectangle {
        color: "#8A000000"
    }

    contentItem: Item {
        id: body
        implicitHeight: 160
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.verdict

        // The four items share the free height evenly: above, between and below them.
        readonly property real room: (height - badge.height - gap.height - verdictText.height - done.height) / 5

        Rectangle {
            id: badge
            objectName: "resetBadge"
            anchors.horizontalCenter: parent.horizontalCenter
            y: body.room
            width: 60
            height: 60
            radius: 30
            color: Theme.success
            Icon {
                anchors.centerIn: parent
                icon: Theme.icons.email
                size: 50
                color: "white"
            }
        }
        Item {
            id: gap
            y: badge.y + badge.height + body.room
            width: 1
            height: 8
        }
        Text {
            id: verdictText
            objectName: "resetVerdict"
            y: gap.y + gap.height + body.room
            width: body.width
            text: dialog.verdict
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        T.AbstractButton {
            id: done
            objectName: "doneButton"
            anchors.horizontalCenter: parent.horizontalCenter
            y: verdictText.y + verdictText.height + body.room
            implicitWidth: Math.max(64, doneLabel.implicitWidth + 16)
            implicitHeight: 36
            focus: true
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            text: "Done"
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: dialog.close()
            onClicked: dialog.close()
            Keys.onReturnPressed: dialog.close()
            Keys.onEnterPressed: dialog.close()

            contentItem: Text {
                id: doneLabel
                text: done.text
                color: Theme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.family: Theme.poppins
                font.pixelSize: 14
                font.weight: 500
            }
            background: Rectangle {
                radius: 4
                color: Theme.accent
                opacity: done.pressed || done.visualFocus ? 0.24 : done.hovered ? 0.08 : 0
            }
        }
    }
}
