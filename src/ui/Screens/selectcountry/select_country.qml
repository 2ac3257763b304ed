pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora
import Velmora.Core

// The Locations tab: the title, the search box, the closest country, and every country of the
// catalogue in a list the height of the window less 400, all on one scrolling page. Each country
// row expands into its cities, each with "Connect". The list refreshes the catalogue when it is
// pulled down past its top, and by F5 or the refresh control beside "All".
//
// The tab bar of the main shell is drawn over the bottom of the window: the page leaves that much
// room below its end.
Item {
    id: view
    objectName: "SelectCountryScreen"

    SelectCountryState {
        id: locations
        objectName: "state"
        context: App
    }

    // How far the list has to be pulled past its top for a refresh (its content follows the pointer
    // at half the distance once past the top).
    readonly property real pullDistance: 64

    // Scrolls `flickable` the least so that `item` (inside it) is fully in view with `margin` to
    // spare on both sides (so that the neighbours Tab goes to next are made), keeping `bottomInset`
    // clear at its bottom.
    function reveal(flickable, item, bottomInset, margin) {
        const r = item.mapToItem(flickable.contentItem, 0, -margin, item.width, item.height + 2 * margin)
        const visible = flickable.height - bottomInset
        let y = flickable.contentY
        if (r.y < y)
            y = r.y
        else if (r.y + r.height > y + visible)
            y = Math.min(r.y, r.y + r.height - visible)
        const top = flickable.originY - flickable.topMargin
        const bottom = flickable.originY + flickable.contentHeight + flickable.bottomMargin - flickable.height
        flickable.contentY = Math.max(top, Math.min(y, Math.max(top, bottom)))
    }
    // The list's delegates are children in the order they were made, not in the order of the
    // rows, so Tab does not follow the rows by itself: a row hands the focus on to its neighbour
    // here. Forward lands on the row's header, backward on its last control; backward past the
    // first row goes to the refresh control. False when there is no such row.
    function focusRow(index, forward) {
        if (index < 0) {
            refreshButton.forceActiveFocus(Qt.BacktabFocusReason)
            return true
        }
        if (index >= list.count)
            return false
        list.positionViewAtIndex(index, ListView.Contain)
        const entry = list.itemAtIndex(index)
        if (!entry)
            return false
        if (forward)
            entry.row.focusFirst()
        else
            entry.row.focusLast()
        return true
    }
    function revealOnPage(item) {
        view.reveal(page, item, Theme.tabBarHeight, 0)
    }

    component Gap: Item {
        width: 1
    }
    component SectionLabel: Text {
        anchors.horizontalCenter: parent.horizontalCenter
        color: "white"
        font.family: Theme.poppins
        font.pixelSize: 16
        font.weight: 600
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Shortcut {
        objectName: "refreshShortcut"
        sequence: "F5"
        context: Qt.WindowShortcut
        enabled: view.visible
        onActivated: locations.refresh()
    }

    Background {
        anchors.fill: parent

        ScrollPage {
            id: page
            objectName: "locationsPage"
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height

            Column {
                id: column
                width: parent.width

                Gap { height: 56 }
                Text {
                    objectName: "locationsTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Choose Location"
                    color: "white"
                    font.family: Theme.poppins
                    font.pixelSize: 22
                    font.weight: 600
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Gap { height: 24 }
                SearchBox {
                    id: search
                    objectName: "searchField"
                    width: parent.width
                    text: locations.searchText
                    onTextEdited: locations.searchText = text
                    input.onActiveFocusChanged: if (input.activeFocus) view.revealOnPage(search)
                }

                Gap { height: 24 }
                SectionLabel {
                    objectName: "closestLabel"
                    text: "Closest"
                }

                Gap { height: 12 }
                Column {
                    objectName: "closestSection"
                    width: parent.width
                    Repeater {
                        model: locations.closest
                        Column {
                            id: closestEntry
                            required property int index
                            required property int position
                            required property string name
                            required property string code
                            required property var cities
                            required property bool expanded
                            width: column.width
                            LocationWidget {
                                objectName: "closestRow"
                                width: column.width
                                name: closestEntry.name
                                code: closestEntry.code
                                cities: closestEntry.cities
                                expanded: closestEntry.expanded
                                onToggled: locations.closest.toggle(closestEntry.index)
                                onConnectRequested: (city) => locations.connectCity(closestEntry.position, city)
                                onFocusEntered: (item) => view.revealOnPage(item)
                            }
                        }
                    }
                }

                Gap { height: 20 }
                Item {
                    width: parent.width
                    height: Math.max(allLabel.implicitHeight, refreshButton.height)
                    SectionLabel {
                        id: allLabel
                        objectName: "allLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "All"
                    }
                    T.AbstractButton {
                        id: refreshButton
                        objectName: "refreshButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 15
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        focusPolicy: Qt.StrongFocus
                        text: "Refresh"
                        Accessible.role: Accessible.Button
                        Accessible.name: "Refresh"
                        Accessible.onPressAction: locations.refresh()
                        onClicked: locations.refresh()
                        Keys.onReturnPressed: locations.refresh()
                        Keys.onEnterPressed: locations.refresh()
                        onActiveFocusChanged: if (activeFocus) view.revealOnPage(refreshButton)
                        Keys.onTabPressed: (event) => { event.accepted = view.focusRow(0, true) }
                        contentItem: Icon {
                            // Material Icons "refresh".
                            icon: Theme.icons.refresh
                            size: 24
                            color: locations.refreshing ? Theme.hint : "white"
                        }
                        background: Rectangle {
                            radius: width / 2
                            color: refreshButton.visualFocus || refreshButton.hovered ? Theme.focus : "transparent"
                        }
                    }
                }

                Item {
                    id: listBox
                    width: parent.width
                    height: Math.max(0, view.height - 400)

                    ListView {
                        id: list
                        objectName: "allList"
                        anchors.fill: parent
                        clip: true
                        model: locations.all
                        boundsBehavior: Flickable.DragAndOvershootBounds
                        boundsMovement: Flickable.FollowBoundsBehavior
                        // A few rows beyond the edges, so that Tab finds the next row ready.
                        cacheBuffer: 200
                        Accessible.role: Accessible.List
                        Accessible.name: "All locations"

                        // Pulled down past its top far enough when the pointer lets go: refresh.
                        readonly property bool pulledFar: -verticalOvershoot >= view.pullDistance
                        onDraggingChanged: if (!dragging && pulledFar) locations.refresh()

                        ScrollBar.vertical: ScrollBar {
                            policy: ScrollBar.AsNeeded
                            width: Theme.scrollBarWidth
                            interactive: false
                        }

                        delegate: Column {
                            id: entry
                            readonly property alias row: allRow
                            required property int index
                            required property int position
                            required property string name
                            required property string code
                            required property var cities
                            required property bool expanded
                            objectName: "allEntry"
                            width: list.width

                            Gap { height: 21 }
                            LocationWidget {
                                id: allRow
                                objectName: "allRow"
                                width: list.width
                                managesTab: true
                                hasNext: entry.index < list.count - 1
                                onTabOut: (forward) => view.focusRow(forward ? entry.index + 1 : entry.index - 1, forward)
                                name: entry.name
                                code: entry.code
                                cities: entry.cities
                                expanded: entry.expanded
                                onToggled: locations.all.toggle(entry.index)
                                onConnectRequested: (city) => locations.connectCity(entry.position, city)
                                onFocusEntered: (item) => {
                                    view.reveal(list, item, 0, 48)
                                    view.revealOnPage(item)
                                }
                            }
                        }
                    }

                    // The pull's progress, then the refresh running.
                    Rectangle {
                        id: indicator
                        objectName: "refreshIndicator"
                        readonly property real pull: Math.min(1, Math.max(0, -list.verticalOvershoot / view.pullDistance))
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: locations.refreshing ? 12 : -44 + 56 * pull
                        width: 40
                        height: 40
                        radius: 20
                        color: "#282645"
                        border.color: "#33FFFFFF"
                        visible: locations.refreshing || pull > 0
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: "Refreshing"
                        Accessible.ignored: !locations.refreshing

                        ProgressRing {
                            anchors.centerIn: parent
                            width: 26
                            height: 26
                            visible: locations.refreshing
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: !locations.refreshing
                            icon: Theme.icons.refresh
                            size: 24
                            color: Theme.accent
                            opacity: 0.4 + 0.6 * indicator.pull
                            rotation: 270 * indicator.pull
                        }
                    }
                }

                // Room for the tab bar drawn over the bottom of the window.
                Gap { height: Theme.tabBarHeight + 16 }
            }
        }
    }
}
