#!/bin/bash
# End-to-end check of the command topic with clients nobody here wrote
# (gdbus, busctl) against the real program on the offscreen platform, then the
# load runs. Run it inside its own bus:
#   dbus-run-session -- tests/shell/dde_e2e.sh <moravel> <moravel_dde_load> <source dir> [asan]
# "asan" says the programs are built with AddressSanitizer.
set -u
PROGRAM=$1
LOAD=$2
SRC=$3
if [ "${4:-}" = asan ]; then
    # ASan holds freed memory in quarantine and keeps it resident, which the
    # memory bounds below would count as growth. Without the quarantine they
    # measure the program's own use again (ASan still finds overflows).
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"
    echo "note: AddressSanitizer build; quarantine off for the memory bounds"
fi
BUS=org.tarnwick.$(basename "$PROGRAM" | cut -d. -f1)
failures=0
pid=

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; }
trap cleanup EXIT

dde() { gdbus call --session --dest "$BUS" --object-path / --method "org.tarnwick.Dde.$1" "${@:2}" 2>&1; }

# busctl_execute <topic> <printf format of the data>: busctl's answer
busctl_execute() {
    local bytes
    bytes=$(printf "$2" | od -An -tu1 -v)
    busctl --user call "$BUS" / org.tarnwick.Dde Execute say "$1" $(echo $bytes | wc -w) $bytes 2>&1
}

# expect <what> <exact gdbus output> <method> <args...>
expect() {
    local what=$1 want=$2 got
    got=$(dde "${@:3}")
    if [ "$got" = "$want" ]; then echo "ok: $what"; else fail "$what: got [$got], want [$want]"; fi
}

# expect_error <what> <D-Bus error name> <method> <args...>
expect_error() {
    local what=$1 name=$2 got
    got=$(dde "${@:3}")
    case $got in
        *"GDBus.Error:$name:"*) echo "ok: $what" ;;
        *) fail "$what: got [$got], want the error $name" ;;
    esac
}

. "$SRC/tests/support/poll.sh"
QT_QPA_PLATFORM=offscreen "$PROGRAM" 2>/tmp/dde_e2e_stderr.$$ &
pid=$!

owned=
named() {
    owned=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$BUS" 2>/dev/null)
    [ "$owned" = "(true,)" ] || ! kill -0 "$pid" 2>/dev/null
}
poll 30 named
[ "$owned" = "(true,)" ] || { fail "$BUS never appeared on the bus"; cat /tmp/dde_e2e_stderr.$$; exit 1; }
rm -f /tmp/dde_e2e_stderr.$$

# Two executes give three entries, in order; MACROS connects like Macros.
expect "execute [A][B]"        "(uint32 32768,)" Execute Macros "b'[A][B]'"
expect "two entries"           "(['[A]', '[B]'],)" PendingCommands
expect "execute [C] on MACROS" "(uint32 32768,)" Execute MACROS "b'[C]'"
expect "three entries"         "(['[A]', '[B]', '[C]'],)" PendingCommands

# An empty execute is acknowledged and adds nothing, with or without its zero.
expect "empty execute"         "(uint32 32768,)" Execute macros "@ay []"
expect "empty string execute"  "(uint32 32768,)" Execute Macros "b''"
expect "empty adds nothing"    "(['[A]', '[B]', '[C]'],)" PendingCommands

# The data ends at its first zero byte; it is cut into lines at CR, LF, CR LF.
got=$(busctl_execute Macros '[D]\r\n [E][F] \n\000[G]')
[ "$got" = "u 32768" ] && echo "ok: busctl execute of two lines" || fail "busctl execute: got [$got]"
expect "lines and zero cut"    "(['[A]', '[B]', '[C]', '[D]', '[E]', '[F] '],)" PendingCommands

# The topic has no items: requests give no data, pokes are not processed,
# advise is refused.
expect "request gives no data" "(@ay [],)" Request Macros anything
expect "poke not processed"    "(uint32 0,)" Poke Macros anything "b'[X]'"
expect_error "advise refused"  org.tarnwick.Dde.Error.AdviseRefused Advise Macros anything

# A form caption is a topic that processes nothing.
if grep -rqs TfrmSettings "$SRC/src/app"; then
    expect "execute on Options"  "(uint32 0,)" Execute Options "b'[X]'"
else
    echo "note: the program creates no Options dialog yet; trying the caption rule on the others"
    expect_error "no Options form yet" org.tarnwick.Dde.Error.NoSuchTopic Execute Options "b'[X]'"
fi
expect "execute on About"              "(uint32 0,)" Execute About "b'[X]'"
expect "execute on FILE ASSOCIATIONS"  "(uint32 0,)" Execute "FILE ASSOCIATIONS" "b'[X]'"
expect "poke on About"                 "(uint32 0,)" Poke about item "b'[X]'"
expect "request on About"              "(@ay [],)" Request About item

# Anything else is no topic.
expect_error "unknown topic"   org.tarnwick.Dde.Error.NoSuchTopic Execute Nope "b'[X]'"
expect_error "empty topic"     org.tarnwick.Dde.Error.NoSuchTopic Request "" item
expect "nothing else queued"   "(['[A]', '[B]', '[C]', '[D]', '[E]', '[F] '],)" PendingCommands

# Topics for the wildcard service and for ours; none for another service.
expect "topics wildcard"       "([('moravel', 'Macros')],)" Topics ""
expect "topics own service"    "([('moravel', 'Macros')],)" Topics moravel
expect "topics other service"  "(@a(ss) [],)" Topics viewer

kill -0 "$pid" 2>/dev/null || fail "the program died"

# A request of 10 MB of line breaks is refused at once, without building its
# ten million empty lines: under 64 MiB above the resident memory at its
# peak, under 2 s. One at the request bound fills the list with empty entries.
if "$LOAD" "$BUS" --breaks 10000000 65536 2000; then echo "ok: 10 MB of breaks refused"; else fail "10 MB of breaks"; fi
if "$LOAD" "$BUS" --breaks 1056768 65536 2000; then echo "ok: breaks at the bound"; else fail "breaks at the bound"; fi
kill -0 "$pid" 2>/dev/null || fail "the program died under the breaks"

# Load: every request answered, the list at its bound, memory flat.
if "$LOAD" "$BUS" 100000 32 2048; then echo "ok: load"; else fail "load"; fi
kill -0 "$pid" 2>/dev/null || fail "the program died under load"
cleanup
pid=

# Without a session bus the program still starts, with at most one line said:
# once it has said it, it goes on running for two seconds more.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus QT_QPA_PLATFORM=offscreen \
    "$PROGRAM" 2>/tmp/dde_e2e_nobus.$$ &
pid=$!
said() { grep -q "command topic" /tmp/dde_e2e_nobus.$$ || ! kill -0 "$pid" 2>/dev/null; }
poll 30 said || fail "no bus: nothing said about the command topic"
sleep 2
if kill -0 "$pid" 2>/dev/null; then echo "ok: starts without a bus"; else fail "no bus: program ended"; fi
said=$(grep -c "command topic" /tmp/dde_e2e_nobus.$$)
[ "$said" -le 1 ] && echo "ok: at most one line about it" || fail "no bus: $said lines"
rm -f /tmp/dde_e2e_nobus.$$

echo "failures: $failures"
[ "$failures" -eq 0 ]
