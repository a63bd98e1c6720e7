#!/bin/sh
# Writes tolvek's manual page: the hand-written template with the synopsis,
# the options and the closing paragraph taken from what the built program
# prints for -h, so that the page and the help cannot drift apart.
#
#   man-page.sh <program> <template> <output>
#
# The template's lines @SYNOPSIS@, @OPTIONS@ and @EPILOG@ are replaced by
# those parts of the help, and @VERSION@ anywhere by the version it shows.
set -eu
prog=$1 template=$2 out=$3

help=$(mktemp)
trap 'rm -f "$help" "$out.tmp"' EXIT
# A wide terminal keeps every help text on one line; the first line is the
# program's directory, which is not part of the help.
COLUMNS=1000 "$prog" -h | tail -n +2 >"$help"

awk -v template="$template" '
  # roff: a backslash is \e, a hyphen-minus is \- (else it renders as a
  # hyphen that cannot be pasted), and a leading dot or quote is no request.
  function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    sub(/^[.\047]/, "\\\\&&", s)
    return s
  }
  # Usage and invocation words: options bold, placeholders italic, the
  # brackets and commas roman.
  function words(s,    n, i, w, pre, post, out) {
    n = split(s, w, " ")
    out = ""
    for (i = 1; i <= n; i++) {
      pre = w[i]; sub(/[^[].*$/, "", pre)
      post = w[i]; sub(/^.*[^],]/, "", post)
      core = substr(w[i], length(pre) + 1, length(w[i]) - length(pre) - length(post))
      core = (core ~ /^-/) ? "\\fB" esc(core) "\\fR" : "\\fI" esc(core) "\\fR"
      out = out (i > 1 ? " " : "") pre core post
    }
    return out
  }
  NR == 1 {
    if ($1 != "usage:") { print "man-page.sh: no usage line in the help" > "/dev/stderr"; exit 1 }
    synopsis = ".B " $2 "\n" words(substr($0, length($1 " " $2 " ") + 1))
    next
  }
  /version=/ && version == "" { version = $0; sub(/.*version=/, "", version); next }
  /^  -/ {
    inv = substr($0, 3); text = ""
    if (match(inv, /  +/)) { text = substr(inv, RSTART + RLENGTH); inv = substr(inv, 1, RSTART - 1) }
    options = options ".TP\n" words(inv) "\n"
    if (text != "") options = options esc(text) "\n"
    expect_text = (text == "")
    next
  }
  /^      / && expect_text { sub(/^ +/, ""); options = options esc($0) "\n"; expect_text = 0; next }
  /^[^ ]/ && options != "" && !/:$/ { epilog = epilog esc($0) "\n" }
  END {
    if (synopsis == "" || options == "" || epilog == "") {
      print "man-page.sh: the help lacks usage, options or closing text" > "/dev/stderr"; exit 1
    }
    while ((getline line < template) > 0) {
      gsub(/@VERSION@/, version, line)
      if (line == "@SYNOPSIS@") printf "%s\n", synopsis
      else if (line == "@OPTIONS@") printf "%s", options
      else if (line == "@EPILOG@") printf "%s", epilog
      else print line
    }
  }
' "$help" >"$out.tmp"
mv "$out.tmp" "$out"
