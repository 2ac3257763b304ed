pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Velmora
import Velmora.Core

// The password reset screen: its own e-mail text, "Submit" (the reset request; a verdict dialog
// per answer) and "Back to Login". Lengths are logical pixels; the content starts behind the top
// bar.
Item {
    id: view
    objectName: "ForgotScreen"

    ForgotState {
        id: forgot
        objectName: "state"
        context: App
        onDialogRequested: verdict => {
            const dialog = dialogComponent.createObject(view, { verdict: verdict })
            dialog.open()
        }
    }

    Component {
        id: dialogComponent
        ResetDialog {
            onClosed: destroy()
        }
    }

    component Gap: Item {
        width: 1
    }

    // First in the item tree so that Tab reaches the back arrow before the content.
    TopBar {
        canGoBack: view.StackView.index > 0
        current: view.StackView.status === StackView.Active
        onBack: forgot.back()
    }

    Background {
        anchors.fill: parent

        ScrollPage {
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height

            Column {
                id: column
                width: parent.width

                Gap { height: 104 }
                Text {
                    objectName: "title"
                    x: 23
                    width: parent.width - 2 * 23
                    text: "Password Reset \uD83D\uDD11"
                    color: "white"
                    wrapMode: Text.Wrap
                    font.family: Theme.poppins
                    font.pixelSize: 30
                    font.weight: 600
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Gap { height: 12 }
                Text {
                    objectName: "explanation"
                    x: 23
                    width: parent.width - 2 * 23
                    text: "Please enter your email address.\nWe will send you a link to reset your password."
                    color: "white"
                    wrapMode: Text.Wrap
                    font.family: Theme.poppins
                    font.pixelSize: 14
                    font.weight: 400
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Gap { height: 41 }
                Text {
                    objectName: "emailLabel"
                    x: 23
                    text: "Email"
                    color: "white"
                    font.family: Theme.poppins
                    font.pixelSize: 12
                    font.weight: 500
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Gap { height: 6 }
                T.TextField {
                    id: emailInput
                    objectName: "emailField"
                    x: 23
                    width: parent.width - 2 * 23
                    height: 48
                    leftPadding: 0
                    rightPadding: 48
                    topPadding: 0
                    bottomPadding: 2
                    verticalAlignment: TextInput.AlignVCenter
                    color: "white"
                    font.family: Theme.poppins
                    font.pixelSize: 16
                    selectionColor: Theme.highlight
                    selectedTextColor: "white"
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhEmailCharactersOnly
                    placeholderText: "Email"
                    text: forgot.email
                    onTextEdited: forgot.email = text
                    cursorDelegate: Rectangle {
                        width: 2
                        color: Theme.accent
                        visible: emailInput.cursorVisible
                    }
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Email"

                    Text {
                        objectName: "emailHint"
                        anchors.fill: parent
                        anchors.rightMargin: emailInput.rightPadding
                        verticalAlignment: Text.AlignVCenter
                        text: emailInput.placeholderText
                        visible: emailInput.length === 0 && emailInput.preeditText.length === 0
                        color: Theme.hint
                        font.family: Theme.poppins
                        font.pixelSize: 15
                        font.weight: 500
                        Accessible.ignored: true
                    }
                    Icon {
                        objectName: "emailIcon"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 48
                        height: 48
                        icon: Theme.icons.mailOutline
                        size: 24
                        color: "#A8A8A8"
                    }
                    background: Item {
                        Rectangle {
                            objectName: "emailUnderline"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: emailInput.activeFocus ? 2 : 1
                            color: Theme.accent
                        }
                    }
                }

                Gap { height: 35 }
                FaceButton {
                    objectName: "submitButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 341
                    height: 55
                    label: "Submit"
                    onActivated: forgot.submit()
                    face: Item {
                        id: submitFace
                        implicitWidth: 341
                        implicitHeight: 55

                        // A soft shadow in the accent colour at 40 %, offset (2, 5), blur 10,
                        // spread 1, stacked from translucent pills so that every renderer draws
                        // it (the software one has no blur).
                        Item {
                            id: submitShadow
                            x: 2 - 1
                            y: 5 - 1
                            width: submitFace.width + 2
                            height: submitFace.height + 2
                            Repeater {
                                model: [[14.1, 0.016], [11.0, 0.031], [7.8, 0.067], [4.7, 0.118], [1.6, 0.171],
                                        [-1.6, 0.206], [-4.7, 0.203], [-7.8, 0.156], [-11.0, 0.089], [-14.1, 0.037]]
                                Rectangle {
                                    required property var modelData
                                    x: -modelData[0]
                                    y: -modelData[0]
                                    width: submitShadow.width + 2 * modelData[0]
                                    height: submitShadow.height + 2 * modelData[0]
                                    radius: Math.min(30 + 1 + modelData[0], height / 2)
                                    color: Theme.accent
                                    // The layers add up to 70 % inside; scaled to 40 %.
                                    opacity: modelData[1] * 40 / 70
                                }
                            }
                        }
                        Rectangle {
                            objectName: "submitPill"
                            anchors.fill: parent
                            radius: 30
                            color: Theme.accent
                            Text {
                                anchors.centerIn: parent
                                text: "Submit"
                                color: "white"
                                font.family: Theme.poppins
                                font.pixelSize: 20
                                font.weight: 600
                            }
                        }
                    }
                }

                Gap { height: 15.5 }
                AccountLink {
                    objectName: "backToLoginLink"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Back to Login"
                    onActivated: forgot.backToLogin()
                }
                Gap { height: 24 }
            }
        }
    }
}
