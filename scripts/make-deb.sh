#!/usr/bin/env bash
# Builds the Debian package tolvek_<version>_<arch>.deb from a build folder:
# the build is installed with the prefix /usr into a staging root, the unit,
# the settings and the firewall example move to where Debian wants them, and
# debian/ adds the maintainer scripts, the user and the package's metadata.
#
#   make-deb.sh <build dir> <output dir>
#
# Needs dpkg-dev (dpkg-shlibdeps); no root and no fakeroot: every file is
# packed as owned by root.  DEB_MAINTAINER overrides the Maintainer field.
set -euo pipefail
build=$(cd "${1:?usage: make-deb.sh <build dir> <output dir>}" && pwd)
out=${2:?usage: make-deb.sh <build dir> <output dir>}
top=$(cd "$(dirname "$0")/.." && pwd)
maintainer=${DEB_MAINTAINER:-tolvek maintainers <tolvek@example.org>}

# The version as the program shows it: the lines of the file joined.
version=$(tr -d '\r\n' <"$top/release_version.txt")
dpkg --validate-version "$version" ||
  { echo "make-deb.sh: release_version.txt holds no Debian version: '$version'" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# Dates in the package (changelog, file times) come from the last commit,
# so that the same tree gives the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null ||
                      stat -c %Y "$top/release_version.txt")
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
umask 022

DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
# What a stripped program still carries and nobody reads.
strip --remove-section=.comment --remove-section=.note "$root/usr/lib/tolvek/tolvek"
doc=$root/usr/share/doc/tolvek
install -D -m 0644 "$root/usr/share/tolvek/tolvek.service" "$root/lib/systemd/system/tolvek.service"
install -D -m 0644 "$root/usr/share/tolvek/tolvek.cfg.example" "$root/etc/tolvek/tolvek.cfg"
install -D -m 0644 "$root/usr/share/tolvek/tolvek.nft" "$doc/examples/tolvek.nft"
rm -r "$root/usr/share/tolvek"
install -D -m 0644 "$top/debian/tolvek.sysusers" "$root/usr/lib/sysusers.d/tolvek.conf"
install -m 0644 "$top/debian/copyright" "$doc/copyright"
gzip -9n "$root"/usr/share/man/man8/*.8
{
  echo "tolvek ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version; the project's history tells what changed."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
if [ -f "$top/debian/lintian-overrides" ]; then
  install -D -m 0644 "$top/debian/lintian-overrides" "$root/usr/share/lintian/overrides/tolvek"
fi

# Control area: metadata, dependencies from the program's shared libraries.
mkdir -m 0755 "$root/DEBIAN"
install -m 0755 "$top"/debian/{postinst,prerm,postrm} "$root/DEBIAN/"
install -m 0644 "$top/debian/conffiles" "$root/DEBIAN/"
# dpkg-shlibdeps wants a source package's debian/control; it reads nothing else from it.
mkdir "$work/src" "$work/src/debian"
printf 'Source: tolvek\n\nPackage: tolvek\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/lib/tolvek/tolvek" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@INSTALLED_SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
    "$top/debian/control.in" >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
   xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb="$out/tolvek_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
