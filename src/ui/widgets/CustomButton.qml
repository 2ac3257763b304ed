pragma ComponentBehavior: Bound
import QtQuick
import Velmora

// The program's pill-shaped button face. It only draws; it is not pressable by itself: put it in a
// FaceButton (or a screen's own press handler) to make it one.
//
//   FaceButton {
//       width: parent.width
//       face: CustomButton { label: "Log In"; color: Theme.accent }
//       onActivated: signin.login()
//   }
//
// label: centred, Poppins 20 weight 600, white
// color: the fill; the shadow is the same colour at 70 %, offset (2, 5), blur 10, spread 1
// Give it the available width: the pill is 23 in from each side, 55 high, corner radius 30.
// `pill` is the drawn box (FaceButton presses only inside it).
// Assistive technology reads it as a button named by its label; inside a FaceButton, which carries
// that same role and name and takes the presses, the face itself stays out of the tree.
Item {
    id: face
    property string label
    property color color: Theme.accent
    readonly property alias pill: box

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.ignored: parent !== null && parent.customFace === face

    implicitHeight: 55

    // The blurred shadow, drawn as stacked translucent pills so that it looks the same on every
    // renderer (the software one has no blur). Each row is (how far the layer reaches beyond the
    // spread box, its opacity); together they follow a Gaussian edge (sigma 6.27 for blur 10) that
    // reaches 70 % inside.
    Item {
        id: shadow
        x: box.x + 2 - 1
        y: box.y + 5 - 1
        width: box.width + 2
        height: box.height + 2
        Repeater {
            model: [[14.1, 0.016], [11.0, 0.031], [7.8, 0.067], [4.7, 0.118], [1.6, 0.171],
                    [-1.6, 0.206], [-4.7, 0.203], [-7.8, 0.156], [-11.0, 0.089], [-14.1, 0.037]]
            Rectangle {
                required property var modelData
                x: -modelData[0]
                y: -modelData[0]
                width: shadow.width + 2 * modelData[0]
                height: shadow.height + 2 * modelData[0]
                radius: Math.min(box.radius + 1 + modelData[0], height / 2)
                color: face.color
                opacity: modelData[1]
            }
        }
    }

    Rectangle {
        id: box
        objectName: "customButtonPill"
        x: 23
        width: Math.max(0, face.width - 46)
        height: 55
        radius: 30
        color: face.color

        Text {
            objectName: "customButtonLabel"
            anchors.centerIn: parent
            text: face.label
            color: "white"
            font.family: Theme.poppins
            font.pixelSize: 20
            font.weight: 600
            Accessible.ignored: true
        }
    }
}
