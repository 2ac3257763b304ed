import QtQuick
import Velmora
import Velmora.Core

// First screen: the backdrop with the application icon in the middle. Where to go next is decided
// by its state, which replaces this screen when done.
Item {
    objectName: "SplashScreen"

    SplashState { context: App }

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
