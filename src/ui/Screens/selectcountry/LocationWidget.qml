pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Velmora

// One country of a location list. A header (the flag, the country's name, a forward arrow) that
// expands into the country's city lines, each with the city's name and "Connect"; then a gap (10
// expanded, 17 collapsed) and a thin divider. It only draws: the owner keeps whether it is
// expanded and acts on its signals.
//
//   LocationWidget {
//       width: parent.width
//       name: row.name; code: row.code; cities: row.cities; expanded: row.expanded
//       onToggled: model.toggle(row.index)
//       onConnectRequested: (city) => state.connectCity(row.position, city)
//   }
//
// cities:              the lines to show, [{ name, index }], index being the city's position in
//                      the country's cities
// toggled():           the header was pressed (click, Enter / Return / Space / Select, or the press
//                      action of assistive technology)
// connectRequested(city): a city's "Connect", with that city's index
// focusEntered(item):  one of its controls took the keyboard focus (the owner scrolls it into view)
Column {
    id: widget
    property string name
    property string code
    property var cities: []
    property bool expanded: false
    signal toggled()
    signal connectRequested(int city)
    signal focusEntered(Item item)

    // Set by an owner that moves the focus between its rows itself (a list whose rows are not made
    // in reading order): Tab past the row's last control and Backtab from its header then emit
    // tabOut instead of moving on; Tab past the last row (hasNext false) moves on as usual.
    property bool managesTab: false
    property bool hasNext: true
    signal tabOut(bool forward)

    function focusFirst() {
        header.forceActiveFocus(Qt.TabFocusReason)
    }
    function focusLast() {
        const lines = widget.expanded ? cityRepeater.count : 0
        const last = lines > 0 ? cityRepeater.itemAt(lines - 1) : null
        if (last)
            last.button.forceActiveFocus(Qt.BacktabFocusReason)
        else
            header.forceActiveFocus(Qt.BacktabFocusReason)
    }
    // Tab on a row's last control.
    function tabFromLast(event) {
        event.accepted = widget.managesTab && widget.hasNext
        if (event.accepted)
            widget.tabOut(true)
    }

    T.AbstractButton {
        id: header
        objectName: "locationHeader"
        width: widget.width
        height: Math.max(44, countryName.implicitHeight + 12)
        padding: 0
        focusPolicy: Qt.StrongFocus

        text: widget.name
        Accessible.role: Accessible.Button
        Accessible.name: widget.name
        // Qt 6.4 has no expanded state for assistive technology: the description says it.
        Accessible.description: widget.expanded ? "Expanded" : "Collapsed"
        Accessible.onPressAction: widget.toggled()

        onClicked: widget.toggled()
        Keys.onReturnPressed: widget.toggled()
        Keys.onEnterPressed: widget.toggled()
        onActiveFocusChanged: if (activeFocus) widget.focusEntered(header)
        Keys.onTabPressed: (event) => {
            if (widget.expanded && cityRepeater.count > 0)
                event.accepted = false
            else
                widget.tabFromLast(event)
        }
        Keys.onBacktabPressed: (event) => {
            event.accepted = widget.managesTab
            if (event.accepted)
                widget.tabOut(false)
        }

        // Drawn as the button's child rather than its content item, so that its parts can be named.
        Item {
            anchors.fill: parent
            FlagImage {
                id: flag
                objectName: "locationFlag"
                x: 23
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 20
                code: widget.code
            }
            Text {
                id: countryName
                objectName: "locationName"
                anchors.left: flag.right
                anchors.leftMargin: 14
                anchors.right: arrow.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: widget.name
                textFormat: Text.PlainText
                color: "white"
                font.family: Theme.poppins
                font.pixelSize: 16
                font.weight: 500
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Icon {
                id: arrow
                objectName: "locationArrow"
                anchors.right: parent.right
                anchors.rightMargin: 23
                anchors.verticalCenter: parent.verticalCenter
                icon: Theme.icons.forward
                size: 24
                color: "white"
                rotation: widget.expanded ? 90 : 0
            }
        }

        background: Rectangle {
            x: 12
            width: header.width - 24
            height: header.height
            radius: 8
            color: header.hovered ? "#14FFFFFF" : "transparent"
            border.color: Theme.focus
            border.width: header.visualFocus ? 3 : 0
        }
    }

    Item {
        width: 1
        height: widget.expanded ? 10 : 0
    }

    Column {
        objectName: "cityLines"
        width: widget.width
        visible: widget.expanded
        spacing: 6
        Repeater {
            id: cityRepeater
            model: widget.expanded ? widget.cities : []
            Item {
                id: line
                required property var modelData
                required property int index
                readonly property alias button: connect
                objectName: "cityLine"
                width: widget.width
                height: Math.max(40, cityName.implicitHeight + 8)
                Text {
                    id: cityName
                    objectName: "cityName"
                    // Under the country's name.
                    anchors.left: parent.left
                    anchors.leftMargin: 23 + 28 + 14
                    anchors.right: connect.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.modelData.name
                    textFormat: Text.PlainText
                    color: Theme.lightText
                    font.family: Theme.poppins
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ConnectButton {
                    id: connect
                    objectName: "connectButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 23
                    anchors.verticalCenter: parent.verticalCenter
                    city: line.modelData.name
                    onActivated: widget.connectRequested(line.modelData.index)
                    onActiveFocusChanged: if (activeFocus) widget.focusEntered(connect)
                    Keys.onTabPressed: (event) => {
                        if (line.index === cityRepeater.count - 1)
                            widget.tabFromLast(event)
                        else
                            event.accepted = false
                    }
                }
            }
        }
    }

    Item {
        width: 1
        height: widget.expanded ? 10 : 17
    }

    Rectangle {
        objectName: "locationDivider"
        x: 23
        width: Math.max(0, widget.width - 46)
        height: 1
        color: "#33FFFFFF"
    }
}
