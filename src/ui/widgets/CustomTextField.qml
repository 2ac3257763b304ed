pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Velmora

// A labelled single-line text field: the label, then a 50-high field with a hint, an optional
// trailing icon and an underline in the accent colour (1 px, 2 px while focused). Plain text, no
// length limit, no validation. As wide as it is given; label and field sit 23 in from each side.
//
// The text belongs to the caller (a screen's state or the AuthController): bind it both ways.
//
//   CustomTextField {
//       width: parent.width
//       label: "Email"; hint: "Email"; icon: Theme.icons.email
//       text: auth.emailField
//       onTextEdited: auth.emailField = text
//   }
//
// label:               Poppins 12 weight 500, white; also the field's accessible name
// hint:                shown while the text is empty, Poppins 15 weight 500, #9D9D9D
// icon:                an entry of Theme.icons drawn at the trailing end, or nothing
// text:                the edited text (bind it to the owner's; the binding survives every edit)
// textEdited():        the user changed the text (typing, pasting, "Generate Password");
//                      `text` already holds the new text
// editingStateChanged(): the text, the cursor or the selection changed, or the cursor was placed
//                      in the field (also in an empty one) by click or Tab; the sign-up checklist
//                      evaluates on it
// input:               the inner text input, for focus handling (forceActiveFocus)
Column {
    id: root
    property string label
    property string hint
    property var icon
    property alias text: input.text
    readonly property alias input: input
    // Where a derived field (CustomTextFieldP) puts its trailing control.
    property alias trailing: trailingSlot.data
    signal textEdited()
    signal editingStateChanged()

    // Replaces the whole text as one user edit, keeping the caller's binding on `text`, and
    // reports it once.
    function replaceText(newText) {
        guard.replacing = true
        input.remove(0, input.length)
        input.insert(0, newText)
        guard.replacing = false
        root.textEdited()
        root.editingStateChanged()
    }

    QtObject {
        id: guard
        property bool replacing: false
    }

    Text {
        objectName: "fieldLabel"
        x: 23
        width: Math.max(0, root.width - 46)
        text: root.label
        color: "white"
        font.family: Theme.poppins
        font.pixelSize: 12
        font.weight: 500
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        x: 23
        width: Math.max(0, root.width - 46)
        height: 50

        T.TextField {
            id: input
            objectName: "fieldInput"
            anchors.fill: parent
            leftPadding: 0
            rightPadding: trailingRow.width
            topPadding: 0
            bottomPadding: 2
            verticalAlignment: TextInput.AlignVCenter
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 16
            selectionColor: Theme.highlight
            selectedTextColor: "white"
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText
            placeholderText: root.hint
            cursorDelegate: Rectangle {
                width: 2
                color: Theme.accent
                visible: input.cursorVisible
            }
            // Also read while the text is hidden, when Qt Quick withholds Accessible.name
            // (HiddenTextAccessible).
            readonly property string accessibleName: root.label
            Accessible.role: Accessible.EditableText
            Accessible.name: accessibleName
            Accessible.description: root.hint

            onTextEdited: if (!guard.replacing) root.textEdited()
            onTextChanged: if (!guard.replacing) root.editingStateChanged()
            onCursorPositionChanged: if (!guard.replacing) root.editingStateChanged()
            onSelectionStartChanged: if (!guard.replacing) root.editingStateChanged()
            onSelectionEndChanged: if (!guard.replacing) root.editingStateChanged()
            onActiveFocusChanged: if (activeFocus) root.editingStateChanged()

            Text {
                objectName: "fieldHint"
                anchors.fill: parent
                anchors.rightMargin: input.rightPadding
                verticalAlignment: Text.AlignVCenter
                text: input.placeholderText
                visible: input.length === 0 && input.preeditText.length === 0
                color: Theme.hint
                font.family: Theme.poppins
                font.pixelSize: 15
                font.weight: 500
                elide: Text.ElideRight
                Accessible.ignored: true
            }

            background: Item {
                Rectangle {
                    objectName: "fieldUnderline"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: input.activeFocus ? 2 : 1
                    color: Theme.accent
                }
            }
        }

        Row {
            id: trailingRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter

            Icon {
                objectName: "fieldIcon"
                visible: !!root.icon
                icon: root.icon
                // Material's suffix colours: white at 70 %, the accent while focused.
                color: input.activeFocus ? Theme.accent : "#B3FFFFFF"
                width: visible ? 48 : 0
                height: 48
            }
            Row {
                id: trailingSlot
            }
        }
    }
}
