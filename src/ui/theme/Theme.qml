pragma Singleton
import QtQuick

// The one dark look. Screens draw most of their own colours on top of it.
QtObject {
    readonly property color primary: "#6B65D7"
    readonly property color textOnPrimary: "black"
    readonly property color secondary: "#FE9901"
    readonly property color error: "#F03738"
    readonly property color surface: "#121212"
    readonly property color background: "#121212"
    readonly property color page: "black"
    readonly property color text: "white"
    readonly property color highlight: "#666B65D7"
    readonly property color navBackground: "#8D040D2A"
    readonly property color navUnselected: "#52FFFFFF"
    readonly property string poppins: "Poppins"
    readonly property string roboto: "Roboto"
    readonly property int scrollBarWidth: 3
}
