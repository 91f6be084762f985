#!/bin/sh
# Writes a help2man include file with the --help text of each subcommand of a program, so that its
# man page shows every command's options, not only the list of commands.
#   man-subcommands.sh OUTPUT PROGRAM NAME SUBCOMMAND...
set -eu
output=$1
program=$2
name=$3
shift 3
{
  echo "[COMMANDS]"
  for sub in "$@"; do
    echo ".SS \"$name $sub\""
    echo ".nf"
    # The usage line names the program as it was started here; the page names it as installed.
    # roff: backslashes escaped, lines that start with a dot or a quote made literal.
    "$program" "$sub" --help | sed -e "s|[^ ]*/$name |$name |g" -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    echo ".fi"
  done
} >"$output.tmp"
mv "$output.tmp" "$output"
