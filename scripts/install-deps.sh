#!/usr/bin/env bash
# Installs everything Brisquel needs to build, run and test on Debian 12.
# Idempotent: installs only what is missing. Needs root (or sudo).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libwxgtk3.2-dev libwxgtk-webview3.2-dev wx3.2-i18n libwebkit2gtk-4.0-dev
  libgtk-3-dev libpango1.0-dev
  libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libsqlite3-dev sqlite3 picojson-dev libsecret-1-dev libnotify-dev
  libavahi-client-dev
  zsh openssh-client xdg-utils curl
  fonts-jetbrains-mono fonts-dejavu-core
  nodejs npm
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools python3-dbusmock python3-dbus python3-gi
  openssh-server imagemagick xdotool openbox xterm libxtst-dev xsettingsd
  libgtest-dev libgmock-dev libbenchmark-dev
  diffstat
  dtach
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # npm ships with the nodesource nodejs on some machines; do not ask for it then.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    if [ "$p" = nodejs ] && command -v node >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done

need_update=1
apt_update() {
  if [ "$need_update" = 1 ]; then $SUDO apt-get update -qq; need_update=0; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libvterm 0.3 comes from trixie; bookworm only has 0.1.
vterm_version="$(dpkg-query -W -f='${Version}' libvterm-dev 2>/dev/null || true)"
case "$vterm_version" in
  0.3*) ;;
  *)
    src=/etc/apt/sources.list.d/brisquel-trixie.sources
    if [ ! -f "$src" ]; then
      uri=""
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        u=$(awk '/^URIs:/{uri=$2} /^Suites:/{ if ($0 ~ /bookworm( |$)/) {print uri; exit} }' "$f")
        if [ -n "$u" ]; then uri="$u"; break; fi
      done
      if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
      fi
      if [ -z "$uri" ]; then echo "No bookworm apt source found to derive the trixie source from" >&2; exit 1; fi
      printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" | $SUDO tee "$src" >/dev/null
    fi
    printf 'Package: *\nPin: release n=trixie\nPin-Priority: 1\n\nPackage: libvterm0 libvterm-dev\nPin: release n=trixie\nPin-Priority: 500\n' \
      | $SUDO tee /etc/apt/preferences.d/brisquel-trixie >/dev/null
    need_update=1
    apt_update
    $SUDO apt-get install -y -qq --no-install-recommends libvterm0 libvterm-dev
    ;;
esac

# Nothing else may come from trixie.
bad=$(apt list --installed 2>/dev/null | awk -F'[ /]' '/\[installed/ && $2 ~ /(^|,)trixie(,|$)/ {print $1}' | grep -v -E '^(libvterm0|libvterm-dev)$' || true)
if [ -n "$bad" ]; then
  echo "warning: packages installed from trixie besides libvterm: $bad" >&2
fi

# Web packages (terminal renderer, icon font, fonts), pinned by the lockfile.
if [ -f "$here/web/package-lock.json" ]; then
  stamp="$here/web/node_modules/.brisquel-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/web/package-lock.json" "$stamp"; then
    (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi
echo "Dependencies are in place."
