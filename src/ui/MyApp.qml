import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// The application root: one window, dark, laid out against the 393 x 852 design canvas, with the
// navigation stack that every screen lives on.
ApplicationWindow {
    id: root
    objectName: "MyApp"
    title: "Velmora VPN"
    width: Scaler.designWidth
    height: Scaler.designHeight
    visible: true
    color: Theme.page

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.page
    Material.foreground: Theme.text
    font.family: Theme.poppins

    Binding { target: Scaler; property: "windowWidth"; value: root.width }
    Binding { target: Scaler; property: "windowHeight"; value: root.height }

    StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        focus: true
        initialItem: Navigation.initialView()

        // New screens slide in from the right; going back slides them out to the right.
        pushEnter: Transition { NumberAnimation { property: "x"; from: stack.width; to: 0; duration: 300; easing.type: Easing.OutCubic } }
        pushExit: Transition { NumberAnimation { property: "x"; from: 0; to: -stack.width / 3; duration: 300; easing.type: Easing.OutCubic } }
        popEnter: Transition { NumberAnimation { property: "x"; from: -stack.width / 3; to: 0; duration: 300; easing.type: Easing.OutCubic } }
        popExit: Transition { NumberAnimation { property: "x"; from: 0; to: stack.width; duration: 300; easing.type: Easing.OutCubic } }
        replaceEnter: Transition { NumberAnimation { property: "x"; from: stack.width; to: 0; duration: 300; easing.type: Easing.OutCubic } }
        replaceExit: Transition { NumberAnimation { property: "x"; from: 0; to: -stack.width / 3; duration: 300; easing.type: Easing.OutCubic } }
    }

    // The message bar, the toast and the review dialog are made when first asked for: the
    // splash's first frame does not wait for them. The bar and the dialog come from their own
    // files, so loading this one does not load them or the types they use either.
    property Item snackBar: null
    property QtObject reviewDialog: null

    // An object of `file` (relative to this one) in the window's content, made once.
    function made(existing, file, properties) {
        if (existing)
            return existing
        const component = Qt.createComponent(file)
        const object = component.createObject(root.contentItem, properties)
        if (!object)
            console.error(file, "could not be made:", component.errorString())
        return object
    }

    Loader {
        id: toastLayer
        anchors.fill: parent
        z: 11
        active: false
        sourceComponent: Item {
            property alias toast: toast

            Rectangle {
                id: toast
                objectName: "toast"
                property alias text: toastText.text
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 60
                width: toastText.implicitWidth + 32
                height: toastText.implicitHeight + 16
                radius: height / 2
                color: "#E6333333"
                opacity: 0
                visible: opacity > 0
                Text { id: toastText; anchors.centerIn: parent; textFormat: Text.PlainText; color: "white"; font.family: Theme.poppins; font.pixelSize: 14 }
                Behavior on opacity { NumberAnimation { duration: 200 } }
                Timer { id: toastTimer; interval: 2000; onTriggered: toast.opacity = 0 }

                function show(newText) { text = newText; opacity = 1; toastTimer.restart() }
            }
        }
    }

    Connections {
        target: Messages
        function onSnackBarRequested(title, message) {
            root.snackBar = root.made(root.snackBar, "widgets/SnackBar.qml", { backdrop: stack, z: 10 })
            root.snackBar?.show(title, message)
        }
        function onToastRequested(text) { toastLayer.active = true; toastLayer.item.toast.show(text) }
        // The review dialog outlives the home screen that asked for it.
        function onReviewDialogRequested() {
            root.reviewDialog = root.made(root.reviewDialog, "Screens/home/ReviewDialog.qml", {})
            root.reviewDialog?.open()
        }
    }

    Connections {
        target: Navigation
        function onPushRequested(url, properties) { stack.push(url, properties) }
        function onBackRequested() { if (stack.depth > 1) stack.pop() }
        function onReplaceAllRequested(url, properties) { stack.replace(null, url, properties) }
    }
}
