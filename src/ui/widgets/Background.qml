import QtQuick
import Velmora

// Full-window backdrop: a diagonal gradient from the top-left to the bottom-right corner, plain
// #151C2F for the first two thirds, then into #403D7F. Clipped; its content fills it.
//
//   Background { anchors.fill: parent; Column { ... } }
Item {
    id: background
    default property alias content: holder.data
    clip: true

    // A vertical gradient turned onto the diagonal: its length is the diagonal's, its width
    // covers the two other corners, and its colour at a point is that of the point's projection
    // onto the diagonal, as the corner-to-corner gradient has it.
    Rectangle {
        readonly property real diagonal: Math.sqrt(background.width * background.width
                                                   + background.height * background.height)
        width: diagonal > 0 ? 2 * background.width * background.height / diagonal + 2 : 0
        height: diagonal
        x: (background.width - width) / 2
        y: (background.height - height) / 2
        rotation: -Math.atan2(background.width, background.height) * 180 / Math.PI
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.gradientStart }
            GradientStop { position: 2 / 3; color: Theme.gradientStart }
            GradientStop { position: 1.0; color: Theme.gradientEnd }
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
