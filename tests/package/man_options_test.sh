#!/usr/bin/env bash
# Every option that lumenwick-cli's help names, for the program and for each of
# its commands, is described in the manual page.
#   man_options_test.sh CLI PAGE
set -euo pipefail
cli=$1 page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/.config

"$cli" --help > "$tmp/help"
for command in encrypt decrypt check; do
  grep -qw -- "$command" "$tmp/help" || { echo "--help names no command $command"; exit 1; }
  grep -qw -- "$command" "$page" || { echo "the manual page names no command $command"; exit 1; }
  "$cli" "$command" --help >> "$tmp/help"
done

# Options as they stand in the help: after a blank, a comma, a bracket, a bar or
# a quote, never inside a word ("non-UTF-8").
grep -oE -- "(^|[][ ,|(\"'])--?[A-Za-z][A-Za-z0-9-]*" "$tmp/help" |
  sed -E "s/^[][ ,|(\"']//" | sort -u > "$tmp/options"
grep -qx -- --help "$tmp/options" || { echo "no options found in --help"; exit 1; }
grep -qx -- --password-file "$tmp/options" || { echo "no command options found in --help"; exit 1; }

# Without roff's font changes (\fB...\fR) and with its minus (\-) as -.
sed -E 's/\\f([A-Z]|\(..|\[[^]]*\])//g; s/\\-/-/g' "$page" > "$tmp/page"
missing=0
while read -r option; do
  if ! grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" "$tmp/page"; then
    echo "the manual page does not describe $option"
    missing=1
  fi
done < "$tmp/options"
[ "$missing" -eq 0 ] && echo "all $(wc -l < "$tmp/options") options described: $(tr '\n' ' ' < "$tmp/options")"
exit "$missing"
