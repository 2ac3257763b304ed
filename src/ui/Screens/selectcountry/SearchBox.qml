pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Velmora

// The Locations tab's search box: a single-line field with the hint "Search", no border, and the
// search picture at its end, on a faint rounded ground. As wide as it is given; it sits 23 in from
// each side.
//
// text:        the edited text (bind it to the owner's)
// textEdited(): the user changed the text; `text` already holds the new text
// input:       the inner text input (for focus handling)
Item {
    id: box
    property alias text: field.text
    readonly property alias input: field
    signal textEdited()

    implicitHeight: 50

    Rectangle {
        id: ground
        x: 23
        width: Math.max(0, box.width - 46)
        height: box.height
        radius: 14
        color: "#1AFFFFFF"
        border.color: Theme.focus
        border.width: field.activeFocus ? 2 : 0

        T.TextField {
            id: field
            objectName: "searchInput"
            anchors.fill: parent
            leftPadding: 18
            rightPadding: 18 + 20 + 12
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 15
            selectionColor: Theme.highlight
            selectedTextColor: "white"
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText
            placeholderText: "Search"
            cursorDelegate: Rectangle {
                width: 2
                color: Theme.accent
                visible: field.cursorVisible
            }
            background: null
            Accessible.role: Accessible.EditableText
            Accessible.name: "Search"
            onTextEdited: box.textEdited()

            Text {
                objectName: "searchHint"
                anchors.fill: parent
                anchors.leftMargin: field.leftPadding
                anchors.rightMargin: field.rightPadding
                verticalAlignment: Text.AlignVCenter
                text: field.placeholderText
                visible: field.length === 0 && field.preeditText.length === 0
                color: Theme.hint
                font.family: Theme.poppins
                font.pixelSize: 15
                font.weight: 500
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }

        Image {
            objectName: "searchPicture"
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            source: "qrc:/assets/fi-rr-search.png"
            sourceSize.width: 40
            sourceSize.height: 40
            smooth: true
            Accessible.ignored: true
        }
    }
}
