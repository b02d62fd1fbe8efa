#!/usr/bin/env bash
# The run command installs what building and running need and no sound
# server, browser or other test tool: Debian enables a sound server's user
# services for every user, so on a desktop the next login could bring up
# another one. The test command's install, run the same way, is the control.
# Both commands run from a copy of the scripts, up to their build step, with
# apt-get, dpkg-query and sudo stubbed and Node.js out of sight.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/tree/scripts" "$work/stubs" "$work/tools"
cp "$root/scripts/run" "$root/scripts/test" "$root/scripts/deps" "$work/tree/scripts/"
# The build step ends the command: what came before it is under test.
printf '#!/usr/bin/env bash\necho build >>"$STUB_LOG"\nexit 3\n' >"$work/tree/scripts/build"
cat >"$work/stubs/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_LOG"
EOF
cat >"$work/stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# The last argument is the package.
for p; do :; done
for i in $STUB_INSTALLED; do [ "$i" = "$p" ] && { printf 'install ok installed'; exit 0; }; done
echo "dpkg-query: no packages found matching $p" >&2
exit 1
EOF
cat >"$work/stubs/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo" >>"$STUB_LOG"
exec "$@"
EOF
chmod +x "$work/stubs/"* "$work/tree/scripts/build"
# Only what the scripts use before their build step: no node or npm.
for t in bash dirname grep id nproc; do ln -s "$(command -v "$t")" "$work/tools/$t"; done

# install_of COMMAND INSTALLED: writes to $work/COMMAND.list the packages
# COMMAND asks apt-get to install, one a line, with INSTALLED reported as
# installed already.
install_of() {
  : >"$work/log"
  STUB_LOG=$work/log STUB_INSTALLED=$2 PATH="$work/stubs:$work/tools" \
    "$work/tools/bash" "$work/tree/scripts/$1" >"$work/out" 2>&1
  grep -qx build "$work/log" || fail "$1 did not reach its build step: $(cat "$work/out")"
  if grep -q '^apt-get install' "$work/log"; then
    grep -B1 '^apt-get install' "$work/log" | grep -qx 'apt-get update -qq' ||
      fail "$1 installs without apt-get update first: $(cat "$work/log")"
  fi
  sed -n 's/^apt-get install .*--no-install-recommends //p' "$work/log" | tr ' ' '\n' | grep . >"$work/$1.list"
}

needed=(build-essential cmake ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
        libgstreamer1.0-dev libpulse-dev gstreamer1.0-pulseaudio gstreamer1.0-plugins-good
        gstreamer1.0-plugins-bad libsecret-1-dev libdbusmenu-glib-dev libx11-dev libxtst-dev libxfixes-dev
        nlohmann-json3-dev libcurl4-openssl-dev libasio-dev libre2-dev uuid-dev libspdlog-dev libfmt-dev
        libexpected-dev libbrotli-dev nodejs npm)
test_only=(pulseaudio pipewire pipewire-pulse wireplumber pulseaudio-utils chromium xvfb openbox mousepad
           espeak-ng sox clang libgtest-dev gnome-keyring)

install_of run ""
install_of test ""
run_list=$(cat "$work/run.list")
test_list=$(cat "$work/test.list")
for p in "${needed[@]}"; do
  grep -qx -- "$p" <<<"$run_list" || fail "the run command does not install $p"
  grep -qx -- "$p" <<<"$test_list" || fail "the test command does not install $p"
done
for p in "${test_only[@]}"; do
  grep -qx -- "$p" <<<"$test_list" || fail "the test command does not install $p"
  grep -qx -- "$p" <<<"$run_list" && fail "the run command installs $p"
done
echo "run command: $(wc -l <<<"$run_list") packages; test command: $(wc -l <<<"$test_list")"

# With everything in place, neither command calls apt-get (or sudo).
all=$(sort -u "$work/run.list" "$work/test.list" | tr '\n' ' ')
for cmd in run test; do
  install_of "$cmd" "$all"
  grep -q '^apt-get\|^sudo' "$work/log" && fail "$cmd calls apt-get with everything installed: $(cat "$work/log")"
done
echo "PASS"
