#!/usr/bin/env bash
# Regenerates the pictures in resources/icons/ from the drawings in
# resources/artwork/. The build uses the committed results, so only someone
# who changes a drawing needs the tools: rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
art="$here/artwork"
out="$here/icons"
mkdir -p "$out"

render() { # drawing, size, output
    rsvg-convert --width "$2" --height "$2" --output "$3" "$art/$1.svg"
}

# The menu pictures at 16 pixels and the buttons' at 32, each also at twice
# the size for screens scaled to 200% (Qt picks up the @2x files by name).
for name in select-files concatenate clear-entries quit; do
    render "$name" 16 "$out/$name.png"
    render "$name" 32 "$out/$name@2x.png"
done
for name in up down; do
    render "$name" 32 "$out/$name.png"
    render "$name" 64 "$out/$name@2x.png"
done

# The application icon at every size a desktop asks for, and as one .ico.
sizes=(256 128 64 48 32 16)
# The small sizes have a drawing of their own that keeps the paw legible.
for size in "${sizes[@]}"; do
    if ((size <= 32)); then
        render varnel-small "$size" "$out/varnel-$size.png"
    else
        render varnel "$size" "$out/varnel-$size.png"
    fi
done
cp "$out/varnel-256.png" "$out/varnel.png"
python3 "$here/make-ico.py" "$out/varnel.ico" $(for size in "${sizes[@]}"; do echo "$out/varnel-$size.png"; done)
