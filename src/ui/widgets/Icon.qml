import QtQuick
import Velmora

// One glyph of the icon table, drawn as text.
//
//   Icon { icon: Theme.icons.home; size: 24; color: Theme.navSelected }
//
// icon:  an entry of Theme.icons ({ glyph, family })
// size:  pixel size of the glyph (the icon's square), 24 unless given
// color: white (the theme's icon colour) unless given
// Decorative: assistive technology skips it; the control that holds it carries the name.
Text {
    property var icon
    property real size: 24

    text: icon ? icon.glyph : ""
    font.family: icon ? icon.family : ""
    font.pixelSize: size
    color: Theme.icon
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
