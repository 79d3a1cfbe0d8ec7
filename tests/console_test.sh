#!/usr/bin/env bash
# Drives the Windows build in a real console, as a person would: Wine's console inside tmux,
# answers typed with send-keys, the screen read with capture-pane. Checks that the Chinese
# prompts and menus show as text, that a Chinese file name typed at the prompt creates
# exactly that file, and that a program with a console of its own, as Explorer starts it,
# waits for a key before its window closes (Ctrl+C ends the wait too, with the run's own exit
# status, through the program's own handler; keys typed ahead do not), while one started from
# cmd exits at once. (Wine's console hands no Ctrl+Z to a line that is read: the unit tests
# show what the program does with it.)
# Usage: console_test.sh EMULATOR PROGRAM.exe
set -euo pipefail
emulator=$1
program=$2
texts=$(cd "$(dirname "$0")" && pwd)/texts.hpp

# The program's text named $1 in texts.hpp, as the program prints it: the string literals of
# its definition joined, with their escapes made the bytes they stand for.
text() {
  local literals
  literals=$(awk -v name="$1" '
    $0 ~ "^inline const std::string " name " =" { found = 1 }
    found { print }
    found && /;$/ { exit }' "$texts" | grep -o '"[^"]*"' | sed 's/^"//; s/"$//' | tr -d '\n')
  [[ -n $literals ]] || { echo "no text $1 in $texts" >&2; exit 1; }
  printf '%b' "$literals"
}
# The line of the text $1 that begins with $2.
line_of() {
  local line
  line=$(text "$1" | awk -v start="$2" 'index($0, start) == 1 { print; exit }')
  [[ -n $line ]] || { echo "no line $2 in $1" >&2; exit 1; }
  echo "$line"
}
length=$(text kLength)
composition=$(text kComposition)
count=$(text kCount | tr -d '\n')
output=$(text kOutput)
filename=$(text kFilename)
saved=$(text kSaved)
heading=$(text kHeading | tr -d '\n')
press_any_key=$(text kPressAnyKey | tr -d '\n')
specials=$(line_of kCompositionMenu "3. ")
all_kinds=$(line_of kCompositionMenu "7. ")
mixed_case=$(line_of kCaseMenu "3. ")
to_file=$(line_of kOutputMenu "2. ")

work=$(mktemp -d)
socket="randstr-console-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A session of its own keeps the tmux server up for the whole test, and no longer: a server
# whose last session a kill-session ended exits, and a new-session that comes just then fails
# with "server exited unexpectedly".
tmux -L "$socket" new-session -d -s keep "tail --pid=$$ -f /dev/null"

fail() {
  echo "FAIL: $*"
  echo "--- screen ---"
  tmux -L "$socket" capture-pane -p -t randstr 2>/dev/null || true
  exit 1
}

# Waits, up to 30 seconds, until the screen shows the fixed text $1. The screen keeps no
# blanks at the ends of lines, so neither does the text looked for.
wait_for() {
  local text=${1%" "}
  for _ in $(seq 300); do
    if tmux -L "$socket" capture-pane -p -t randstr | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  fail "the screen never showed: $1"
}

type_line() {
  tmux -L "$socket" send-keys -t randstr -l -- "$1"
  tmux -L "$socket" send-keys -t randstr Enter
}

# Starts the command $1 in a new tmux session; a line "exit status N" follows its end.
start() {
  tmux -L "$socket" kill-session -t randstr 2>/dev/null || true
  tmux -L "$socket" new-session -d -s randstr -x 120 -y 60 -e LANG=C.UTF-8 -e WINEDEBUG=-all \
    "$1; echo \"exit status \$?\"; sleep 60"
}

# Checks that the program is still running, waiting for a key, then presses the key $2 (x
# when not given; a name of tmux's send-keys, such as C-c) and waits for the exit status $1.
key_ends_it() {
  wait_for "$press_any_key"
  sleep 1
  if tmux -L "$socket" capture-pane -p -t randstr | grep -q "exit status"; then
    fail "the program did not wait for a key"
  fi
  if (($# > 1)); then
    tmux -L "$socket" send-keys -t randstr "$2"
  else
    tmux -L "$socket" send-keys -t randstr -l -- x
  fi
  wait_for "exit status $1"
}

cd "$work"

# Started directly, Wine gives the program a console of its own, as a double-click does.
start "$emulator '$program'"
wait_for "$length"
type_line 8
wait_for "$specials"
wait_for "$all_kinds"
wait_for "$composition"
type_line 4
wait_for "$mixed_case"
type_line 3
wait_for "$count"
type_line 2
wait_for "$to_file"
type_line 2
wait_for "$filename"
type_line "随机字符串.txt"
wait_for "${saved}随机字符串.txt"
wait_for "\\随机字符串.txt"
key_ends_it 0

[ -f "随机字符串.txt" ] || fail "no file named 随机字符串.txt: $(ls)"
content=$(cat "随机字符串.txt")
[[ "$content" =~ ^[0-9a-zA-Z]{8}$'\n'[0-9a-zA-Z]{8}$ ]] || fail "unexpected content: $content"
[ "$(wc -c < "随机字符串.txt")" -eq 17 ] || fail "the file is not 17 bytes"

# A listing stays on the screen until a key is pressed.
start "$emulator '$program'"
wait_for "$length"
for answer in 3 1 1 1 1; do type_line $answer; done
wait_for "$heading"
key_ends_it 0
tmux -L "$socket" capture-pane -p -t randstr | grep -qE '^1: [0-9]{3}$' || fail "no listing"

# Ctrl+C during the wait ends it, after the listing, and the run's exit status stays its own:
# the program's handler takes the control event that Wine's console makes of it. Without one,
# Wine's default handler ends the program, and says so on its fixme channel: with 0xC000013A
# (exit status 58) under Wine 10, but with 0 under Wine 8, where only that line tells.
start "WINEDEBUG=-all,fixme+console $emulator '$program' 2>'$work/wine.log'"
wait_for "$length"
for answer in 3 1 1 1 1; do type_line $answer; done
wait_for "$heading"
key_ends_it 0 C-c
tmux -L "$socket" capture-pane -p -t randstr | grep -qE '^1: [0-9]{3}$' || fail "no listing"
if grep -q default_ctrl_handler "$work/wine.log"; then
  fail "Wine's default handler ended the program: $(cat "$work/wine.log")"
fi

# Keys typed ahead during the run are not the answer to the wait: here an x that comes in the
# same input as the last answer, before the program has read that answer. (tmux writes the
# keys of one send-keys at once, and Wine's console takes them in together, so the x is
# there before the program reads its answer and long before the wait begins.)
start "$emulator '$program'"
wait_for "$length"
for answer in 3 1 1 1; do type_line $answer; done
wait_for "$output"
tmux -L "$socket" send-keys -t randstr -l -- $'1\rx'
wait_for "$heading"
key_ends_it 0

# Started from cmd, the program shares the console with the shell: it exits at once.
start "$emulator cmd /c '$program'"
wait_for "$length"
for answer in 3 1 1 1 1; do type_line $answer; done
wait_for "exit status 0"
if tmux -L "$socket" capture-pane -p -t randstr | grep -qF -- "$press_any_key"; then
  fail "the program waited for a key in a shell's console"
fi
echo "5 passed, 0 failed"
