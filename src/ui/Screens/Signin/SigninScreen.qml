import QtQuick
import QtQuick.Controls
import Velmora
import Velmora.Core

// The sign-in screen: the shared e-mail and sign-in password texts, "Log In", and the links to
// the reset screen and to the sign-up screen. Lengths are logical pixels (the column scrolls when
// the window is short); the content starts at the window's top, behind the top bar.
Item {
    id: view
    objectName: "SigninScreen"
    // What "Sign Up" does: push the sign-up screen (true) or go back to it (false).
    required property bool opensSignUp

    SigninState {
        id: signin
        objectName: "state"
        context: App
        opensSignUp: view.opensSignUp
    }

    readonly property bool loading: signin.auth ? signin.auth.loading : false

    component Gap: Item {
        width: 1
    }

    // First in the item tree so that Tab reaches the back arrow before the content.
    TopBar {
        canGoBack: view.StackView.index > 0
        current: view.StackView.status === StackView.Active
        onBack: signin.back()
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
                CustomTextField {
                    objectName: "emailField"
                    width: parent.width
                    label: "Email"
                    hint: "Email"
                    icon: Theme.icons.email
                    text: signin.auth ? signin.auth.emailField : ""
                    onTextEdited: if (signin.auth) signin.auth.emailField = text
                }

                Gap { height: 32 }
                CustomTextFieldP {
                    objectName: "passwordField"
                    width: parent.width
                    label: "Password"
                    hint: "*********"
                    text: signin.auth ? signin.auth.loginPasswordField : ""
                    onTextEdited: if (signin.auth) signin.auth.loginPasswordField = text
                }

                Gap { height: 43 }
                AccountLink {
                    objectName: "forgotLink"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Forgot Password?"
                    onActivated: signin.forgotPassword()
                }

                Gap { height: 64.5 }
                // The button, or the progress indicator in its place while signing in.
                Item {
                    width: parent.width
                    height: 55
                    FaceButton {
                        objectName: "logInButton"
                        anchors.fill: parent
                        visible: !view.loading
                        face: CustomButton { label: "Log In"; color: Theme.accent }
                        onActivated: signin.logIn()
                    }
                    ProgressRing {
                        objectName: "progress"
                        anchors.centerIn: parent
                        visible: view.loading
                        Accessible.name: "Signing in"
                    }
                }

                Gap { height: 34.5 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Don\u2019t have an account?"
                        color: "white"
                        font.family: Theme.poppins
                        font.pixelSize: 12
                        font.weight: 500
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    AccountLink {
                        objectName: "signUpLink"
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Sign Up"
                        onActivated: signin.signUp()
                    }
                }
                Gap { height: 24 }
            }
        }
    }
}
