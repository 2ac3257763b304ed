pragma Singleton
import QtQuick

// The one dark look, built on the Material style of Qt Quick Controls (Qt 6.4 has only the earlier
// Material generation, which is the one we want). MyApp.qml fixes Material.theme to Dark and feeds
// it the colours below, so a control or a Label without its own style is white Poppins on black
// whatever the system prefers. Screens draw most of their own colours on top, from the named
// colours here; nothing here changes at run time.
//
// Text: use Label (QtQuick.Controls) for text that should take the theme's white; a bare Text
// is black unless given a colour. Both default to Poppins (the application font).
//
// Icons: Theme.icons.<meaning> is an entry { glyph, family } of the icon table below; draw it
// with widgets/Icon.qml (Icon { icon: Theme.icons.email; size: 24; color: "white" }).
QtObject {
    id: theme

    // Colour scheme (dark)
    readonly property color primary: "#6B65D7"
    readonly property color textOnPrimary: "black"
    readonly property color secondary: "#FE9901"
    readonly property color textOnSecondary: "black"
    readonly property color error: "#F03738"
    readonly property color textOnError: "black"
    readonly property color surface: "#121212"
    readonly property color textOnSurface: "white"
    readonly property color background: "#121212"
    readonly property color textOnBackground: "white"
    readonly property color page: "black"
    readonly property color text: "white"
    readonly property color icon: "white"

    // Hover, highlight (text selection) and keyboard focus: the accent at 40 %.
    readonly property color hover: "#666B65D7"
    readonly property color highlight: "#666B65D7"
    readonly property color focus: "#666B65D7"

    // App bar: flat, title at the leading edge.
    readonly property color appBarBackground: "black"
    readonly property color appBarForeground: "white"
    readonly property int appBarTitleSize: 16
    readonly property int appBarElevation: 0
    readonly property bool appBarCentersTitle: false

    // Bottom navigation bar; unselected items keep their labels.
    readonly property color navBackground: "#8D040D2A"
    readonly property color navSelected: "#6B65D7"
    readonly property color navUnselected: "#52FFFFFF"
    readonly property bool navShowsUnselectedLabels: true
    // The main shell's tab bar height. A tab's screen fills the whole window (its content runs on
    // behind the bar); keep what must stay readable, such as a list's last row, this far clear of
    // the bottom edge.
    readonly property int tabBarHeight: 64

    // Fixed colours the screens and widgets draw with.
    readonly property color accent: "#6B65D7"
    readonly property color hint: "#9D9D9D"
    readonly property color checklistGrey: "#D3D3D3"
    readonly property color checklistRed: "#F9433E"
    readonly property color connectedGreen: Qt.rgba(0, 229 / 255, 105 / 255, 1)
    readonly property color lightText: Qt.rgba(240 / 255, 240 / 255, 240 / 255, 1)
    readonly property color reviewDialog: Qt.rgba(40 / 255, 38 / 255, 69 / 255, 1)
    readonly property color gradientStart: "#151C2F"
    readonly property color gradientEnd: "#403D7F"
    readonly property color snackBar: "#F44336"     // Material red 500
    readonly property color success: "#4CAF50"      // Material green 500
    // The home screen's status colours: connected green, and the toolkit's standard orange and red.
    readonly property color statusOrange: "#FF9800" // Material orange 500
    readonly property color statusRed: "#F44336"    // Material red 500
    readonly property color homeBackdrop: Qt.rgba(67 / 255, 55 / 255, 81 / 255, 1)

    // Font families (weights 400, 500, 600 and 700 are compiled in; see AppRoot.cpp).
    readonly property string poppins: "Poppins"
    readonly property string roboto: "Roboto"
    readonly property string iconFamily: icons.filled
    readonly property string iconOutlinedFamily: icons.outlined

    readonly property int scrollBarWidth: 3

    // The icon table: every icon the program draws, by meaning. The design names glyphs of another
    // icon font by code point; the column on the right records which meaning each entry stands for.
    // Filled icons come from "Material Icons", outlined ones from "Material Icons Outlined".
    readonly property IconTable icons: IconTable {}

    component IconTable: QtObject {
        readonly property string filled: "Material Icons"
        readonly property string outlined: "Material Icons Outlined"
        readonly property var email: ({ glyph: "\ue0be", family: filled })                 // U+EABA
        readonly property var eyeHidden: ({ glyph: "\ue8f5", family: filled })             // U+EAC2, text hidden
        readonly property var eyeVisible: ({ glyph: "\ue8f4", family: filled })            // U+EAC4, text shown
        readonly property var search: ({ glyph: "\ue8b6", family: filled })
        readonly property var shield: ({ glyph: "\ue9e0", family: outlined })
        readonly property var info: ({ glyph: "\ue88e", family: outlined })
        readonly property var help: ({ glyph: "\ue8fd", family: filled })                  // question mark in a circle
        readonly property var share: ({ glyph: "\ue80d", family: outlined })
        readonly property var mailOutline: ({ glyph: "\ue0e1", family: filled })
        readonly property var home: ({ glyph: "\ue88a", family: filled })                  // 60152, tab selected
        readonly property var homeOutline: ({ glyph: "\ue88a", family: outlined })  // 60153
        readonly property var location: ({ glyph: "\ue0c8", family: filled })             // 60136, tab selected
        readonly property var locationOutline: ({ glyph: "\ue0c8", family: outlined }) // 60137
        readonly property var settings: ({ glyph: "\ue8b8", family: filled })              // 60304, tab selected
        readonly property var settingsOutline: ({ glyph: "\ue8b8", family: outlined }) // 60305
        readonly property var power: ({ glyph: "\ue8ac", family: filled })
        readonly property var forward: ({ glyph: "\ue5c8", family: filled })
        readonly property var refresh: ({ glyph: "\ue5d5", family: filled })                // the locations list's refresh
        readonly property var back: ({ glyph: "\ue5c4", family: filled })                  // the app bar's back arrow
    }
}
