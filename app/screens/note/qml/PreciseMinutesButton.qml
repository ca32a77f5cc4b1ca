import QtQuick
import ".."
import Orvane.Screens.Note
import Orvane.Screens.Shared

// Starts or repeats the speaker-separated refinement of the note.
AppButton {
    id: button
    property NotePageModel page
    readonly property PreciseMinutesModel refine: page ? page.refine : null
    objectName: "refine-run"
    visible: refine !== null && refine.buttonLabel.length > 0
    kind: "tonal"
    icon: "users-three"
    text: refine ? refine.buttonLabel : ""
    implicitHeight: 28
    onClicked: button.refine.runRefine()
}
