#!/usr/bin/env bash
# catalogs.complete: the message catalogs match the sources as they are now.
#
#   check-catalogs.sh SOURCE_DIR [MSGFMT]
#
# Fails when
#   - the committed template locales/Verirodoruduz.pot holds other texts than a template freshly
#     extracted from the sources (scripts/update-catalogs --template),
#   - a catalog locales/<lang>.po lacks a current text, leaves one untranslated, holds a fuzzy
#     entry, an obsolete (#~) entry or a text the sources no longer have,
#   - msgfmt --check --check-format rejects a catalog.
# The cure for the first two is scripts/update-catalogs, then translating what it lists.
set -euo pipefail

src=${1:?usage: check-catalogs.sh SOURCE_DIR [MSGFMT]}
msgfmt=${2:-msgfmt}
languages=(fr es pt_BR pt it ro pl ru)
domain=Verirodoruduz
locales="$src/locales"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# entries FILE: one line per entry, "<flags>\t<msgid>", the msgid as written in the file (escapes
# kept, continuation lines joined, a context put before it with a \004). Flags: F fuzzy, E some
# msgstr empty, - otherwise. The header is listed with the msgid "<header>". Obsolete entries
# (#~) are left out; they are looked for separately.
entries() {
  awk '
    function unquote(s) { sub(/^[^"]*"/, "", s); sub(/"[ \t]*$/, "", s); return s }
    function endstr() { if (inStr && cur == "") empty = 1; inStr = 0 }
    function flush() {
      if (state == "str") {
        endstr()
        key = (hasCtx ? ctx "\004" : "") id
        if (key == "") key = "<header>"
        print (fuzzy ? "F" : "-") (empty ? "E" : "-") "\t" key
      }
      state = ""; id = ""; ctx = ""; hasCtx = 0; fuzzy = 0; empty = 0; cur = ""; inStr = 0
    }
    /^#~/ { next }
    /^#,/ { if (state == "str") flush(); if ($0 ~ /[ ,]fuzzy([ ,]|$)/) fuzzy = 1; next }
    /^#/ { if (state == "str") flush(); next }
    /^msgctxt[ \t]/ { if (state == "str") flush(); ctx = unquote($0); hasCtx = 1; state = "ctx"; next }
    /^msgid[ \t]/ { if (state == "str") flush(); id = unquote($0); state = "id"; next }
    /^msgid_plural[ \t]/ { state = "plural"; next }
    /^msgstr/ { endstr(); cur = unquote($0); inStr = 1; state = "str"; next }
    /^"/ {
      if (state == "ctx") ctx = ctx unquote($0)
      else if (state == "id") id = id unquote($0)
      else if (state == "str") cur = cur unquote($0)
      next
    }
    /^[ \t]*$/ { if (state == "str") flush(); next }
    END { flush() }
  ' "$1"
}

# msgids FILE: the sorted msgids of FILE's entries, header left out.
msgids() {
  entries "$1" | cut -f2- | grep -v -x '<header>' | sort -u || true
}

# The template the sources give now.
bash "$src/scripts/update-catalogs" --template "$tmp/fresh.pot"
msgids "$tmp/fresh.pot" >"$tmp/fresh.ids"
count=$(wc -l <"$tmp/fresh.ids")
if [[ $count -eq 0 ]]; then
  fail "no text extracted from $src/src"
fi

# The committed template.
pot="$locales/$domain.pot"
if [[ ! -f $pot ]]; then
  fail "$pot is missing (run scripts/update-catalogs)"
else
  msgids "$pot" >"$tmp/pot.ids"
  if ! cmp -s "$tmp/fresh.ids" "$tmp/pot.ids"; then
    fail "$domain.pot differs from the sources (run scripts/update-catalogs):"
    comm -23 "$tmp/fresh.ids" "$tmp/pot.ids" | sed 's/^/    new in the sources: /' >&2
    comm -13 "$tmp/fresh.ids" "$tmp/pot.ids" | sed 's/^/    gone from the sources: /' >&2
  fi
fi

# Every catalog present, and no other beside them.
for po in "$locales"/*.po; do
  [[ -e $po ]] || continue
  lang=$(basename "$po" .po)
  known=0
  for l in "${languages[@]}"; do [[ $l == "$lang" ]] && known=1; done
  [[ $known -eq 1 ]] || fail "$lang.po is not one of the built languages (${languages[*]})"
done

for lang in "${languages[@]}"; do
  po="$locales/$lang.po"
  if [[ ! -f $po ]]; then
    fail "$lang.po is missing"
    continue
  fi
  if ! "$msgfmt" --check --check-format --output-file=/dev/null "$po" 2>"$tmp/msgfmt.err"; then
    fail "$lang.po: msgfmt --check --check-format rejects it:"
    sed 's/^/    /' "$tmp/msgfmt.err" >&2
  fi
  if grep -q '^#~' "$po"; then
    fail "$lang.po holds obsolete (#~) entries (run scripts/update-catalogs)"
  fi
  # One pass: the header's state, fuzzy and untranslated entries, and the msgids.
  entries "$po" | awk -F'\t' -v lang="$lang" -v dir="$tmp" '
    $2 == "<header>" { header = $1; next }
    { print $2 > (dir "/ids.unsorted") }
    $1 ~ /F/ { print "    " lang ".po fuzzy: " $2 > (dir "/fuzzy") }
    $1 ~ /E/ { print "    " lang ".po untranslated: " $2 > (dir "/empty") }
    END { if (header != "--") print "header" > (dir "/badheader") }
  '
  if [[ -e $tmp/badheader ]]; then
    fail "$lang.po: the header entry is missing, fuzzy or empty"
  fi
  if [[ -s $tmp/fuzzy ]]; then
    fail "$lang.po holds $(wc -l <"$tmp/fuzzy") fuzzy entries:"
    cat "$tmp/fuzzy" >&2
  fi
  if [[ -s $tmp/empty ]]; then
    fail "$lang.po leaves $(wc -l <"$tmp/empty") texts untranslated:"
    cat "$tmp/empty" >&2
  fi
  sort -u "$tmp/ids.unsorted" >"$tmp/$lang.ids" 2>/dev/null || : >"$tmp/$lang.ids"
  rm -f "$tmp/ids.unsorted" "$tmp/fuzzy" "$tmp/empty" "$tmp/badheader"
  comm -23 "$tmp/fresh.ids" "$tmp/$lang.ids" >"$tmp/missing"
  comm -13 "$tmp/fresh.ids" "$tmp/$lang.ids" >"$tmp/extra"
  if [[ -s $tmp/missing ]]; then
    fail "$lang.po lacks $(wc -l <"$tmp/missing") texts of the sources (run scripts/update-catalogs):"
    sed "s/^/    $lang.po missing: /" "$tmp/missing" >&2
  fi
  if [[ -s $tmp/extra ]]; then
    fail "$lang.po holds $(wc -l <"$tmp/extra") texts the sources do not have (run scripts/update-catalogs):"
    sed "s/^/    $lang.po not in the sources: /" "$tmp/extra" >&2
  fi
done

if [[ $failures -gt 0 ]]; then
  echo "catalogs: $failures problem(s)" >&2
  exit 1
fi
echo "catalogs: $count texts, translated in ${#languages[@]} catalogs (${languages[*]})"
