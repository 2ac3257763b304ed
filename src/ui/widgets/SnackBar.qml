import QtQuick
import Velmora

// The floating message bar: titled, red, slides in from below, stays two seconds, can be swiped away.
Item {
    id: bar
    objectName: "snackBar"
    property string title
    property string message
    readonly property bool shown: state === "shown"

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.margins: 20
    height: box.height
    y: parent.height
    visible: y < parent.height

    function show(newTitle, newMessage) {
        title = newTitle
        message = newMessage
        state = ""
        state = "shown"
        stay.restart()
    }

    states: State {
        name: "shown"
        PropertyChanges { target: bar; y: bar.parent.height - bar.height - 20 }
    }
    transitions: Transition {
        NumberAnimation { property: "y"; duration: 1000; easing.type: Easing.OutCirc }
    }

    Timer { id: stay; interval: 1000 + 2000; onTriggered: bar.state = "" }

    Rectangle {
        id: box
        width: parent.width
        height: column.implicitHeight + 32
        radius: 15
        color: "#F44336"

        Column {
            id: column
            x: 16; y: 16
            width: parent.width - 32
            spacing: 2
            Text {
                objectName: "snackBarTitle"
                text: bar.title
                color: "white"
                font.family: Theme.poppins
                font.pixelSize: 16
                font.weight: 800
            }
            Text {
                objectName: "snackBarMessage"
                width: parent.width
                text: bar.message
                color: "white"
                wrapMode: Text.Wrap
                font.family: Theme.poppins
                font.pixelSize: 14
                font.weight: 300
            }
        }

        DragHandler {
            yAxis.enabled: false
            onActiveChanged: if (!active && Math.abs(box.x) > box.width / 4) { stay.stop(); bar.state = ""; box.x = 0 }
                             else if (!active) box.x = 0
        }
    }
}
