#!/bin/sh
# Renders the program's pictures: every SVG source below assets/svg/pictures becomes the PNG
# of the same name below assets/img, at the size its width and height give. Text is set in
# the DejaVu Sans of assets/fonts only (a private fontconfig set-up), so the pictures do not
# depend on the fonts of the machine that renders them. Needs rsvg-convert (librsvg2-bin).
# Run it from anywhere after changing a source, then commit the PNGs.
set -eu
assets=$(cd "$(dirname "$0")/.." && pwd)
sources="$assets/svg/pictures"
command -v rsvg-convert >/dev/null || { echo "render_pictures: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>$assets/fonts</dir>
  <cachedir>$work/cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf"

find "$sources" -name '*.svg' | sort | while read -r svg; do
    name=${svg#"$sources"/}
    png="$assets/img/${name%.svg}.png"
    mkdir -p "$(dirname "$png")"
    rsvg-convert --format=png --output="$png.tmp" "$svg"
    mv "$png.tmp" "$png"
done
echo "render_pictures: $(find "$sources" -name '*.svg' | wc -l) pictures rendered into $assets/img"
