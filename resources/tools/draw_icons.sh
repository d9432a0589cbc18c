#!/bin/sh
# Draws the icons of buttons, window titles and selection trees (our own
# simple drawings) with ImageMagick. Run from the repository root:
#   sh resources/tools/draw_icons.sh
set -e
R=resources
GREEN='#439847'; LIME='#7fec2f'; GREY='#4e5357'
# No time stamps: a picture drawn again is the same file.
png() { # output, then what convert draws
  out=$1; shift
  convert "$@" -define png:exclude-chunks=date,time "$out"
}

# Selection trees: a system, a board, a channel (16x16).
png "$R/Elementi/sistema.png" -size 16x16 xc:none -fill "$GREY" -stroke '#202020' -draw "roundrectangle 1,3 14,12 2,2" \
  -stroke none -fill "$LIME" -draw "rectangle 3,5 12,6" -draw "rectangle 3,8 12,9"
png "$R/Elementi/modulo.png" -size 16x16 xc:none -fill '#6a7075' -stroke '#202020' -draw "rectangle 4,1 11,14" \
  -stroke none -fill "$LIME" -draw "circle 7,11 7,9"
png "$R/Elementi/canale.png" -size 16x16 xc:none -fill "$LIME" -stroke '#2a5a1a' -draw "circle 8,8 8,3"
# Show and hide a list; a tick on dark ground.
png "$R/Elementi/arrow-down.png" -size 16x16 xc:none -fill white -stroke '#303030' -draw "polygon 2,5 14,5 8,12"
png "$R/Elementi/arrow-up.png" -size 16x16 xc:none -fill white -stroke '#303030' -draw "polygon 2,11 14,11 8,4"
png "$R/Elementi/check-white.png" -size 16x16 xc:none -stroke white -strokewidth 2 -fill none -draw "polyline 3,8 7,12 13,4"

# Buttons and window icons (24x24).
b() { # name drawing...
  name=$1; shift
  png "$R/buttons/$name" -size 24x24 xc:none "$@"
}
b config-icon.png -fill none -stroke "$GREY" -strokewidth 3 -draw "circle 12,12 12,5" \
  -stroke "$GREY" -strokewidth 2 -draw "line 12,1 12,4 line 12,20 12,23 line 1,12 4,12 line 20,12 23,12" \
  -fill "$LIME" -stroke none -draw "circle 12,12 12,10"
b offset-icon-off.png -fill none -stroke '#8a8a8a' -strokewidth 2 -draw "line 4,18 20,18 line 12,4 12,14 line 8,9 16,9"
b offset-icon-on.png -fill none -stroke "$GREEN" -strokewidth 2 -draw "line 4,18 20,18 line 12,4 12,14 line 8,9 16,9"
b help.png -fill '#3a78c8' -stroke '#1f4f8f' -draw "circle 12,12 12,2" -fill white -stroke none \
  -font DejaVu-Sans-Bold -pointsize 16 -gravity center -annotate +0+1 '?'
b open-green.png -fill "$GREEN" -stroke '#2a5a1a' -draw "polygon 2,6 9,6 11,8 21,8 21,20 2,20" \
  -fill "$LIME" -draw "polygon 5,11 23,11 20,20 2,20"
b page-accept-icon.png -fill white -stroke '#505050' -draw "polygon 5,2 15,2 19,6 19,22 5,22" \
  -fill none -stroke "$GREEN" -strokewidth 3 -draw "polyline 8,13 11,17 17,9"
b save.png -fill '#3a78c8' -stroke '#1f4f8f' -draw "roundrectangle 3,3 21,21 2,2" \
  -fill white -stroke none -draw "rectangle 7,3 17,10" -fill '#1f4f8f' -draw "rectangle 8,14 16,21"
b start.png -fill "$GREEN" -stroke '#2a5a1a' -draw "polygon 6,3 20,12 6,21"
b pause.png -fill '#e0a020' -stroke '#7a5a10' -draw "rectangle 5,4 10,20 rectangle 14,4 19,20"
b stop.png -fill '#d03020' -stroke '#7a120c' -draw "rectangle 5,5 19,19"
b table_sort.png -fill white -stroke '#505050' -draw "rectangle 2,3 21,20" \
  -stroke '#909090' -draw "line 2,9 21,9 line 2,15 21,15 line 9,3 9,20" \
  -fill "$GREEN" -stroke none -draw "polygon 15,11 23,11 19,6" -draw "polygon 15,13 23,13 19,18"
b wizard.png -stroke '#6a4a2a' -strokewidth 3 -draw "line 4,20 15,9" \
  -fill '#f0d020' -stroke '#8a7010' -strokewidth 1 -draw "polygon 18,2 19,6 23,7 19,8 18,12 17,8 13,7 17,6"
b workgr.png -fill "$GREEN" -stroke '#2a5a1a' -draw "circle 7,8 7,4 circle 17,8 17,4" \
  -fill "$LIME" -draw "circle 12,16 12,11"
b connect-icon.png -fill none -stroke "$GREEN" -strokewidth 3 -draw "line 2,12 8,12 line 16,12 22,12" \
  -fill "$GREY" -stroke '#202020' -strokewidth 1 -draw "rectangle 8,7 11,17 rectangle 13,7 16,17"
