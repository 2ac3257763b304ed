import QtQuick
import QtQuick.Templates as T
import Velmora

// Makes a drawn face (usually a CustomButton) pressable by mouse, touch, keyboard and assistive
// technology, so that screens do not each re-implement it.
//
//   FaceButton {
//       width: parent.width                       // the face gets the same size
//       face: CustomButton { label: "Sign Up"; color: Theme.accent }
//       onActivated: signup.register()
//   }
//
// face:      the item drawn (becomes the button's content). A CustomButton face presses only
//            inside its pill and names the button with its label; any other face presses all over
//            and needs `label`.
// label:     accessible name; a CustomButton face's label unless given
// activated: a click or tap inside the face, Enter / Return / Space / Select while focused, or
//            the press action of assistive technology
// Tab reaches it in reading order; keyboard focus is shown as a ring in the theme's focus colour.
T.AbstractButton {
    id: control
    property alias face: control.contentItem
    // A CustomButton face lends its label and its pill; any other face is pressable all over.
    readonly property CustomButton customFace: contentItem as CustomButton
    readonly property Rectangle pill: customFace ? customFace.pill : null
    property string label: customFace ? customFace.label : ""
    signal activated()

    implicitWidth: contentItem ? contentItem.implicitWidth : 0
    implicitHeight: contentItem ? contentItem.implicitHeight : 0
    padding: 0
    focusPolicy: Qt.StrongFocus
    // Only the drawn part presses; margins around a CustomButton's pill stay inert.
    containmentMask: pill

    text: label
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: control.activated()

    onClicked: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()

    background: Rectangle {
        x: control.pill ? control.pill.x - 3 : -3
        y: control.pill ? control.pill.y - 3 : -3
        width: (control.pill ? control.pill.width : control.width) + 6
        height: (control.pill ? control.pill.height : control.height) + 6
        radius: control.pill ? control.pill.radius + 3 : 6
        color: "transparent"
        border.color: Theme.focus
        border.width: 3
        visible: control.visualFocus
    }
}
