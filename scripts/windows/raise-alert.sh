#!/usr/bin/env bash
# The end-to-end's alert, as a user raises it in the window under wine: a threshold "高于多少提醒¥" of 1 yuan
# in the first market's row, its "启用监控" ticked and "弹窗提醒" on; the red window "比特币提醒" must come
# at the next refresh. Clicks by place in the window (its layout is fixed, as it always was).
#   raise-alert.sh OUT   (DISPLAY set; the window "Tikvora软件V1.5" showing its markets)
set -euo pipefail
win=$(xdotool search --name 'Tikvora软件' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")" # X, Y
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; sleep 0.5; }
click 620 42 # the first row's "高于多少提醒¥"
xdotool type --delay 80 "1"
xdotool key Return
sleep 0.5
click 787 43  # its "启用监控"
click 720 320 # "弹窗提醒：启用"
for _ in $(seq 1 45); do
    if red=$(xdotool search --name '比特币提醒' 2>/dev/null | head -1) && [ -n "$red" ] &&
        xdotool getwindowgeometry "$red" >/dev/null 2>&1; then
        echo "  the red window came: $(xdotool getwindowgeometry "$red" | tr -s ' \n' ' ')"
        exit 0
    fi
    sleep 1
done
exit 1
