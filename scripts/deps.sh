# Sourced by ./run and ./test: installs the Debian packages the project needs, only those missing.
# Add a package here (and only here) when the build or the tests start needing it.
MURMEX_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-webengine-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-qpa-plugins libqt6svg6 libgl-dev libxkbcommon-dev libxcb1-dev libqt6webenginecore6-bin
    libtomlplusplus-dev libtoml11-dev golang-github-burntsushi-toml-dev
    python3
    xvfb openbox fluxbox kwin-x11 kwin-style-breeze xauth xdotool x11-utils
    sway wtype grim qt6-wayland
    dbus at-spi2-core python3-pyatspi
    orca speech-dispatcher speech-dispatcher-audio-plugins python3-speechd libao4 pulseaudio
    adwaita-qt6 qt6ct qt6-gtk-platformtheme gtk-update-icon-cache
    fonts-dejavu-core
    locales
    desktop-file-utils appstream dpkg-dev man-db groff-base binutils file
    acl attr libacl1-dev fusefat dosfstools
    libbenchmark-dev libx11-dev libxdamage-dev
    clang libclang-rt-dev clang-format
)
# bench/run also counts instructions, and measures Debian's Qt 6 settings panel as a peer.
MURMEX_BENCH_PACKAGES=(valgrind qt6ct)

# Debian 13 ships Qt's SVG image and icon plugins apart from libqt6svg6, and libqt6gui6 only recommends them;
# testing and unstable have no VERSION_ID.
murmex_release_packages() {
    local id version_id
    id="$(. /etc/os-release 2>/dev/null && echo "${ID:-}" || true)"
    version_id="$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}" || true)"
    if [ "$id" = debian ] && { [ -z "$version_id" ] || [ "${version_id%%.*}" -ge 13 ]; }; then
        echo qt6-svg-plugins
    fi
}

murmex_install_deps() {
    local missing=() pkg
    for pkg in "${MURMEX_PACKAGES[@]}" $(murmex_release_packages) "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        # A sudo that wants a password can only fail when there is no terminal to ask on.
        if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
            sudo=(sudo)
        else
            murmex_missing_hint "${missing[@]}"
            return 1
        fi
    fi
    echo "Installing: ${missing[*]}" >&2
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "${missing[@]}" </dev/null; then
        [ ${#sudo[@]} -gt 0 ] && murmex_missing_hint "${missing[@]}"
        return 1
    fi
}

murmex_missing_hint() {
    {
        echo "Missing Debian packages: $*"
        echo "Install them as root, then run this command again:"
        echo "    apt-get update && apt-get install --no-install-recommends $*"
    } >&2
}

# QtWebEngine refuses to start as root with its sandbox on; only then is it turned off, never for a user.
murmex_root_sandbox_env() {
    if [ "$(id -u)" -eq 0 ]; then
        export QTWEBENGINE_DISABLE_SANDBOX=1
    fi
}
