#!/usr/bin/env bash
# Builds the Debian package (.deb) with CPack and checks it as Debian would.
#
#   bash scripts/package.sh              a release build in build/release, then its .deb
#   bash scripts/package.sh --check DIR  the .deb of the build in DIR, its contents
#                                        listed and checked, lintian without errors
# Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    dir=$(cd "$2" && pwd)
else
    bash "$root/scripts/setup.sh"
    dir=$(bash "$root/scripts/build.sh" Release)
fi

# CPack installs into a staging folder of its own, strips the executables and asks
# dpkg-shlibdeps for the dependencies.
(cd "$dir" && cpack -G DEB >"$dir/cpack.log") || { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls -t "$dir"/loventar_*.deb | head -n1)

if [ "$check" = 1 ]; then
    contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
    missing=()
    for path in ./usr/bin/loventar ./usr/bin/loventar-db \
        ./usr/share/man/man1/loventar.1.gz ./usr/share/man/man1/loventar-db.1.gz \
        ./usr/share/bash-completion/completions/loventar-db \
        ./usr/share/applications/loventar.desktop \
        ./usr/share/metainfo/org.loventar.Loventar.metainfo.xml \
        ./usr/share/icons/hicolor/scalable/apps/loventar.svg \
        ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/loventar.png \
        ./usr/share/doc/loventar/copyright ./usr/share/doc/loventar/changelog.gz \
        ./usr/share/doc/loventar/loventar.ini.example; do
        grep -qxF "$path" <<<"$contents" || missing+=("$path")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "package: $deb lacks ${missing[*]}" >&2
        exit 1
    fi
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libqt6widgets6 libsqlcipher libsodium libpq5; do
        grep -q "$library" <<<"$depends" || {
            echo "package: Depends lacks $library: $depends" >&2
            exit 1
        }
    done
    # Errors fail the check; warnings are shown.
    lintian --fail-on error --tag-display-limit 0 "$deb" >&2
fi
echo "$deb"
