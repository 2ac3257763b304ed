import QtQuick
import QtQuick.Controls
import Velmora

// Scrolling as on a phone: bounce at the ends, no glow, a thin overlay bar on the desktop.
Flickable {
    boundsBehavior: Flickable.DragAndOvershootBounds
    boundsMovement: Flickable.FollowBoundsBehavior
    flickableDirection: Flickable.VerticalFlick
    clip: true
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
        width: Theme.scrollBarWidth
        interactive: false
    }
}
