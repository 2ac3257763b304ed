import QtQuick
import QtQuick.Templates as T
import Velmora

// The password field: CustomTextField's label row and field look, with the text hidden (each
// character drawn as "•") until the eye button shows it, and optionally a "Generate Password"
// button under it. The hidden flag is the field's own and starts set each time it is created.
//
//   CustomTextFieldP {
//       width: parent.width
//       label: "Password"; hint: "*********"; showGenerate: true
//       text: auth.registerPasswordField
//       onTextEdited: auth.registerPasswordField = text
//       onEditingStateChanged: signup.passwordEdited()
//   }
//
// label, hint, text, textEdited(), editingStateChanged(), input: as in CustomTextField
// showGenerate: adds the third row (an 8 px gap and the "Generate Password" button), which
//               replaces the whole text with a fresh 16-character password as one user edit
// hidden:       read-only; true while the text is drawn as dots
// The eye button and "Generate Password" take Tab focus after the field and activate with
// Enter, Return, Space and Select.
CustomTextField {
    id: root
    property bool showGenerate: false
    readonly property bool hidden: own.hidden

    QtObject {
        id: own
        property bool hidden: true
    }

    input.echoMode: own.hidden ? TextInput.Password : TextInput.Normal
    input.passwordCharacter: "\u2022"
    input.passwordMaskDelay: 0

    trailing: T.AbstractButton {
        id: eye
        objectName: "eyeButton"
        width: 48
        height: 48
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: own.hidden ? "Show password" : "Hide password"
        Accessible.onPressAction: own.hidden = !own.hidden
        onClicked: own.hidden = !own.hidden
        Keys.onReturnPressed: own.hidden = !own.hidden
        Keys.onEnterPressed: own.hidden = !own.hidden

        background: Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: eye.visualFocus || eye.pressed ? Theme.focus : eye.hovered ? Theme.hover : "transparent"
        }
        contentItem: Icon {
            objectName: "eyeIcon"
            icon: own.hidden ? Theme.icons.eyeHidden : Theme.icons.eyeVisible
            color: root.input.activeFocus ? Theme.accent : "#B3FFFFFF"
        }
    }

    // Third row: an 8 px gap, then the raised button in the accent colour.
    Item {
        visible: root.showGenerate
        width: 1
        height: visible ? 8 : 0
    }
    T.Button {
        id: generate
        objectName: "generateButton"
        visible: root.showGenerate
        x: 23
        implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
        height: visible ? 36 : 0
        leftPadding: 16
        rightPadding: 16
        text: "Generate Password"
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: root.replaceText(Passwords.generatePassword(16))
        onClicked: root.replaceText(Passwords.generatePassword(16))
        Keys.onReturnPressed: root.replaceText(Passwords.generatePassword(16))
        Keys.onEnterPressed: root.replaceText(Passwords.generatePassword(16))

        contentItem: Text {
            text: generate.text
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 14
            font.weight: 500
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        // Raised: a small soft shadow under a 4-rounded box, lightened while pressed, hovered or
        // focused from the keyboard.
        background: Item {
            implicitWidth: 64
            implicitHeight: 36
            Rectangle {
                x: 0; y: 2
                width: parent.width; height: parent.height
                radius: 4
                color: "#33000000"
            }
            Rectangle {
                x: 0; y: 1
                width: parent.width; height: parent.height
                radius: 4
                color: "#24000000"
            }
            Rectangle {
                objectName: "generateFill"
                anchors.fill: parent
                radius: 4
                color: Theme.accent
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: "white"
                    opacity: generate.pressed || generate.visualFocus ? 0.24 : generate.hovered ? 0.08 : 0
                }
            }
        }
    }
}
