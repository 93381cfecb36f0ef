#!/bin/sh
# make-publication.sh SOURCE DEST VERSION: turns a publication source folder into the folder
# the stand-in update server serves. DEST is made afresh as a copy of SOURCE in which
#   - every folder whose name ends in ".zip" becomes a ZIP archive of its contents (entries
#     with subfolders; PNG images and files too small to shrink stored, the rest deflated);
#   - "@lumetra_version@" in lumetra/manifest-*.json becomes VERSION and "@size:PATH@" the
#     byte size of arquivos/PATH.
set -eu
source=$(cd "${1:?usage: make-publication.sh SOURCE DEST VERSION}" && pwd)
dest=${2:?usage: make-publication.sh SOURCE DEST VERSION}
version=${3:?usage: make-publication.sh SOURCE DEST VERSION}

rm -rf "$dest"
mkdir -p "$dest"
cp -R "$source/." "$dest/"
dest=$(cd "$dest" && pwd)

# Deepest first, so a package inside a package is zipped before its parent.
find "$dest" -depth -type d -name '*.zip' | while read -r folder; do
  archive="$folder.tmp"
  (cd "$folder" && zip -q -r -X -n .png "$archive" .)
  rm -rf "$folder"
  mv "$archive" "$folder"
done

for manifest in "$dest"/lumetra/manifest-*.json; do
  [ -f "$manifest" ] || continue
  sed -i "s|@lumetra_version@|$version|g" "$manifest"
  grep -o '@size:[^@]*@' "$manifest" | sort -u | while read -r token; do
    path=${token#@size:}
    path=${path%@}
    size=$(wc -c <"$dest/arquivos/$path")
    sed -i "s|$token|$size|g" "$manifest"
  done
done
