import QtQuick
import QtQuick.Templates as T
import Velmora

// One item of the main shell's tab bar: the icon above the label. The selected item shows the
// first icon of its pair and its label in the accent colour; the others show the second icon in
// white and their label in white at 32 %.
//
//   TabBarItem { label: "Home"; selectedIcon: Theme.icons.home; plainIcon: Theme.icons.homeOutline
//                selected: shell.tabIndex === 0; onActivated: shell.selectTab(0) }
//
// activated: a click, Enter / Return / Space / Select while focused, or the press action of
// assistive technology.
// A tab button underneath, so assistive technology reads it as a page tab.
T.TabButton {
    id: control
    property string label
    property var selectedIcon
    property var plainIcon
    property bool selected
    signal activated()

    focusPolicy: Qt.StrongFocus
    // `selected` follows tabIndex alone; a click must not toggle a state of the button's own.
    checkable: false
    text: label
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: control.activated()

    onClicked: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 2
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                icon: control.selected ? control.selectedIcon : control.plainIcon
                color: control.selected ? Theme.accent : "white"
                size: 24
            }
            Text {
                objectName: "tabLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: control.label
                color: control.selected ? Theme.navSelected : Theme.navUnselected
                font.family: Theme.poppins
                font.pixelSize: 12
                font.weight: control.selected ? 600 : 400
                Accessible.ignored: true
            }
        }
    }

    background: Rectangle {
        anchors.fill: parent
        anchors.margins: 4
        radius: 8
        color: "transparent"
        border.color: Theme.focus
        border.width: 3
        visible: control.visualFocus
    }
}
