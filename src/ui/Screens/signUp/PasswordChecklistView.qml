pragma ComponentBehavior: Bound
import QtQuick
import Velmora
import Velmora.Core

// The password checklist as drawn under the sign-up password: a bar of four segments in the top
// three tenths (the met rules lit first), the four rule lines spread over the lower seven tenths.
// Grey until the field is first touched, then accent for a met rule and red for a missed one.
//
//   PasswordChecklistView { checklist: signup.checklist }
Item {
    id: block
    required property PasswordChecklist checklist

    implicitWidth: 400
    implicitHeight: 120

    function lineColor(lineState) {
        return lineState === PasswordChecklist.Met ? Theme.accent
             : lineState === PasswordChecklist.Missed ? Theme.checklistRed
             : Theme.checklistGrey
    }

    Item {
        id: barArea
        width: block.width
        height: block.height * 3 / 10

        Row {
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: 4
                Item {
                    id: slot
                    required property int index
                    width: barArea.width / 4
                    height: 6
                    Rectangle {
                        objectName: "checklistSegment" + slot.index
                        x: 2
                        width: slot.width - 4
                        height: 6
                        radius: 3
                        color: slot.index < block.checklist.metCount ? Theme.accent : Theme.checklistGrey
                    }
                }
            }
        }
    }

    Item {
        id: linesArea
        y: barArea.height
        width: block.width
        height: block.height - barArea.height

        Repeater {
            model: block.checklist.lines
            Item {
                id: line
                required property int index
                required property string modelData
                readonly property color colour: block.lineColor(block.checklist.lineStates[index])
                // Four equal slots, each line centred in its own.
                y: index * linesArea.height / 4
                width: linesArea.width
                height: linesArea.height / 4

                Rectangle {
                    objectName: "checklistDot" + line.index
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    radius: 6
                    color: line.colour
                }
                Text {
                    objectName: "checklistLine" + line.index
                    x: 12 + 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.modelData
                    color: line.colour
                    font.family: Theme.poppins
                    font.pixelSize: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    // The colour's meaning, for those who do not see it.
                    Accessible.description: {
                        const state = block.checklist.lineStates[line.index]
                        return state === PasswordChecklist.Met ? "Met"
                             : state === PasswordChecklist.Missed ? "Missed" : ""
                    }
                }
            }
        }
    }
}
