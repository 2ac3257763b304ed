import QtQuick
import Velmora

// The floating message bar (showCustomSnackBar): titled, red, 20 from the window's edges, slides
// in from below over 1 s (ease-out circular), stays 2 s, slides out the same way, and can be
// swiped away sideways. A long message wraps and the bar grows. MyApp shows it when the C++
// Messages singleton asks (the title is always "Error").
//
//   SnackBar { backdrop: stack }    // in MyApp; then show(title, message)
//
// backdrop: the item drawn behind the bar (filling the bar's parent): the part of it under the
//           bar is blurred (sigma 7) where the renderer can; the software renderer shows the bar
//           unblurred.
// shown:    true from show() until the bar starts to leave
// blurred:  true while the blur behind is live
Item {
    id: bar
    objectName: "snackBar"
    property string title
    property string message
    property Item backdrop
    readonly property bool shown: state === "shown"
    readonly property bool blurred: blurLoader.status === Loader.Ready
    // Shader effects (the blur) need a hardware renderer.
    readonly property bool canBlur: GraphicsInfo.api !== GraphicsInfo.Software
                                    && GraphicsInfo.api !== GraphicsInfo.Unknown

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.margins: 20
    height: box.height
    y: parent.height
    visible: y < parent.height

    Accessible.role: Accessible.AlertMessage
    Accessible.name: title
    Accessible.description: message

    function show(newTitle, newMessage) {
        title = newTitle
        message = newMessage
        away.stop()
        back.stop()
        box.x = 0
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

    // One second in, two seconds on screen, then out.
    Timer { id: stay; interval: 1000 + 2000; onTriggered: bar.state = "" }

    onVisibleChanged: if (!visible) box.x = 0

    Loader {
        id: blurLoader
        x: box.x
        width: box.width
        height: box.height
        active: bar.visible && bar.canBlur && bar.backdrop !== null
        source: "SnackBarBlur.qml"
        onLoaded: {
            item.backdrop = Qt.binding(() => bar.backdrop)
            item.area = Qt.binding(() => Qt.rect(bar.x + box.x, bar.y, box.width, box.height))
            item.cornerRadius = Qt.binding(() => box.radius)
        }
    }

    Rectangle {
        id: box
        objectName: "snackBarBox"
        width: parent.width
        height: column.implicitHeight + 2 * 16
        radius: 15
        color: Theme.snackBar

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 2 * 16
            spacing: 2
            Text {
                objectName: "snackBarTitle"
                width: parent.width
                text: bar.title
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
                font.family: Theme.poppins
                font.pixelSize: 16
                font.weight: 800
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "snackBarMessage"
                width: parent.width
                text: bar.message
                // A server's text is shown as it is: markup in it is not interpreted.
                textFormat: Text.PlainText
                color: "white"
                wrapMode: Text.Wrap
                font.family: Theme.poppins
                font.pixelSize: 14
                font.weight: 300
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Swiped past a quarter of its width, the bar leaves that way; otherwise it springs back.
        DragHandler {
            id: swipe
            yAxis.enabled: false
            onActiveChanged: {
                if (active)
                    return
                if (Math.abs(box.x) > box.width / 4) {
                    stay.stop()
                    away.to = box.x > 0 ? bar.width + 40 : -bar.width - 40
                    away.start()
                } else {
                    back.start()
                }
            }
        }
        NumberAnimation { id: away; target: box; property: "x"; duration: 200; easing.type: Easing.OutCirc
                          onFinished: bar.state = "" }
        NumberAnimation { id: back; target: box; property: "x"; to: 0; duration: 200; easing.type: Easing.OutCirc }
    }
}
