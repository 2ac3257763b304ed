import QtQuick
import QtQuick.Templates as T
import Velmora

// A flat text button in the theme's look (the earlier Material generation): the label alone in
// Poppins 14 weight 500 with wide letter spacing, at least 64 x 36 drawn and 48 high to press, a
// tint of the label's colour while hovered, focused or pressed. Used by the activation and update
// screens under their pill buttons.
//
//   FlatTextButton { text: "Logout"; color: "white"; onActivated: verify.logout() }
//
// text:      the label, and the accessible name
// color:     the label's colour (and its tint)
// activated: a click inside it, Enter / Return / Space / Select while focused, or the press action
//            of assistive technology
T.AbstractButton {
    id: control
    property color color: Theme.accent
    signal activated()

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 48
    leftPadding: 8
    rightPadding: 8
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.activated()

    onClicked: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    contentItem: Text {
        text: control.text
        color: control.color
        font.family: Theme.poppins
        font.pixelSize: 14
        font.weight: 500
        font.letterSpacing: 1.25
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }

    // Drawn 36 high inside the 48-high press area; the overlay strengths are Material's
    // (hover 4 %, focus and press 12 %).
    background: Rectangle {
        y: (control.height - height) / 2
        width: control.width
        height: 36
        radius: 4
        color: control.color
        opacity: control.pressed || control.visualFocus ? 0.12 : control.hovered ? 0.04 : 0
    }
}
