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

        Image {
            objectName: "splashIcon"
            anchors.centerIn: parent
            source: "qrc:/assets/icon.png"
            height: 101
            fillMode: Image.PreserveAspectFit
            sourceSize.height: 202
            smooth: true
        }
    }
}
