#!/usr/bin/env bash
# A user's first steps with a build: install it under a scratch prefix, ask
# the installed launcher its version, read its manual, and build the Debian
# package, list what it holds and ask lintian about it (an error or a warning
# fails; its infos are shown). Usage: install_check.sh CMAKE CPACK BUILD_DIR VERSION
set -euo pipefail
cmake=$1 cpack=$2 build=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
got=$("$scratch/prefix/bin/linelab" --version)
[ "$got" = "linelab $version" ] || fail "--version says '$got'"
man_page=$scratch/prefix/share/man/man1/linelab.1.gz
[ -f "$man_page" ] || fail "no manual page installed"
[ -f "$scratch/prefix/share/doc/linelab/README.md" ] || fail "no README installed"
# The modules, found from the installed launcher's own folder: a WAV and a
# sigrok session written from elsewhere.
(cd "$scratch" && "$scratch/prefix/bin/linelab" sim --speaker s.wav --record r.sr --keys 0.1s:ESC BEEPLINE 1 D >/dev/null) \
  || fail "the installed launcher cannot write a WAV and a sigrok session"
[ -s "$scratch/s.wav" ] && [ -s "$scratch/r.sr" ] || fail "the installed launcher wrote no WAV or sigrok session"
if command -v man >/dev/null; then
  text=$(MANWIDTH=80 man -l "$man_page" 2>"$scratch/man.err")
  [ ! -s "$scratch/man.err" ] || fail "man: $(cat "$scratch/man.err")"
  grep -q "EXIT STATUS" <<<"$text" || fail "the manual page renders without its EXIT STATUS"
fi

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "install_check: no dpkg-deb or dpkg-shlibdeps here: the package is not built"
  exit 0
fi
(cd "$build" && "$cpack" -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/linelab_"$version"_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/linelab$' <<<"$contents" || fail "the package holds no /usr/bin/linelab"
for document in man/man1/linelab.1.gz doc/linelab/copyright doc/linelab/changelog.gz; do
  grep -q "\./usr/share/$document\$" <<<"$contents" || fail "the package holds no $document"
done
for module in sdl sndfile sigrok; do
  grep -q "\./usr/lib/.*linelab/linelab-$module\.so$" <<<"$contents" || fail "the package holds no linelab-$module.so"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libpng16 libsdl2 libsndfile1 libsigrok libstdc++6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "install_check: $deb: Depends: $depends"

if ! command -v lintian >/dev/null; then
  echo "install_check: no lintian here: the package is not checked"
  exit 0
fi
# Its info spelling-error-in-binary is the instruments' Polish ("procesor").
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 || {
  cat "$scratch/lintian.out"
  fail "lintian reports errors or warnings"
}
grep '^[IN]: ' "$scratch/lintian.out" || true
