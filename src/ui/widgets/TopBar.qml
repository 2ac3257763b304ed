import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora

// The screens' top bar in the theme's app bar style: flat, black, no title, and the back arrow only
// when there is a screen to go back to. The screen's content extends up behind it. While the arrow
// is shown, the desktop's back keys (BackKeys: Escape, Alt+Left, the mouse's back button) do what
// it does, as long as the screen is the current one.
//
//   TopBar { canGoBack: view.StackView.index > 0; current: view.StackView.status === StackView.Active
//            onBack: state.back() }
Rectangle {
    id: bar
    property bool canGoBack: false
    property bool current: true
    signal back()

    objectName: "topBar"
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    height: 56
    color: Theme.appBarBackground
    z: 5

    // Over the whole screen (the bar's parent), so the mouse's back button works anywhere on it.
    BackKeys {
        parent: bar.parent
        active: bar.canGoBack && bar.current
        onBack: bar.back()
    }

    T.AbstractButton {
        id: backButton
        objectName: "backButton"
        visible: bar.canGoBack
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        focusPolicy: Qt.StrongFocus
        text: "Back"
        Accessible.role: Accessible.Button
        Accessible.name: "Back"
        Accessible.onPressAction: bar.back()
        onClicked: bar.back()
        Keys.onReturnPressed: bar.back()
        Keys.onEnterPressed: bar.back()
        contentItem: Icon {
            icon: Theme.icons.back
            size: 24
            color: Theme.appBarForeground
        }
        background: Rectangle {
            radius: width / 2
            color: backButton.visualFocus || backButton.hovered ? Theme.focus : "transparent"
        }
    }
}
