import QtQuick
import QtQuick.Shapes
import Velmora

// The circular progress indicator: by default a 36-across arc in the accent colour, 4 wide, turning
// while it grows and shrinks (size and colour can be set). Drawn as a Shape so that every renderer
// shows it.
//
//   ProgressRing { anchors.centerIn: parent; visible: loading }
Item {
    id: ring
    property color color: Theme.accent
    // The arc's length in degrees; animated between 30 and 270 while shown.
    property real sweep

    implicitWidth: 36
    implicitHeight: 36

    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Loading"

    Shape {
        id: arc
        anchors.fill: parent
        ShapePath {
            strokeColor: ring.color
            strokeWidth: 4
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.width / 2 - 2
                radiusY: ring.height / 2 - 2
                startAngle: -90
                sweepAngle: ring.sweep
            }
        }
        RotationAnimator on rotation {
            running: ring.visible
            from: 0
            to: 360
            duration: 1333
            loops: Animation.Infinite
        }
    }

    SequentialAnimation on sweep {
        running: ring.visible
        loops: Animation.Infinite
        NumberAnimation { from: 30; to: 270; duration: 666; easing.type: Easing.InOutCubic }
        NumberAnimation { from: 270; to: 30; duration: 666; easing.type: Easing.InOutCubic }
    }
}
