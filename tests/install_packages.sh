# SPDX-License-Identifier: MIT
# The test command's package step, sourced by tests/run_all.sh:
#
#   install_packages PRESET...  installs the Debian packages the presets need
#                               (tests/packages/<preset>.txt) that are missing
#   run_as_owner COMMAND...     as root in a checkout that belongs to another
#                               user, runs COMMAND as that user in place of
#                               this shell; otherwise returns at once
#
# Packages are installed as root, or through `sudo -n` (never at a password
# prompt); otherwise it stops before changing anything and names what to
# install.

# package_installed PACKAGE ARCH: "name:arch" must be there for that
# architecture; a bare name for ARCH, the machine's own, or for all.
package_installed() {
    if [[ "$1" == *:* ]]; then
        dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "^install ok installed$"
    else
        dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
            grep -Eq "^install ok installed ($2|all)$"
    fi
}

install_packages() {
    local preset pkg arch wanted=() missing=() new_arches=() as_root=()
    for preset in "$@"; do
        while read -r pkg; do
            [[ -z "$pkg" || "$pkg" == \#* ]] && continue
            [[ " ${wanted[*]-} " == *" $pkg "* ]] || wanted+=("$pkg")
        done <"tests/packages/$preset.txt"
    done
    if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
        echo "run_all.sh: the package check needs Debian's dpkg and apt-get. Install the" >&2
        echo "equivalents of: ${wanted[*]}" >&2
        echo "and run it again with QUORVEX_NO_INSTALL=1." >&2
        exit 1
    fi
    local native foreign
    native="$(dpkg --print-architecture 2>/dev/null || true)"
    for pkg in "${wanted[@]}"; do
        package_installed "$pkg" "$native" || missing+=("$pkg")
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi

    # Foreign architectures the missing packages need that dpkg lacks.
    foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    for pkg in "${missing[@]}"; do
        [[ "$pkg" == *:* ]] || continue
        arch="${pkg##*:}"
        if [[ "$arch" != "$native" && "$foreign" != *" $arch "* &&
              " ${new_arches[*]-} " != *" $arch "* ]]; then
            new_arches+=("$arch")
        fi
    done

    if ((EUID == 0)); then
        as_root=()
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        {
            echo "run_all.sh: Debian packages missing for the presets $*:"
            echo "    ${missing[*]}"
            echo "Nothing was installed: this user is not root and cannot use sudo without"
            echo "a password. Install them as root, then run this again:"
            for arch in "${new_arches[@]}"; do
                echo "    dpkg --add-architecture $arch"
            done
            echo "    apt-get update"
            echo "    apt-get install --no-install-recommends ${missing[*]}"
        } >&2
        exit 1
    fi

    echo "=== installing for $*: ${missing[*]}"
    for arch in "${new_arches[@]}"; do
        echo "=== adding the $arch architecture (needed by: $(printf '%s\n' "${missing[@]}" | grep ":$arch$" | tr '\n' ' '))"
        "${as_root[@]}" dpkg --add-architecture "$arch"
    done
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
    for pkg in "${missing[@]}"; do
        if ! package_installed "$pkg" "$native"; then
            echo "run_all.sh: $pkg is still not installed after apt-get" >&2
            exit 1
        fi
    done
}

# Root installs; in a checkout that belongs to another user, the builds and
# tests then run as that user, so that everything they leave in it is the
# user's own (and git, which refuses a checkout of another user, works).
# Root's own checkout (as CI has it) is built and tested as root.
run_as_owner() {
    local owner entry name group home as_owner names=() foreign
    owner="$(stat -c %u .)"
    if ((EUID != 0 || owner == 0)); then
        return 0
    fi
    if ! command -v setpriv >/dev/null; then
        echo "run_all.sh: setpriv (util-linux) is needed to run the tests as the owner" \
             "of this checkout (uid $owner); run them as that user instead" >&2
        exit 1
    fi
    entry="$(getent passwd "$owner" || true)"
    if [[ -n "$entry" ]]; then
        IFS=: read -r name _ _ group _ home _ <<<"$entry"
        as_owner=(setpriv --reuid="$owner" --regid="$group" --init-groups)
        names=(USER="$name" LOGNAME="$name")
    else
        group="$(stat -c %g .)"
        home=
        as_owner=(setpriv --reuid="$owner" --regid="$group" --clear-groups)
    fi
    # What earlier runs as root left in the work tree (build/, Python's
    # caches) goes back to the owner; .git is left as it is.
    foreign=(find . -xdev -path ./.git -prune -o ! -uid "$owner")
    if [[ -n "$("${foreign[@]}" -print -quit)" ]]; then
        echo "=== giving back to uid $owner what earlier runs as root left in this checkout"
        "${foreign[@]}" -exec chown -h "$owner:$group" {} +
    fi
    # A home the owner can write to: its own, else one in build/.
    if [[ -z "$home" || ! -d "$home" || "$(stat -c %u "$home")" != "$owner" ]]; then
        home="$PWD/build/home"
        "${as_owner[@]}" mkdir -p "$home"
    fi
    echo "=== building and testing as the owner of this checkout (uid $owner)"
    exec "${as_owner[@]}" env HOME="$home" "${names[@]+"${names[@]}"}" QUORVEX_NO_INSTALL=1 "$@"
}
