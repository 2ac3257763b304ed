import QtQuick
import Qt5Compat.GraphicalEffects

// What lies behind the message bar, blurred and cut to the bar's rounded shape. Loaded by SnackBar
// only while the bar is on screen and only where the renderer can run shader effects, so neither
// the start-up nor the software renderer pays for it.
Item {
    id: blurBehind
    property Item backdrop
    property rect area          // the bar's box, in backdrop coordinates
    property real cornerRadius: 15
    // The design's blur radius 7 is a Gaussian sigma: deviation 7, kernel about 2.3 sigma wide.
    readonly property real deviation: 7

    ShaderEffectSource {
        id: copy
        anchors.fill: parent
        sourceItem: blurBehind.backdrop
        sourceRect: blurBehind.area
        visible: false
    }
    GaussianBlur {
        id: blur
        anchors.fill: parent
        source: copy
        deviation: blurBehind.deviation
        radius: 16
        samples: 33
        visible: false
    }
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: blurBehind.cornerRadius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: blur
        maskSource: shape
    }
}
