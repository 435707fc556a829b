# Sourced, not run, by a test script called with STANDALONE ARTIFACTS_DIR, after it set `name`:
# starts the Standalone in a home of its own with its output in ARTIFACTS_DIR/<name>.log, and
# defines fail, which keeps a screenshot of the failure next to it. A function before_start, when
# the test defines one, runs in the new home just before the Standalone starts.
[ $# -eq 2 ] || { echo "usage: $0 STANDALONE ARTIFACTS_DIR" >&2; exit 2; }
app=$1 artifacts=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -n "${DISPLAY:-}" ] || { echo "$name: no X display" >&2; exit 2; }
source "$here/page-window.sh"
source "$here/posted-picture.sh"
source "$here/standalone-home.sh"
mkdir -p "$artifacts"
stem="$artifacts/$name"
log="$stem.log"
fail() { echo "$name: $*" >&2; import -window root "$stem-failed.png" 2>/dev/null; exit 1; }

if declare -F before_start >/dev/null; then before_start; fi
# Emptied before the start: the background shell that opens the log for the Standalone may run
# late, and until then the log of an earlier run, port and all, would be read as this one's.
: >"$log"
"$app" >"$log" 2>&1 &
pid=$!
