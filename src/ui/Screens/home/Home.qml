import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora
import Velmora.Core

// The Home tab: the status pill, the chosen location's card, "Choose Server" and the power button,
// over a tinted world map, on the home screen's state.
Item {
    id: view
    objectName: "Home"

    HomeScreenState {
        id: home
        objectName: "homeState"
        context: App
    }

    readonly property color toneColor: home.tone === HomeScreenState.Green ? Theme.connectedGreen
                                     : home.tone === HomeScreenState.Orange ? Theme.statusOrange
                                     : Theme.statusRed

    Background {
        anchors.fill: parent

        Image {
            objectName: "worldMap"
            y: view.height / 10
            width: view.width
            height: 420
            source: "qrc:/assets/worldmap.png"
            sourceSize.height: 420
            fillMode: Image.PreserveAspectCrop
            clip: true
            Accessible.ignored: true
        }

        ScrollPage {
            anchors.fill: parent
            contentHeight: column.height + Theme.tabBarHeight

            Column {
                id: column
                width: parent.width

                Item { width: 1; height: 35 * Scaler.hf }
                Image {
                    objectName: "homeIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: "qrc:/assets/icon.png"
                    height: 55
                    width: 55
                    sourceSize.height: 110
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Item { width: 1; height: 30 }

                // The status pill.
                Rectangle {
                    objectName: "statusPill"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.max(140, pillText.implicitWidth + 48)
                    height: 40
                    radius: 20
                    color: "#66000000"
                    Text {
                        id: pillText
                        objectName: "statusText"
                        anchors.centerIn: parent
                        text: home.statusLabel
                        color: view.toneColor
                        font.family: Theme.poppins
                        font.pixelSize: 20
                        font.weight: 500
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Item { width: 1; height: 20 }

                // The server card: empty space until a location is chosen.
                Item {
                    width: parent.width
                    height: 60
                    FaceButton {
                        id: card
                        objectName: "serverCard"
                        visible: home.cardShown
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        label: home.cardCountry + ", " + home.cardCity
                        Accessible.description: home.cardAddress
                        onActivated: home.chooseServer()
                        face: Rectangle {
                            radius: 12
                            color: "#33000000"
                            border.color: "#1FFFFFFF"
                            border.width: 1
                            Row {
                                anchors.left: parent.left
                                anchors.leftMargin: 16
                                anchors.right: parent.right
                                anchors.rightMargin: 16
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 14
                                FlagImage {
                                    objectName: "cardFlag"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: home.cardFlag !== ""
                                    code: home.cardFlag
                                }
                                Column {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - x
                                    spacing: 2
                                    Row {
                                        spacing: 8
                                        width: parent.width
                                        Text {
                                            objectName: "cardCountry"
                                            text: home.cardCountry
                                            color: Theme.lightText
                                            elide: Text.ElideRight
                                            width: Math.min(implicitWidth, parent.width * 0.55)
                                            font.family: Theme.poppins
                                            font.pixelSize: 15
                                            font.weight: 500
                                            Accessible.ignored: true
                                        }
                                        Rectangle {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 5
                                            height: 5
                                            radius: 2.5
                                            color: Theme.hint
                                        }
                                        Text {
                                            objectName: "cardCity"
                                            text: home.cardCity
                                            color: Theme.lightText
                                            elide: Text.ElideRight
                                            width: Math.min(implicitWidth, parent.width * 0.4)
                                            font.family: Theme.poppins
                                            font.pixelSize: 15
                                            font.weight: 400
                                            Accessible.ignored: true
                                        }
                                    }
                                    Text {
                                        objectName: "cardAddress"
                                        text: home.cardAddress
                                        color: Theme.hint
                                        font.family: Theme.poppins
                                        font.pixelSize: 12
                                        Accessible.ignored: true
                                    }
                                }
                            }
                        }
                    }
                }
                Item { width: 1; height: 10 + view.height * 0.14 }

                FaceButton {
                    objectName: "chooseServerButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 152
                    height: 32
                    label: "Choose Server"
                    onActivated: home.chooseServer()
                    face: Rectangle {
                        radius: 16
                        color: "#4D6B65D7"
                        border.color: Theme.accent
                        border.width: 1
                        Text {
                            anchors.centerIn: parent
                            text: "Choose Server"
                            color: "white"
                            font.family: Theme.poppins
                            font.pixelSize: 15
                            font.weight: 500
                            Accessible.ignored: true
                        }
                    }
                }
                Item { width: 1; height: 28 }

                // The power button: a spinner while connecting, the power sign otherwise.
                FaceButton {
                    id: power
                    objectName: "powerButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 148
                    height: 148
                    label: home.canConnect ? "Connect" : "Disconnect"
                    onActivated: home.power()
                    face: Rectangle {
                        radius: width / 2
                        color: "#59000000"
                        border.color: Qt.rgba(view.toneColor.r, view.toneColor.g, view.toneColor.b, 0.45)
                        border.width: 3
                        Rectangle {
                            anchors.centerIn: parent
                            width: parent.width - 28
                            height: width
                            radius: width / 2
                            color: "#26FFFFFF"
                        }
                        ProgressRing {
                            objectName: "powerSpinner"
                            anchors.centerIn: parent
                            width: 60
                            height: 60
                            color: Theme.statusOrange
                            visible: home.status === "connecting"
                        }
                        Icon {
                            objectName: "powerIcon"
                            anchors.centerIn: parent
                            visible: home.status !== "connecting"
                            icon: Theme.icons.power
                            size: 60
                            color: home.tone === HomeScreenState.Green ? Theme.connectedGreen : Theme.statusRed
                        }
                    }
                    // Keyboard focus: a ring around the circle.
                    background: Rectangle {
                        x: -4
                        y: -4
                        width: power.width + 8
                        height: power.height + 8
                        radius: width / 2
                        color: "transparent"
                        border.color: Theme.focus
                        border.width: 3
                        visible: power.visualFocus
                    }
                }
            }
        }
    }
}
