pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velmora
import Velmora.Core

// The introduction on the very first start: an endless strip of three pages that advances by
// itself (the state's timer says when), the page indicator, and "Get Started". The two groups are
// spread evenly down the window.
Item {
    id: view
    objectName: "Onborading"

    OnboardingState {
        id: onboarding
        objectName: "state"
        context: App
        pressed: press.active
        // The advance runs only while this screen is the top of the stack.
        current: view.StackView.status === StackView.Active
        onAdvanceRequested: strip.move(1)
    }

    Background {
        anchors.fill: parent

        Column {
            anchors.fill: parent
            // Equal space above, between and below the two groups.
            readonly property real gap: Math.max(0, (height - top.height - getStarted.height) / 3)
            topPadding: gap
            spacing: gap

            Column {
                id: top
                width: parent.width

                PathView {
                    id: strip
                    objectName: "pageStrip"
                    width: view.width
                    height: view.height * 0.62
                    clip: true
                    model: onboarding.pages
                    // One page per strip width; the line runs from half a page before the strip to
                    // one and a half after it, so the page at 1/3 fills the strip and its
                    // neighbours wait just outside on either side.
                    pathItemCount: count
                    path: Path {
                        startX: -strip.width / 2
                        startY: strip.height / 2
                        PathLine { x: strip.width * (strip.count - 0.5); y: strip.height / 2 }
                    }
                    preferredHighlightBegin: 1 / Math.max(1, count)
                    preferredHighlightEnd: 1 / Math.max(1, count)
                    highlightRangeMode: PathView.StrictlyEnforceRange
                    snapMode: PathView.SnapOneItem
                    dragMargin: height / 2
                    interactive: true
                    activeFocusOnTab: true

                    Accessible.role: Accessible.List
                    Accessible.name: currentIndex >= 0 && currentIndex < count ? onboarding.pages[currentIndex].title : ""
                    Accessible.focusable: true
                    Accessible.onNextPageAction: strip.move(1)
                    Accessible.onPreviousPageAction: strip.move(-1)

                    // Moves `pages` pages on (negative: back) over 800 ms, fast out, slow in. A move
                    // still under way lands first, so each press moves exactly one page.
                    function move(pages) {
                        if (count === 0)
                            return
                        if (glide.running)
                            glide.complete()
                        glide.from = offset
                        glide.to = Math.round(offset) - pages
                        glide.start()
                    }
                    // A page is at rest once the strip stands exactly on it with nothing moving it:
                    // after a swipe, a move, or the strip's own snap when a press cut a move short.
                    function settle() {
                        if (!moving && !glide.running && !press.active && Math.abs(offset - Math.round(offset)) < 1e-6)
                            onboarding.pageSettled(currentIndex)
                    }

                    onMovementEnded: settle()
                    onOffsetChanged: settle()
                    Keys.onLeftPressed: move(-1)
                    Keys.onRightPressed: move(1)

                    NumberAnimation {
                        id: glide
                        objectName: "pageGlide"
                        target: strip
                        property: "offset"
                        duration: 800
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0.4, 0.0, 0.2, 1.0, 1.0, 1.0]
                        onFinished: strip.settle()
                    }

                    // Sees presses without taking them from the strip's own dragging.
                    PointHandler {
                        id: press
                        acceptedButtons: Qt.LeftButton
                        // The finger takes over from a move under way; the strip snaps on release.
                        onActiveChanged: if (active) glide.stop()
                    }

                    delegate: Item {
                        id: page
                        required property var modelData
                        required property int index
                        objectName: "page" + index
                        width: strip.width
                        height: strip.height

                        Column {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: parent.width

                            Item { width: 1; height: view.height * 0.08 }
                            Item {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.max(0, strip.width - 60)
                                height: view.height * 0.2
                                clip: true
                                Image {
                                    objectName: "pageImage"
                                    anchors.fill: parent
                                    source: page.modelData.image
                                    sourceSize.height: 340
                                    fillMode: Image.PreserveAspectFit
                                    // Decoded off the UI thread: the screen shows at once, its picture a moment later.
                                    asynchronous: true
                                    smooth: true
                                    Accessible.ignored: true
                                }
                            }
                            Item { width: 1; height: 60 }
                            Text {
                                objectName: "pageTitle"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(implicitWidth, page.width)
                                text: page.modelData.title
                                color: "white"
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                font.family: Theme.poppins
                                font.pixelSize: 25
                                font.weight: 600
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Item { width: 1; height: 10 }
                            Text {
                                objectName: "pageSubtitle"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(implicitWidth, 320, page.width)
                                text: page.modelData.subtitle
                                color: "white"
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                font.family: Theme.poppins
                                font.pixelSize: 18
                                font.weight: 400
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                    }

                    // Keyboard focus on the strip.
                    Rectangle {
                        anchors.fill: parent
                        z: 10
                        color: "transparent"
                        border.color: Theme.focus
                        border.width: 3
                        radius: 6
                        visible: strip.activeFocus
                    }
                }

                Item { width: 1; height: 32 }

                Row {
                    id: indicator
                    objectName: "pageIndicator"
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 5
                    Repeater {
                        model: onboarding.pages.length
                        Rectangle {
                            required property int index
                            objectName: "indicatorBar" + index
                            width: index === onboarding.currentIndex ? 39 : 10
                            height: 10
                            radius: 10
                            color: "white"
                            Behavior on width { NumberAnimation { duration: 500 } }
                        }
                    }
                }

                Item { width: 1; height: 10 }
            }

            FaceButton {
                id: getStarted
                objectName: "getStartedButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 320
                height: 55
                label: "Get Started"
                opacity: pressed ? 0.4 : 1
                Behavior on opacity { NumberAnimation { duration: 120 } }
                onActivated: onboarding.getStarted()

                face: Item {
                    // The shadow: #3F6B65D7 offset (2, 7), blur 9, drawn as stacked translucent
                    // pills (the software renderer has no blur). Each row is (how far the layer
                    // reaches beyond the pill, its opacity); together they follow a Gaussian edge
                    // (sigma 5.7) that reaches 25 % inside.
                    Item {
                        id: shadow
                        x: 2
                        y: 7
                        width: parent.width
                        height: parent.height
                        Repeater {
                            model: [[14, 0.003], [11, 0.008], [8, 0.02], [5, 0.036], [2, 0.052],
                                    [-1, 0.057], [-4, 0.048], [-7, 0.031], [-10, 0.015], [-13, 0.005]]
                            Rectangle {
                                required property var modelData
                                x: -modelData[0]
                                y: -modelData[0]
                                width: shadow.width + 2 * modelData[0]
                                height: shadow.height + 2 * modelData[0]
                                radius: Math.min(30 + modelData[0], height / 2)
                                color: "#6B65D7"
                                opacity: modelData[1]
                            }
                        }
                    }
                    Rectangle {
                        objectName: "getStartedPill"
                        anchors.fill: parent
                        radius: 30
                        color: "#6B65D7"

                        Row {
                            anchors.right: parent.right
                            anchors.rightMargin: 15
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 70
                            Text {
                                objectName: "getStartedLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Get Started"
                                color: "white"
                                horizontalAlignment: Text.AlignHCenter
                                font.family: Theme.poppins
                                font.pixelSize: 18
                                font.weight: 500
                            }
                            Icon {
                                objectName: "getStartedArrow"
                                anchors.verticalCenter: parent.verticalCenter
                                icon: Theme.icons.forward
                                color: "white"
                            }
                        }
                    }
                }
                // The focus ring follows the pill.
                background: Rectangle {
                    x: -3
                    y: -3
                    width: getStarted.width + 6
                    height: getStarted.height + 6
                    radius: 33
                    color: "transparent"
                    border.color: Theme.focus
                    border.width: 3
                    visible: getStarted.visualFocus
                }
            }
        }
    }
}
