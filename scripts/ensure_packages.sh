# Installs the Debian packages the build and the tests need, when missing.
ensure_packages() {
  local need=(cmake ninja-build g++ libgtest-dev libgmock-dev libncurses-dev libbenchmark-dev
              libsqlite3-dev tmux clang libclang-rt-14-dev)
  local missing=()
  for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
