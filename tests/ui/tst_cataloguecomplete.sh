#!/usr/bin/env bash
# Every text under src/ has its translation in every catalogue, and every plural its forms in
# the English one: lupdate reads the sources into a copy of each catalogue and marks what it
# lacks unfinished.
#   tst_cataloguecomplete.sh LUPDATE SOURCE_DIR CATALOGUE...
set -euo pipefail
lupdate=$1 sources=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for catalogue in "$@"; do
    copy="$scratch/$(basename "$catalogue")"
    cp "$catalogue" "$copy"
    # The English catalogue holds only the plural forms.
    only=""
    [ "$(basename "$catalogue")" = tolvane_en.ts ] && only=-pluralonly
    "$lupdate" -silent -no-obsolete -locations none $only -extensions cpp,h "$sources" \
        -ts "$copy" >/dev/null 2>&1
    missing=$(grep -B3 'type="unfinished"' "$copy" | grep -o '<source>.*</source>' || true)
    if [ -n "$missing" ]; then
        echo "$(basename "$catalogue") has no translation for:"
        echo "$missing"
        status=1
    fi
done
[ $status = 0 ] && echo "Every text has its translation in: $*"
exit $status
