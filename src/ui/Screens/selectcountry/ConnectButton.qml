import QtQuick
import QtQuick.Templates as T
import Velmora

// A city line's "Connect": a small pill in the accent colour. Its accessible name is its label, its
// description the city it connects to (a list holds many buttons of the same name).
//
// city:      the city's name (the accessible description)
// activated: a click, Enter / Return / Space / Select while focused, or the press action of
//            assistive technology
T.AbstractButton {
    id: control
    property string city
    signal activated()

    implicitWidth: 92
    implicitHeight: 32
    padding: 0
    focusPolicy: Qt.StrongFocus

    text: "Connect"
    Accessible.role: Accessible.Button
    Accessible.name: "Connect"
    Accessible.description: city
    Accessible.onPressAction: control.activated()

    onClicked: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    contentItem: Text {
        text: control.text
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.poppins
        font.pixelSize: 13
        font.weight: 600
        Accessible.ignored: true
    }

    background: Rectangle {
        radius: height / 2
        color: control.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
        border.color: "white"
        border.width: control.visualFocus ? 2 : 0
    }
}
