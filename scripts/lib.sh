# shellcheck shell=bash
# What several of the project's shell scripts do, sourced by them:
#   source "$(dirname "$0")/lib.sh"                 from scripts/
#   source "$(dirname "$0")/../scripts/lib.sh"      from tests/
# It only defines names; shell options stay each script's own.

# Debian's Wine programs, called by their full paths: the wine64 package puts none of them on the
# search path. cmake/toolchains/mingw-w64-x86_64.cmake reads the wine_folder line, so that CTest
# runs the Windows tests with the same loader.
wine_folder=/usr/lib/wine
# shellcheck disable=SC2034 # used by the scripts that source this file
wine64=$wine_folder/wine64
# shellcheck disable=SC2034
wineserver=$wine_folder/wineserver

# Says what failed, after the name of the script that failed, and ends it.
fail() {
    echo "${0##*/}: $*" >&2
    exit 1
}

progress() {
    echo "== $*"
}

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# Prints those of the given Debian packages that are not installed, one a line.
missing_packages() {
    local package
    for package; do
        [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"install ok installed"* ]] \
            || echo "$package"
    done
}

# Installs the given Debian packages with apt-get, as root, asking nothing.
install_packages() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# Waits until the server with the given process id accepts connections on 127.0.0.1:<port>.
# Fails, saying so and printing the server's log, when that process ends first or the server is
# not up within the given number of seconds (default 30).
#   await_port <name> <port> <process id> <log> [seconds]
await_port() {
    local name=$1 port=$2 pid=$3 log=$4
    local deadline=$((SECONDS + ${5:-30}))
    until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= deadline)); then
            echo "${0##*/}: $name did not start on 127.0.0.1:$port; its log, $log:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
    done
}

# A test build's launcher waits at most VANTO_TEST_RETRY_WAIT_MS between download attempts (the
# product waits up to 8 s), so that tests which run all twenty attempts stay fast. The test
# runners set 20 ms unless the test names another wait; a test that rides out a real outage sets
# it empty.
use_short_retry_wait() {
    export VANTO_TEST_RETRY_WAIT_MS="${VANTO_TEST_RETRY_WAIT_MS-20}"
}
