# shellcheck shell=bash
# Sourced by the bench scripts that drive headless Ardour 7 (ardour7-lua, dummy audio backend)
# with the built VST3 under a private HOME.

# The host's Lua interpreter: "${ardour_lua[@]}" script.lua arguments... Started in the background
# with &, $! is the host's own pid (env execs it).
ardour_lua=(env LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
  ARDOUR_DLL_PATH=/usr/lib/ardour7 /usr/lib/ardour7/luasession)

# The built VST3 bundle in a build folder; fails when there is none.
built_bundle() { # build folder
  local bundle="$1/Varnolt_artefacts/RelWithDebInfo/VST3/Varnolt.vst3"
  [[ -d "$bundle" ]] || { echo "no VST3 bundle at $bundle: build first" >&2; return 1; }
  echo "$bundle"
}

# Installs Ardour and the given packages from Debian's archive, those that are missing.
install_ardour_and() { # packages...
  local package missing=()
  for package in ardour "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [[ $EUID -eq 0 ]] || sudo="sudo"
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Exports HOME as the given folder, with the bundle as its only VST3 and no settings, caches or
# picture folders of earlier runs, and has Ardour list the bundle.
use_private_home_with() { # folder, VST3 bundle
  export HOME="$1"
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/Varnolt.vst3" "$HOME/Documents/Varnolt" "$HOME/.Varnolt" "$HOME/.config/ardour7" "$HOME/.cache/ardour7"
  cp -r "$2" "$HOME/.vst3/"
  # Ardour trusts its scanner's cache only when the bundle is older than it, to the second.
  find "$HOME/.vst3/Varnolt.vst3" -exec touch -h -d '1 minute ago' {} +
  # Ardour lists a new bundle on its first start and takes it from its scanner's cache on the next.
  local listing
  listing="$(mktemp --suffix .lua)"
  echo 'print ("listed")' >"$listing"
  "${ardour_lua[@]}" "$listing" >/dev/null 2>&1
  rm -f "$listing"
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOME/.vst3/Varnolt.vst3"
}
