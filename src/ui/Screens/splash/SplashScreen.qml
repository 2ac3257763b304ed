import QtQuick
import Velmora

// First screen: the backdrop with the application icon in the middle.
Item {
    objectName: "SplashScreen"

    // Where to go next is decided in C++; it replaces this screen when done.
    Component.onCompleted: App.startSplash()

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
