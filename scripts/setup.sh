#!/usr/bin/env bash
# Installs what Orvane needs to build and test: the Debian packages of
# scripts/debian-packages.txt and the pinned prebuilt engines of
# scripts/prebuilt.txt (registry tarballs, integrity-checked, only the listed
# members unpacked into third_party/prebuilt/). Safe to run again: it skips
# whatever is already in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prebuilt="$root/third_party/prebuilt"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_debian_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$root/scripts/debian-packages.txt")
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
  as_root apt-get update -q
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
}

sri_of() { # Subresource-integrity text of a file: sha512-<base64>
  echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
}

fetch_prebuilt() {
  local name=$1 version=$2 integrity=$3 folder=$4; shift 4
  local dest="$prebuilt/$folder" stamp="$prebuilt/$folder/.integrity"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$integrity" ]; then return 0; fi
  echo "setup: fetching $name@$version"
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent --ignore-scripts "$name@$version" >/dev/null)
  local tarball; tarball=$(ls "$tmp"/*.tgz)
  local got; got=$(sri_of "$tarball")
  if [ "$got" != "$integrity" ]; then
    echo "setup: integrity mismatch for $name@$version (got $got)" >&2
    rm -rf "$tmp"
    return 1
  fi
  rm -rf "$dest.new" && mkdir -p "$dest.new"
  local members=()
  for m in "$@"; do members+=("package/$m"); done
  tar -xzf "$tarball" -C "$dest.new" --wildcards --no-same-owner --strip-components=1 "${members[@]}"
  # Shared libraries land directly in the engine's folder (the loaders look
  # there); data files keep their relative paths.
  find "$dest.new" -mindepth 2 -type f \( -name '*.so' -o -name '*.so.*' \) -exec mv -f {} "$dest.new/" \;
  find "$dest.new" -mindepth 1 -type d -empty -delete
  echo "$integrity" > "$dest.new/.integrity"
  rm -rf "$dest" && mv "$dest.new" "$dest"
  rm -rf "$tmp"
}

install_prebuilt() {
  mkdir -p "$prebuilt"
  while read -r name version integrity folder members; do
    case "$name" in ''|'#'*) continue ;; esac
    # shellcheck disable=SC2086
    fetch_prebuilt "$name" "$version" "$integrity" "$folder" $members
  done < "$root/scripts/prebuilt.txt"
}

install_debian_packages
install_prebuilt
