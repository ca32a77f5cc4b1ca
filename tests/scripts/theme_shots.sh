#!/usr/bin/env bash
# Screenshots of every screen family in the light and the dark theme, for a
# look by eye: runs the tests that save shots, once per theme (not the theme
# tests, which switch the theme themselves).
#   tests/scripts/theme_shots.sh BUILD_DIR OUT_DIR
# gives OUT_DIR/light/*.png and OUT_DIR/dark/*.png (the HUD as hud.png).
set -uo pipefail
build=${1:?build folder}
out=${2:?output folder}
families='SettingsReal|NoteLivePage|MainWindowLive|MainWindowReal|LibraryWindow|NoteSyncMenu|DialogsTest|ChatQuick|SourcesQuick|AddFilesWindow|FilePanelsTest|HudWindowTest\.(TheCardFollows|FollowsTheLevels)|NotePageWindow|AccountSectionsQuick|RealScreensTest|LaunchAppTest'
for theme in light dark; do
    mkdir -p "$out/$theme"
    (cd "$build" && ORVANE_SCREENSHOT_THEME=$theme ORVANE_SCREENSHOT_DIR="$out/$theme" \
        ORVANE_HUD_SHOT="$out/$theme/hud.png" QT_QPA_PLATFORM=offscreen \
        xvfb-run -a -s "-screen 0 1920x1080x24" ctest -j4 -R "$families" -E "ChoosingDark|SystemFollows" >"$out/$theme/ctest.log" 2>&1)
    tail -n 3 "$out/$theme/ctest.log"
done
