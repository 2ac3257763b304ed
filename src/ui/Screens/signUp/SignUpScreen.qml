import QtQuick
import QtQuick.Controls
import Velmora
import Velmora.Core

// The sign-up screen: the shared e-mail and registration password texts, the password checklist,
// the generate shortcut (a tap on the password block outside its own controls), "Sign Up" and the
// link to a sign-in screen. Lengths are logical pixels; the content starts behind the top bar.
Item {
    id: view
    objectName: "SignUpScreen"

    SignUpState {
        id: signup
        objectName: "state"
        context: App
    }

    readonly property bool loading: signup.auth ? signup.auth.loading : false

    component Gap: Item {
        width: 1
    }

    // First in the item tree so that Tab reaches the back arrow before the content.
    TopBar {
        canGoBack: view.StackView.index > 0
        current: view.StackView.status === StackView.Active
        onBack: signup.back()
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
                Image {
                    objectName: "logo"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 290
                    height: 90
                    source: "qrc:/assets/icon.png"
                    fillMode: Image.PreserveAspectFit
                    sourceSize.height: 180
                    smooth: true
                    Accessible.ignored: true
                }

                Gap { height: 32 }
                Text {
                    objectName: "title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Create an Account"
                    color: "white"
                    font.family: Theme.poppins
                    font.pixelSize: 16
                    font.weight: 400
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Gap { height: 27 }
                CustomTextField {
                    objectName: "emailField"
                    width: parent.width
                    label: "Email"
                    hint: "Email"
                    icon: Theme.icons.email
                    text: signup.auth ? signup.auth.emailField : ""
                    onTextEdited: if (signup.auth) signup.auth.emailField = text
                }

                Gap { height: 32 }
                // The password block. The tap area lies under the field, so the field, its eye and
                // "Generate Password" keep their own taps; what reaches the area (in effect the
                // label "Password") asks for a generated password.
                Item {
                    objectName: "passwordBlock"
                    width: parent.width
                    height: passwordField.height

                    MouseArea {
                        objectName: "passwordBlockTap"
                        anchors.fill: parent
                        onClicked: signup.generatePass()
                    }

                    CustomTextFieldP {
                        id: passwordField
                        objectName: "passwordField"
                        width: parent.width
                        label: "Password"
                        hint: "*********"
                        showGenerate: true
                        text: signup.auth ? signup.auth.registerPasswordField : ""
                        onTextEdited: if (signup.auth) signup.auth.registerPasswordField = text
                        // Text, cursor and selection changes, and the first placing of the cursor.
                        onEditingStateChanged: signup.passwordEdited()
                    }
                }

                Gap { height: 8 }
                PasswordChecklistView {
                    objectName: "checklist"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, parent.width - 2 * 20)
                    checklist: signup.checklist
                }

                Gap { height: 20.5 }
                // The button, or the progress indicator in its place while signing up.
                Item {
                    width: parent.width
                    height: 55
                    FaceButton {
                        objectName: "signUpButton"
                        anchors.fill: parent
                        visible: !view.loading
                        face: CustomButton { label: "Sign Up"; color: Theme.accent }
                        onActivated: signup.signUp()
                    }
                    ProgressRing {
                        objectName: "progress"
                        anchors.centerIn: parent
                        visible: view.loading
                        Accessible.name: "Signing up"
                    }
                }

                Gap { height: 34.5 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Have an account?"
                        color: "white"
                        font.family: Theme.poppins
                        font.pixelSize: 12
                        font.weight: 500
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    AccountLink {
                        objectName: "logInLink"
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Log In"
                        onActivated: signup.logIn()
                    }
                }
                Gap { height: 24 }
            }
        }
    }
}
