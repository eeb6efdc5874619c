#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every test of the project: installs the Debian packages the chosen presets
# need (tests/packages/<preset>.txt) when some are missing, then configures,
# builds and tests each preset in turn, and ends with each preset's verdict
# and wall time.
#
#   QUORVEX_PRESETS     presets to run, in order (default: all of them)
#   QUORVEX_JOBS        parallel build and test jobs (default: nproc)
#   QUORVEX_CTEST_ARGS  more arguments for ctest, e.g. "-R e2e_native"
#   QUORVEX_NO_INSTALL=1  no package check (a system without dpkg and apt)
#   CI=true             a skipped test fails the run
#
# Packages are installed as root, or through `sudo -n` (never at a password
# prompt); otherwise it stops before changing anything and names what to
# install.  Run as root in a checkout that belongs to another user, it
# installs as root, then builds and tests as that user.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/helpers/not_run.sh

all_presets="native sanitize clang win32 dos16 linux-aarch64"
read -r -a presets <<<"${QUORVEX_PRESETS:-$all_presets}"
jobs="${QUORVEX_JOBS:-$(nproc)}"
read -r -a ctest_args <<<"${QUORVEX_CTEST_ARGS:-}"

# --- What the presets need -------------------------------------------------
wanted=()
for preset in "${presets[@]}"; do
    list="tests/packages/$preset.txt"
    if [[ ! -f "$list" ]]; then
        echo "run_all.sh: unknown preset '$preset' (known: $all_presets)" >&2
        exit 2
    fi
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        [[ " ${wanted[*]-} " == *" $pkg "* ]] || wanted+=("$pkg")
    done <"$list"
done

if [[ "${QUORVEX_NO_INSTALL:-}" == 1 ]]; then
    wanted=()
elif ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    echo "run_all.sh: the package check needs Debian's dpkg and apt-get. Install the" >&2
    echo "equivalents of: ${wanted[*]}" >&2
    echo "and run it again with QUORVEX_NO_INSTALL=1." >&2
    exit 1
fi

native_arch="$(dpkg --print-architecture 2>/dev/null || true)"
installed() {
    # "name:arch" must be there for that architecture; a bare name for the
    # machine's own or for all.
    local pkg="$1"
    if [[ "$pkg" == *:* ]]; then
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q "^install ok installed$"
    else
        dpkg-query -W -f='${Status} ${Architecture}\n' "$pkg" 2>/dev/null |
            grep -Eq "^install ok installed ($native_arch|all)$"
    fi
}

missing=()
for pkg in "${wanted[@]+"${wanted[@]}"}"; do
    installed "$pkg" || missing+=("$pkg")
done

# --- Installing what is missing --------------------------------------------
if ((${#missing[@]})); then
    new_arches=()
    foreign=" $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    for pkg in "${missing[@]}"; do
        [[ "$pkg" == *:* ]] || continue
        arch="${pkg##*:}"
        if [[ "$arch" != "$native_arch" && "$foreign" != *" $arch "* &&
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
            echo "run_all.sh: Debian packages missing for the presets ${presets[*]}:"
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

    echo "=== installing for ${presets[*]}: ${missing[*]}"
    for arch in "${new_arches[@]}"; do
        echo "=== adding the $arch architecture (needed by: $(printf '%s\n' "${missing[@]}" | grep ":$arch$" | tr '\n' ' '))"
        "${as_root[@]}" dpkg --add-architecture "$arch"
    done
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
    for pkg in "${missing[@]}"; do
        if ! installed "$pkg"; then
            echo "run_all.sh: $pkg is still not installed after apt-get" >&2
            exit 1
        fi
    done
fi

# --- As the checkout's owner -----------------------------------------------
# Root installs; in a checkout that belongs to another user, the builds and
# tests then run as that user, so that everything they leave in it is the
# user's own (and git, which refuses a checkout of another user, works).
# Root's own checkout (as CI has it) is built and tested as root.
owner="$(stat -c %u .)"
if ((EUID == 0 && owner != 0)); then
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
        names=()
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
    exec "${as_owner[@]}" env HOME="$home" "${names[@]+"${names[@]}"}" QUORVEX_NO_INSTALL=1 \
        bash "$PWD/tests/run_all.sh"
fi

# --- Each preset -----------------------------------------------------------
# Names of the tests ctest did not run (skipped, or not run at all), from
# its JUnit report.
tests_not_run() {
    python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as tree
for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
        print(case.get("name"))
EOF
}

verdicts=()
failed=0
for preset in "${presets[@]}"; do
    echo "=== $preset"
    start=$SECONDS
    report="$PWD/build/$preset-ctest.xml"
    verdict=passed
    rm -f "$report"
    if ! cmake --preset "$preset" ||
       ! cmake --build --preset "$preset" -j "$jobs" ||
       ! ctest --preset "$preset" -j "$jobs" --output-junit "$report" "${ctest_args[@]}"; then
        verdict=FAILED
    fi
    if [[ -f "$report" ]]; then
        skipped="$(tests_not_run "$report" | tr '\n' ' ')"
        if [[ -n "$skipped" ]]; then
            printf '=== %s: ' "$preset"
            not_run "not run here (each says why above): $skipped" || verdict=FAILED
        fi
    fi
    [[ "$verdict" == passed ]] || failed=1
    verdicts+=("$(printf '%-14s %-7s %5d s' "$preset" "$verdict" $((SECONDS - start)))")
done

echo "=== summary (wall time per preset)"
printf '    %s\n' "${verdicts[@]}"
exit "$failed"
