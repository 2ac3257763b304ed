import QtQuick
import QtQuick.Controls

// The floor: the cheapest page the stack can show.
Page {
    objectName: "BarePage"
    Label { anchors.centerIn: parent; text: "Bare" }
}
