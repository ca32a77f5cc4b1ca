import QtQuick
import Orvane.Screens.Shared
// Moves a note made in a workspace this account can no longer use into the
// current one; "올리기" answers yes.
ConfirmDialog {
    objectName: "adopt-note-dialog"
    title: "지금 작업공간으로 올리기"
    confirmLabel: "올리기"
    confirmKey: "adopt-ok"
    keepKey: "adopt-cancel"
}
