#!/usr/bin/env bash
# Without root and without sudo, tools/deps-check.sh names every missing
# package of all the lists it is given in one message, with the command that
# installs them, and stops before anything else runs.
#   deps_check_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/tree/tools" "$tmp/bin"
cp "$src/tools/deps-check.sh" "$src/tools/apt-install.sh" "$tmp/tree/tools/"
# Two lists, each with a package no system has, and one that is installed.
for n in one two; do
  cat > "$tmp/tree/tools/deps-$n.sh" <<LIST
#!/usr/bin/env bash
bash "\$(dirname "\$0")/apt-install.sh" bash lumenwick-test-missing-$n
[ -n "\${LUMENWICK_DEPS_LIST:-}" ] || touch "$tmp/ran-$n"
LIST
done
chmod -R a+rX "$tmp"
# A PATH without sudo.
for tool in bash dpkg-query dpkg grep awk id dirname cat touch; do
  ln -s "$(command -v "$tool")" "$tmp/bin/$tool"
done
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
code=0
"${as_user[@]}" env -i PATH="$tmp/bin" HOME="$tmp" bash "$tmp/tree/tools/deps-check.sh" \
  "$tmp/tree/tools/deps-one.sh" "$tmp/tree/tools/deps-two.sh" > "$tmp/out" 2>&1 || code=$?
cat "$tmp/out"
[ "$code" -ne 0 ] || { echo "FAIL: missing packages did not stop it"; exit 1; }
[ "$(grep -c '^Missing Debian packages: lumenwick-test-missing-one lumenwick-test-missing-two$' "$tmp/out")" -eq 1 ] ||
  { echo "FAIL: not one message naming both missing packages"; exit 1; }
grep -q 'apt-get install -y --no-install-recommends lumenwick-test-missing-one lumenwick-test-missing-two' "$tmp/out" ||
  { echo "FAIL: no command that installs them"; exit 1; }
[ ! -e "$tmp/ran-one" ] && [ ! -e "$tmp/ran-two" ] || { echo "FAIL: a set-up step ran"; exit 1; }
echo "both missing packages named at once"
