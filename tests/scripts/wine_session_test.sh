#!/usr/bin/env bash
# Two scripts on one Wine prefix, as when a demo is started while the tests
# run: the script that ends first must leave the other's Wine programs
# running. Usage: wine_session_test.sh REPOSITORY BUILD
set -u
repo=$1
build=$2
work=$(mktemp -d)
cleanup() {
  exec 7>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/input"
exec 7<>"$work/input"  # held open: the waiting program reads nothing until a line is written

# The second script: starts a Wine program that waits for one line of input.
bash -c 'build=$1; source "$2/scripts/wine-session"
         wine cmd.exe /c pause <"$3" >/dev/null 2>&1 &
         echo $! >"$4"; wait $!' _ "$build" "$repo" "$work/input" "$work/pid" &
second=$!
for _ in $(seq 300); do [ -s "$work/pid" ] && break; sleep 0.1; done
waiting=$(cat "$work/pid" 2>/dev/null)
[ -n "$waiting" ] || { echo "the second script did not start its program"; exit 1; }
sleep 2
kill -0 "$waiting" 2>/dev/null || { echo "the waiting program ended by itself"; exit 1; }

# The first script: starts, runs a program and ends.
bash -c 'build=$1; source "$2/scripts/wine-session"; wine cmd.exe /c exit 0' _ "$build" "$repo"
sleep 1

result=0
if ! kill -0 "$waiting" 2>/dev/null; then
  echo "the script that ended first took the other script's Wine program with it"
  result=1
fi
echo done >&7  # lets the program end
wait "$second"

# The prefix as a desktop has it: the user's shell folders are real folders
# inside the prefix, and Wine does not wait for a window manager. A desktop
# folder that Wine linked to a host folder (here a scratch one standing in for
# the home) becomes a real folder, and the host folder keeps what it held.
users=$build/wineprefix/drive_c/users/${USER:-$(id -un)}
mkdir -p "$work/home"
: >"$work/home/kept"
if [ -d "$users" ]; then
  rm -rf "$users/Desktop" && ln -s "$work/home" "$users/Desktop"
fi
managed=$(bash -c 'build=$1; source "$2/scripts/wine-session"
                   wine reg query "HKCU\Software\Wine\X11 Driver" /v Managed 2>/dev/null </dev/null' \
          _ "$build" "$repo" | tr -d '\r')
for folder in Desktop Documents Downloads; do
  if [ -L "$users/$folder" ] || [ ! -d "$users/$folder" ]; then
    echo "the prefix's $folder is not a real folder inside the prefix: $(ls -ld "$users/$folder" 2>&1)"
    result=1
  fi
done
[ -e "$work/home/kept" ] || { echo "making the desktop folder real emptied the folder it linked to"; result=1; }
if ! grep -Eq 'Managed[[:space:]]+REG_SZ[[:space:]]+N$' <<<"$managed"; then
  echo "the prefix's X11 Driver Managed value is not N: $managed"
  result=1
fi
exit $result
