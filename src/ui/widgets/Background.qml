import QtQuick
import QtQuick.Shapes
import Velmora

// Full-window backdrop: a diagonal gradient from the top-left to the bottom-right corner, plain
// #151C2F for the first two thirds, then into #403D7F. Clipped; its content fills it.
//
//   Background { anchors.fill: parent; Column { ... } }
Item {
    id: background
    default property alias content: holder.data
    clip: true

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: background.width; y2: background.height
                GradientStop { position: 0.0; color: Theme.gradientStart }
                GradientStop { position: 1 / 3; color: Theme.gradientStart }
                GradientStop { position: 2 / 3; color: Theme.gradientStart }
                GradientStop { position: 1.0; color: Theme.gradientEnd }
            }
            startX: 0; startY: 0
            PathLine { x: background.width; y: 0 }
            PathLine { x: background.width; y: background.height }
            PathLine { x: 0; y: background.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
