import QtQuick
import QtQuick.Controls

// The desktop's back request, one mapping for every screen: Escape, Alt+Left (the platform's Back
// key sequence) and the mouse's back button, while the screen is the current one and no dialog is
// open (an open dialog takes Escape for itself and keeps the other two from reaching the screen
// beneath it). It fills its parent, the screen's view, so the mouse's back button works anywhere on
// the screen.
//
//   BackKeys { active: view.StackView.status === StackView.Active; onBack: state.back() }
//
// withEscape: false leaves Escape alone (the main shell at its Home tab: a desktop user presses Escape
//         to dismiss something, not to leave).
Item {
    id: keys
    property bool active: true
    property bool withEscape: true
    signal back()

    anchors.fill: parent
    // Not a control of its own: it maps keys and the mouse's back button to the screen's back arrow,
    // which is the named button assistive technology sees. Kept out of the accessible tree so that a
    // screen reader does not meet an unnamed element covering the whole screen.
    Accessible.ignored: true
    // Above the screen's content: the mouse's back button reaches it first, even over a text field
    // (which takes every button); other buttons pass through it untouched.
    z: 1000
    // An open dialog or popup is a child of the window's overlay.
    readonly property bool dialogOpen: Overlay.overlay !== null && Overlay.overlay.children.length > 0
    readonly property bool listening: keys.active && keys.visible && !keys.dialogOpen

    Shortcut {
        sequences: [StandardKey.Back]
        enabled: keys.listening
        context: Qt.WindowShortcut
        onActivated: keys.back()
    }
    Shortcut {
        sequence: "Esc"
        enabled: keys.listening && keys.withEscape
        context: Qt.WindowShortcut
        onActivated: keys.back()
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        enabled: keys.listening
        onTapped: keys.back()
    }
}
