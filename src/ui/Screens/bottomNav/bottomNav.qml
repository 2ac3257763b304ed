import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora
import Velmora.Core

// The main shell: the selected tab's screen with the tab bar over its bottom edge. The tabs (screen,
// label, icons) come from the screen table through the shell's state; the selected tab is the
// shared controller's tabIndex alone; only that tab's screen exists (the Loader destroys the old
// one, which runs its tear-down, and creates the new one, which runs its start-up steps).
//
// The back request of the desktop (BackKeys): Alt+Left (the platform's Back key sequence) and the
// mouse's back button while the shell is the current screen and no dialog is open, and Escape on
// the other tabs. At the Home tab it leaves the application the desktop way: the window is
// minimised, the program and the tunnel keep running.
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
    Loader {
        id: tab
        objectName: "tabLoader"
        anchors.fill: parent
        // Nothing before the shell has started, nor for a position that is no tab.
        source: shell.currentTab !== "" ? Navigation.tabView(shell.currentTab) : ""
    }

    // The desktop's back request. Escape only away from Home: at Home it would leave, and a desktop
    // user presses Escape to dismiss something, not to leave.
    BackKeys {
        active: view.current
        withEscape: shell.tabIndex !== 0
        onBack: shell.backRequest()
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
                model: shell.tabs
                TabBarItem {
                    required property var modelData
                    required property int index
                    objectName: "tab" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    label: modelData.label
                    selectedIcon: Theme.icons[modelData.selectedIcon]
                    plainIcon: Theme.icons[modelData.icon]
                    selected: shell.tabIndex === index
                    onActivated: shell.selectTab(index)
                }
            }
        }
    }
}
