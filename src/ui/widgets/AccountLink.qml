import QtQuick
import QtQuick.Templates as T
import Velmora

// A text link of the account screens: Poppins 12 weight 500 in the accent colour, pressable by
// mouse, Tab + Enter / Return / Space / Select, and assistive technology; named by its text.
//
//   AccountLink { label: "Forgot Password?"; onActivated: signin.forgotPassword() }
T.AbstractButton {
    id: link
    property string label
    signal activated()

    text: label
    padding: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: contentItem.implicitWidth
    implicitHeight: contentItem.implicitHeight

    Accessible.role: Accessible.Link
    Accessible.name: label
    Accessible.onPressAction: link.activated()

    onClicked: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    contentItem: Text {
        text: link.label
        color: Theme.accent
        font.family: Theme.poppins
        font.pixelSize: 12
        font.weight: 500
        font.underline: link.hovered
    }

    // Keyboard focus: the theme's focus colour behind the text.
    background: Rectangle {
        x: -4
        y: -2
        width: link.width + 8
        height: link.height + 4
        radius: 4
        color: Theme.focus
        visible: link.visualFocus || link.pressed
    }
}
