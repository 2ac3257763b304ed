import QtQuick
import QtQuick.Templates as T
import Velmora
import Velmora.Core

// The Settings tab: the title, the signed-in e-mail address, the rows that open the service's
// pages and "Log Out", and the version line at the bottom. The view fills the whole window and
// the shell's tab bar covers its bottom, so the version line keeps clear of it. Lengths are
// logical pixels; the page scrolls when the window is short.
//
// Rows are 20 high drawn, pressable 8 beyond that above and below; a divider stands 17 clear of
// the drawn rows on either side (8 of the row's own plus 9 of the divider's).
//
// Below "Log Out", "Launch at login" is a switch: a row like the others with a track 23 in from the
// right whose knob stands right, on the accent, while the client starts at login.
Item {
    id: view
    objectName: "Settings"

    SettingsState {
        id: settings
        objectName: "state"
        context: App
    }

    readonly property color nearWhite: Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

    // Keeps a row that takes the keyboard focus inside the part of the page above the tab bar.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: {
        for (let item = focusedItem; item; item = item.parent) {
            if (item.parent === column) {
                reveal(item)
                return
            }
        }
    }
    function reveal(item) {
        const top = item.mapToItem(page.contentItem, 0, 0).y
        const visibleHeight = page.height - Theme.tabBarHeight
        if (top < page.contentY)
            page.contentY = top
        else if (top + item.height > page.contentY + visibleHeight)
            page.contentY = Math.min(top + item.height - visibleHeight, page.contentHeight - page.height)
    }

    component Gap: Item {
        width: 1
    }

    // 17 clear of the rows' drawn parts on either side: 8 of the rows' press margin plus 9 here.
    component Divider: Item {
        width: parent ? parent.width : 0
        height: 9 + 1 + 9
        Rectangle {
            x: 23
            y: 9
            width: parent.width - 2 * 23
            height: 1
            color: Qt.rgba(218 / 255, 217 / 255, 219 / 255, 0.5)
        }
    }

    // One row of the list: an accent icon (or a picture), 13 apart from its label, 23 in from the
    // left; drawn 20 high, pressable all across and 8 beyond that above and below. Named by its
    // label.
    component Entry: FaceButton {
        id: entry
        property var glyph         // an entry of Theme.icons
        property string picture    // or a picture in its place, drawn 19 x 20
        property color labelColor: Qt.rgba(249 / 255, 249 / 255, 249 / 255, 1)

        width: parent ? parent.width : 0
        hoverEnabled: true

        face: Item {
            implicitHeight: 8 + 20 + 8
            Row {
                x: 23
                height: parent.height
                spacing: 13
                Icon {
                    objectName: "icon"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: entry.picture === ""
                    icon: entry.glyph
                    size: 20
                    color: Theme.accent
                }
                Image {
                    objectName: "picture"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: entry.picture !== ""
                    source: entry.picture
                    width: 19
                    height: 20
                    sourceSize.width: 38
                    sourceSize.height: 40
                    smooth: true
                    Accessible.ignored: true
                }
                Text {
                    objectName: "label"
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.label
                    color: entry.labelColor
                    font.family: Theme.poppins
                    font.pixelSize: 13
                    Accessible.ignored: true
                }
            }
        }

        // A band across the row while it has the keyboard focus, is pressed or is hovered.
        background: Rectangle {
            color: entry.visualFocus || entry.pressed ? Theme.focus : entry.hovered ? Theme.hover : "transparent"
            opacity: entry.visualFocus || entry.pressed ? 1 : 0.5
        }
    }

    // A row that switches something on and off: the look of an Entry with the switch at the right;
    // a check box to assistive technology, checked while `on`. Pressable like every control: a
    // click, Enter / Return / Space / Select while focused, the press action of assistive
    // technology. `on` follows the state alone; a press only asks for the change (`activated`).
    component SwitchEntry: T.AbstractButton {
        id: switchEntry
        property var glyph          // an entry of Theme.icons
        property string label
        property bool on: false
        signal activated()

        width: parent ? parent.width : 0
        implicitHeight: 8 + 20 + 8
        padding: 0
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        // Checkable makes it a check box to assistive technology; what it shows follows `on`, so a
        // press's own toggle is undone at once.
        checkable: true
        checked: on
        onToggled: checked = Qt.binding(() => switchEntry.on)
        text: label

        Accessible.role: Accessible.CheckBox
        Accessible.name: label
        Accessible.onPressAction: switchEntry.activated()

        onClicked: activated()
        Keys.onReturnPressed: activated()
        Keys.onEnterPressed: activated()

        contentItem: Item {
            Row {
                x: 23
                height: parent.height
                spacing: 13
                Icon {
                    objectName: "icon"
                    anchors.verticalCenter: parent.verticalCenter
                    icon: switchEntry.glyph
                    size: 20
                    color: Theme.accent
                }
                Text {
                    objectName: "label"
                    anchors.verticalCenter: parent.verticalCenter
                    text: switchEntry.label
                    color: view.nearWhite
                    font.family: Theme.poppins
                    font.pixelSize: 13
                    Accessible.ignored: true
                }
            }
            // The switch: a 36 x 20 track with a 16 knob 2 inside it.
            Rectangle {
                objectName: "track"
                x: parent.width - 23 - width
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 20
                radius: 10
                color: switchEntry.on ? Theme.accent : "transparent"
                border.width: switchEntry.on ? 0 : 2
                border.color: "#9E9E9E"
                Rectangle {
                    objectName: "knob"
                    x: switchEntry.on ? parent.width - 2 - width : 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    radius: 8
                    color: switchEntry.on ? view.nearWhite : "#9E9E9E"
                }
            }
        }

        // The same band as an Entry's while it has the keyboard focus, is pressed or is hovered.
        background: Rectangle {
            color: switchEntry.visualFocus || switchEntry.pressed ? Theme.focus
                 : switchEntry.hovered ? Theme.hover : "transparent"
            opacity: switchEntry.visualFocus || switchEntry.pressed ? 1 : 0.5
        }
    }

    Background {
        anchors.fill: parent

        ScrollPage {
            id: page
            objectName: "settingsPage"
            anchors.fill: parent
            contentWidth: width
            // The version line rests at the bottom of the window, 8 above the tab bar, and follows
            // the list 8 below the last row's drawn part (its press margin) when the window is too
            // short for both.
            contentHeight: Math.max(height, column.height + versionLine.height + 8 + Theme.tabBarHeight)

            Column {
                id: column
                width: parent.width

                Gap { height: 60 }
                Text {
                    objectName: "settingsTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Settings"
                    color: view.nearWhite
                    font.family: Theme.poppins
                    font.pixelSize: 20
                    font.weight: 500
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Gap { height: 21 - 8 }
                Item {
                    objectName: "accountRow"
                    width: parent.width
                    height: 8 + 20 + 8
                    Row {
                        x: 23
                        height: parent.height
                        spacing: 13
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: Theme.icons.mailOutline
                            size: 20
                            color: Theme.accent
                        }
                        Text {
                            objectName: "accountEmail"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, view.width - 23 - 20 - 13 - 23)
                            elide: Text.ElideRight
                            text: settings.email
                            textFormat: Text.PlainText
                            color: view.nearWhite
                            font.family: Theme.poppins
                            font.pixelSize: 13
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }

                Divider {}
                Entry {
                    objectName: "privacyRow"
                    label: "Privacy Policy"
                    glyph: Theme.icons.shield
                    onActivated: settings.openPrivacy()
                }
                Divider {}
                Entry {
                    objectName: "termsRow"
                    label: "Terms of Service"
                    glyph: Theme.icons.info
                    onActivated: settings.openTerms()
                }
                Divider {}
                Entry {
                    objectName: "helpRow"
                    label: "Get Help"
                    glyph: Theme.icons.help
                    onActivated: settings.openHelp()
                }
                Divider {}
                Entry {
                    objectName: "shareRow"
                    label: "Share App"
                    glyph: Theme.icons.share
                    onActivated: settings.shareApp()
                }
                Divider {}
                Entry {
                    objectName: "logOutRow"
                    label: "Log Out"
                    picture: "qrc:/assets/Group 2.png"
                    labelColor: Qt.rgba(1, 0, 0, 1)
                    onActivated: settings.logOut()
                }
                Divider {}
                SwitchEntry {
                    objectName: "launchAtLoginRow"
                    label: "Launch at login"
                    glyph: Theme.icons.power
                    on: settings.launchAtLogin
                    onActivated: settings.toggleLaunchAtLogin()
                }
            }

            Text {
                id: versionLine
                objectName: "versionText"
                anchors.horizontalCenter: parent.horizontalCenter
                y: page.contentHeight - Theme.tabBarHeight - 8 - height
                text: settings.versionText
                color: "#9E9E9E"
                font.family: Theme.poppins
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
