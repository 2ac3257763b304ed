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

    DiagonalGradient {
        anchors.fill: parent
        startColor: Theme.gradientStart
        endColor: Theme.gradientEnd
        blendFrom: 2 / 3
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
