#!/usr/bin/env bash
# The program under a real window manager (openbox) on private X displays:
#   place   the window state saved on a 1920x1080 screen, restored on a 1024x600 screen:
#           the whole framed window lies on the screen; a second start brings the first
#           window to the front and ends with 0; a start that cannot make its claim ends
#           with 1 and says why.
#   close   start/close cycles, by the title bar's close button and by the window
#           manager's close request (wmctrl -c): every run ends with 0 and logs its shutdown.
#   lost    the display server goes away under the running program: Xlib ends it with 1
#           at once, and the log says why.
#   boxes   PROGRAM is the program's test executable: its BoxesInFront tests raise a message
#           box while another program's window has the focus and check where it opened, on
#           a 1280x720 screen and on a 1024x600 one (where the main window is full screen).
# usage: app_window_manager.sh PROGRAM place|close|lost|boxes [CYCLES]
# Every wait is bounded; each run gets its own HOME and XDG folders. Every failure says what
# failed: the checks by fail, any other command that stops the script by the ERR trap (which
# functions and command substitutions inherit, -E), with its line and the calling functions.
set -Eeuo pipefail
trap 'code=$?; echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with $code (in: ${FUNCNAME[*]:-main})" >&2' ERR

program=$(readlink -f "$1")
mode=$2
cycles=${3:-20}
[ "$mode" = "--inside" ] && cycles=${4:-20}
here=$(readlink -f "$0")

# The program's own account of the run goes with a failure: the end of its log.
fail() {
    echo "FAIL: $*" >&2
    local log
    log=$(find "$HOME" -name tunvik.log 2>/dev/null | head -n 1 || true)
    if [ "$mode" = "--inside" ] && [ -n "$log" ]; then
        echo "--- the last lines of $log:" >&2
        tail -n 20 "$log" >&2 || true
    fi
    exit 1
}

# The program looks for processors on the network when it starts (an SSDP search and
# plug-and-play discovery): every run happens in a network namespace of its own that holds only
# a loopback interface, so nothing it sends leaves this machine.
if [ "$mode" != "--inside" ] && [ -z "${HALVO_PRIVATE_NETWORK:-}" ]; then
    source "$(dirname "$here")/../../scripts/private-network.sh"
    exec_in_private_network bash "$here" "$@"
fi

# Polls a command every 0.1 s, at most $1 seconds. The bounds leave room for a machine that the
# tests running beside these keep busy: they only tell how long a failure takes to be seen.
waitFor() {
    local limit=$1; shift
    for _ in $(seq 1 $((limit * 10))); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# xdotool search ends with 1 when nothing matches: no window is an answer here, not a failure
# (nor below for the notice).
mainWindow() { xdotool search --onlyvisible --name '^Tunvik' | head -n 1 || true; }
hasMainWindow() { [ -n "$(mainWindow)" ]; }

# Geometry of a window with the window manager's frame (title bar and borders) as
# "x y width height".
frameOf() {
    local x y w h left right top bottom
    read -r x y w h <<<"$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /^  Width/ {w=$2} /^  Height/ {h=$2} END {print x, y, w, h}')"
    read -r left right top bottom <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    [ -n "${bottom:-}" ] || fail "no frame extents for window $1"
    echo $((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))
}

insideScreen() {
    local x y w h sw sh
    read -r x y w h <<<"$(frameOf "$1")"
    read -r sw sh <<<"$(xwininfo -root | awk '/^  Width/ {w=$2} /^  Height/ {h=$2} END {print w, h}')"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ]
}

# The window has stopped moving: the same place twice, 0.3 s apart.
settled() {
    local before
    before=$(frameOf "$1")
    sleep 0.3
    [ "$before" = "$(frameOf "$1")" ]
}

topmostIs() {
    local stack
    stack=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/, / /g')
    [ "$(printf '%d' "${stack##* }")" -eq "$(printf '%d' "$1")" ]
}

# Now and then openbox finds the display not yet open to it right after xvfb-run has started
# the server, and ends at once; it is started again then (at most three times).
startWindowManager() {
    local manager attempt
    for attempt in 1 2 3; do
        openbox --sm-disable >/dev/null 2>&1 &
        manager=$!
        waitFor 10 bash -c "wmctrl -m || ! kill -0 $manager" || true
        wmctrl -m >/dev/null 2>&1 && return 0
        kill -0 "$manager" 2>/dev/null && break
        echo "note: openbox ended at once (attempt $attempt); starting it again" >&2
        sleep 0.5
    done
    fail "no window manager"
}

isManaged() {
    local id
    for id in $(xprop -root _NET_CLIENT_LIST | sed 's/.*# //; s/,/ /g'); do
        [ "$(printf '%d' "$id")" -eq "$1" ] && return 0
    done
    return 1
}

startProgram() {
    "$program" >/dev/null 2>&1 &
    pid=$!
    waitFor 60 hasMainWindow || fail "no main window"
    window=$(mainWindow)
    [ -n "$window" ] || fail "the main window went away right after it appeared"
    # Managed by the window manager, which only then acts on close requests: listed among its
    # clients (it answers a request for frame extents before it manages a window, so they
    # alone do not say so), and framed.
    waitFor 10 isManaged "$window" || fail "window not managed"
    waitFor 10 bash -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q =" || fail "window not framed"
}

windowExists() { xwininfo -id "$1" >/dev/null 2>&1; }

# A close request by the title bar's button (button) or by the window manager (wmctrl). A
# window that has gone already (the program is shutting down) takes no request.
requestClose() {
    windowExists "$window" || return 0
    if [ "$1" = button ]; then
        # openbox draws the close button at the right end of the title bar.
        local x y w h
        waitFor 5 settled "$window" || fail "button close: the window keeps moving"
        read -r x y w h <<<"$(frameOf "$window")"
        xdotool mousemove $((x + w - 11)) $((y + 9)) click 1 || fail "button close: the click on the close button failed"
    else
        if ! wmctrl -i -c "$window" && windowExists "$window"; then
            fail "wmctrl -c: the close request for window $window failed"
        fi
    fi
    return 0
}

quitNotice() { xdotool search --onlyvisible --name '^Quit application' | head -n 1 || true; }

# The close request has had its answer: the program has ended, or it shows the quit notice.
closeAnswered() { ! kill -0 "$pid" 2>/dev/null || [ -n "$(quitNotice)" ]; }

# Closes the program as a user would: a close that arrives while the first device scan runs
# is refused with a notice (as the program is meant to); the user answers it and closes again.
# A refused close whose notice has gone again by the time it is looked for, and a program
# that is still shutting down (slow in the sanitizer builds), are seen alike: still running,
# no notice. The next round closes again if the window is still there.
# Now and then a refused close shows no notice at all (the box is dismissed as it opens, seen
# on a loaded machine); the program is then still running with no notice, as when it is still
# shutting down, and the next round, 3 s later, closes again.
# Bounded: five requests at the most; whether the program ended is expectEnd's to say.
closeAsUser() {
    local notice
    for _ in 1 2 3 4 5; do
        requestClose "$1"
        waitFor 3 closeAnswered || continue
        kill -0 "$pid" 2>/dev/null || return 0
        notice=$(quitNotice)
        [ -n "$notice" ] || continue
        # The notice may have gone in the meantime; the next request then finds the answer.
        xdotool key --window "$notice" Return || echo "note: the quit notice $notice went before it was answered" >&2
        waitFor 5 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^Quit application')\" ]" \
            || echo "note: the quit notice $notice stays after Return; closing again" >&2
    done
}

# Waits (bounded) for the program to end and checks its exit code.
expectEnd() {
    local code=0
    waitFor 40 bash -c "! kill -0 $pid" || { kill "$pid"; fail "$1: still running"; }
    wait "$pid" || code=$?
    [ "$code" -eq 0 ] || fail "$1: exit code $code"
}

inside() {
    case $1 in
    save)
        startWindowManager
        startProgram
        xdotool windowsize "$window" 1300 760
        xdotool windowmove "$window" 560 300
        waitFor 5 bash -c "xwininfo -id $window | grep -q 'Width: 1300'" || fail "window not resized"
        closeAsUser wmctrl
        expectEnd "saving run"
        ;;
    restore)
        startWindowManager
        startProgram
        waitFor 5 insideScreen "$window" || fail "window outside the screen: $(frameOf "$window")"
        # Something else comes on top; a second start brings the program back.
        xmessage -geometry 400x200+10+10 "in front" &
        local cover=$!
        waitFor 10 bash -c "xdotool search --onlyvisible --name '^xmessage' | grep -q ." || fail "no cover window"
        waitFor 5 topmostIs "$(xdotool search --onlyvisible --name '^xmessage' | head -n 1)" || fail "cover not on top"
        local code=0
        timeout 20 "$program" >/dev/null 2>&1 || code=$?
        [ "$code" -eq 0 ] || fail "second start: exit code $code"
        waitFor 5 topmostIs "$window" || fail "second start did not bring the window to the front"
        # A start that cannot make its claim (its data folder would lie below a file) does not
        # run beside the first one: it says why and ends with 1.
        : >"$HOME/a-file"
        code=0
        XDG_RUNTIME_DIR= XDG_DATA_HOME="$HOME/a-file/data" timeout 20 "$program" >/dev/null 2>"$HOME/claim.err" \
            || code=$?
        [ "$code" -eq 1 ] || fail "start without a claim: exit code $code"
        grep -q "cannot start" "$HOME/claim.err" || fail "start without a claim: no reason on stderr"
        kill "$cover"
        closeAsUser wmctrl
        expectEnd "restoring run"
        ;;
    cycles)
        startWindowManager
        local log how runs=0
        for how in button wmctrl; do
            for i in $(seq 1 "$cycles"); do
                startProgram
                closeAsUser "$how"
                expectEnd "$how close $i"
                runs=$((runs + 1))
                log=$(find "$HOME" -name tunvik.log | head -n 1)
                # A close during the first device scan may leave without waiting for it (the
                # network search listens for its whole time-out): that run logs "Shut down without
                # waiting for a job still running." in place of "Shut down.".
                [ -n "$log" ] && [ "$(grep -c -E 'Shut down(\.| without waiting)' "$log")" -eq "$runs" ] \
                    || fail "$how close $i: no shutdown record"
            done
        done
        echo "closed $cycles times by the close button and $cycles times by wmctrl -c"
        ;;
    boxes)
        startWindowManager
        HALVO_WINDOW_MANAGER=1 "$program" --gtest_filter='BoxesInFront.*:BoxKeys.*' || fail "boxes: the box tests failed"
        echo "boxes opened in front under the window manager" | tee "$HOME/boxes.ok"
        ;;
    lost)
        startWindowManager
        startProgram
        # The Xvfb that xvfb-run started for this display (ours, found by its display number).
        local server
        server=$(ps -eo pid=,args= | awk -v d="$DISPLAY" '$2 ~ /Xvfb$/ && $3 == d {print $1}')
        [ -n "$server" ] || fail "no display server found"
        kill "$server"
        local code=0
        waitFor 20 bash -c "! kill -0 $pid" || fail "still running without a display"
        wait "$pid" || code=$?
        [ "$code" -eq 1 ] || fail "display lost: exit code $code"
        grep -q "connection to the X display was lost" "$(find "$HOME" -name tunvik.log | head -n 1)" \
            || fail "display lost: nothing logged"
        echo "display lost: exit code 1, logged" | tee "$HOME/lost.ok"
        ;;
    esac
}

if [ "$mode" = "--inside" ]; then
    inside "$3"
    exit 0
fi

for tool in xvfb-run openbox wmctrl xdotool xwininfo xprop xmessage; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
run() { xvfb-run -a -s "-screen 0 $1x24" "$here" "$program" --inside "$2" "$cycles"; }
case $mode in
place)
    run 1920x1080 save
    run 1024x600 restore
    echo "placed inside 1024x600; second start brought the window to the front"
    ;;
close)
    run 1280x720 cycles
    ;;
lost)
    run 1280x720 lost || true # xvfb-run complains that its server has gone
    grep -q . "$work/lost.ok" 2>/dev/null || fail "display-lost run failed"
    ;;
boxes)
    # On a small screen the main window opens full screen, which the window manager stacks higher.
    for size in 1280x720 1024x600; do
        rm -f "$work/boxes.ok"
        run "$size" boxes
        grep -q . "$work/boxes.ok" 2>/dev/null || fail "the box run on $size failed"
    done
    ;;
*) fail "unknown mode $mode" ;;
esac
