import QtQuick

// A country's flag, 28 x 20, from the artwork "assets/flags/<code>.png" (rendered at twice that
// size, so it stays sharp on high-density screens). The code is taken as the backend writes it: it
// is lower-cased, and only two letters a-z name a flag. Any other code, or one we have no flag for,
// shows a neutral placeholder of the same size.
//
//   FlagImage { code: country.code }
//
// Decorative: assistive technology skips it; the row that holds it carries the country's name.
Item {
    id: flag
    property string code
    // The code that names a flag file, or "" when the code cannot name one.
    readonly property string flagCode: /^[a-z]{2}$/.test(code.toLowerCase()) ? code.toLowerCase() : ""
    // The flag is drawn (rather than the placeholder).
    readonly property bool shown: image.status === Image.Ready

    implicitWidth: 28
    implicitHeight: 20
    Accessible.ignored: true

    Rectangle {
        objectName: "flagPlaceholder"
        anchors.fill: parent
        visible: !flag.shown
        radius: 2
        color: "#3A4160"
        border.color: "#59FFFFFF"
        border.width: 1
    }

    Image {
        id: image
        objectName: "flagPicture"
        anchors.fill: parent
        visible: flag.shown
        source: flag.flagCode ? "qrc:/assets/flags/" + flag.flagCode + ".png" : ""
        sourceSize.width: 56
        sourceSize.height: 40
        fillMode: Image.Stretch
        smooth: true
        mipmap: true
    }
}
