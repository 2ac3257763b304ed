import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora
import Velmora.Core

// The main shell: the selected tab's screen with the tab bar over its bottom edge. The selected tab
// is App.home.tabIndex alone; only that tab's screen exists (the Loader destroys the old one, which
// runs its tear-down, and creates the new one, which runs its start-up steps).
//
// The back request of the desktop: Escape, Alt+Left (the platform's Back key sequence) and the
// mouse's back button while the shell is the current screen. At the Home tab it leaves the
// application the desktop way: the window is minimised, the program and the tunnel keep running.
Item {
    id: view
    objectName: "BottomNavScreen"

    BottomNavState {
        id: shell
        objectName: "state"
        context: App
        onLeaveRequested: if (view.Window.window) view.Window.window.showMinimized()
    }

    readonly property bool current: StackView.status === StackView.Active
    // An open dialog takes Escape for itself.
    readonly property bool dialogOpen: Overlay.overlay !== null && Overlay.overlay.children.length > 0
    readonly property var tabs: ["Home", "SelectCountryScreen", "Settings"]

    Loader {
        id: tab
        objectName: "tabLoader"
        anchors.fill: parent
        // Unknown indexes show nothing rather than a wrong tab.
        source: App.home.tabIndex >= 0 && App.home.tabIndex < view.tabs.length
                ? Navigation.tabView(view.tabs[App.home.tabIndex]) : ""
    }

    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        enabled: view.current && !view.dialogOpen
        context: Qt.WindowShortcut
        onActivated: shell.backRequest()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        enabled: view.current
        onTapped: shell.backRequest()
    }

    Rectangle {
        id: bar
        objectName: "tabBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: Theme.tabBarHeight
        color: Theme.navBackground
        Accessible.role: Accessible.PageTabList
        Accessible.name: "Tabs"

        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: [
                    { label: "Home", selectedIcon: Theme.icons.home, icon: Theme.icons.homeOutline },
                    { label: "Locations", selectedIcon: Theme.icons.location, icon: Theme.icons.locationOutline },
                    { label: "Settings", selectedIcon: Theme.icons.settings, icon: Theme.icons.settingsOutline }
                ]
                TabBarItem {
                    required property var modelData
                    required property int index
                    objectName: "tab" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    label: modelData.label
                    selectedIcon: modelData.selectedIcon
                    plainIcon: modelData.icon
                    selected: App.home.tabIndex === index
                    onActivated: App.home.tabIndex = index
                }
            }
        }
    }
}
