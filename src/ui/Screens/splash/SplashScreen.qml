import QtQuick
import Velmora
import Velmora.Core

// First screen: the backdrop with the application icon in the middle. Where to go next is decided
// by its state, which replaces this screen when done; it starts once this screen is on screen.
Item {
    objectName: "SplashScreen"

    FirstFrameWatch { id: firstFrame }
    SplashState { context: App; shown: firstFrame.passed }

    Background {
        anchors.fill: parent

        // Bare pixels at the size drawn: no decoder to start before the first frame.
        Image {
            objectName: "splashIcon"
            anchors.centerIn: parent
            width: 101
            height: 101
            source: "image://raw/splash-icon"
            sourceSize: Qt.size(101, 101)
        }
    }
}
