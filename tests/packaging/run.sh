#!/usr/bin/env bash
# The Debian packages, built and used as a hotel's IT staff would: built with
# scripts/package.sh (or taken from dist/ with TELMAR_PACKAGES_PREBUILT=1 right
# after it), checked by lintian, installed with apt from the files, then
#   - a station with the simulated reader: a site made by the installed
#     telmar-site, a payment through the installed zorhost, the ledger check;
#   - a server: its unit checked by systemd-analyze, and the unit's command
#     run as the unit's user, which must become the site's server and tell
#     systemd (a notify socket of the test's own) that it is ready;
#   - the SDK: the examples from the -dev package built against what is
#     installed and paying through the example reader driver;
# and finally every package purged, with nothing of theirs left behind.
# As root, on Debian 12; 1.5 to 4 minutes on two cores (most of it the
# package build), bounded at 20.
set -euo pipefail
if [[ -z ${TELMAR_PACKAGING_BOUNDED:-} ]]; then
  export TELMAR_PACKAGING_BOUNDED=1
  exec timeout --kill-after=30 1200 "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$PWD
# It installs and purges packages.
[[ $(id -u) -eq 0 ]] || exec sudo --preserve-env=TELMAR_PACKAGES_PREBUILT,TELMAR_PACKAGING_BOUNDED "$0" "$@"

step() { echo "--- [${SECONDS}s] $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
ours=(libtelmar-platform0.4 libzorbase0.4 libtelmar-ui-qt0.4 libtelmar-dev
      telmar-station telmar-server telmar-cluster-node telmar-desktop telmar-reader-sim)
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive

deb() {
  local file
  for file in "$root/dist/${1}_${version}_${arch}.deb" "$root/dist/${1}_${version}_all.deb"; do
    [[ -f $file ]] && { echo "$file"; return; }
  done
  fail "no package $1 $version in dist/"
}

tmp=$(mktemp -d /tmp/telmar-packaging.XXXXXX)
# The site's server runs as postgres, who must be able to enter the folder.
chmod 0755 "$tmp"
before_packages=$tmp/packages-before
dpkg-query -W -f='${binary:Package}\n' | sort >"$before_packages"

cleanup() {
  local status=$?
  [[ -f $tmp/server.pid ]] && kill -INT "$(cat "$tmp/server.pid")" 2>/dev/null && sleep 3
  [[ -f $tmp/node.pids ]] && kill -KILL $(cat "$tmp/node.pids") 2>/dev/null
  # Whatever an early failure left installed goes, with what apt pulled in
  # for it (marked automatic; what anyone installed meanwhile is manual).
  local installed=() package
  for package in $(comm -13 "$before_packages" <(dpkg-query -W -f='${binary:Package}\n' | sort)); do
    [[ " ${ours[*]} " == *" ${package%:*} "* ]] || apt-mark showauto | grep -qx "${package%:*}" && installed+=("$package")
  done
  ((${#installed[@]} == 0)) || "${apt_get[@]}" purge "${installed[@]}" >/dev/null 2>&1 || true
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

for package in "${ours[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" &&
    fail "$package is installed already: purge it first, the test must see what it leaves"
done

if [[ ${TELMAR_PACKAGES_PREBUILT:-} == 1 ]]; then
  step "taking the packages from dist/"
else
  step "building the packages (scripts/package.sh)"
  scripts/package.sh
fi
for package in "${ours[@]}"; do deb "$package" >/dev/null; done

step "lintian"
# Every warning kept is overridden, with its reason, in debian/*.lintian-overrides.
lintian --fail-on error,warning "$root/dist/telmar_${version}_${arch}.changes"

step "what each machine gets"
# The names a package needs, following our own packages (by name, versions
# dropped, first of alternatives): none of them may be a forbidden one.
needs() {
  local seen=" " queue=("$@") package dependency
  while ((${#queue[@]})); do
    package=${queue[0]}
    queue=("${queue[@]:1}")
    [[ $seen == *" $package "* ]] && continue
    seen+="$package "
    echo "$package"
    [[ " ${ours[*]} " == *" $package "* ]] || continue
    for dependency in $(dpkg-deb -f "$(deb "$package")" Depends Pre-Depends |
      sed -E 's/^[A-Za-z-]+: //; s/\([^)]*\)//g; s/\|[^,]*//g; s/:any//g; s/,/ /g'); do
      queue+=("$dependency")
    done
  done
}
forbidden='^(libqt6.*|qt6-.*|libtelmar-ui-qt.*|postgresql|postgresql-[0-9]+|gcc.*|g\+\+.*|cpp.*|build-essential|cmake|libtelmar-dev|telmar-reader-sim|telmar-desktop)$'
station_needs=$(needs telmar-station)
if grep -E "$forbidden" <<<"$station_needs"; then fail "telmar-station pulls in the above"; fi
if grep -E '^(libqt6.*|qt6-.*|libtelmar-ui-qt.*|gcc.*|cmake)$' <(needs telmar-server); then
  fail "telmar-server pulls in the above"
fi
grep -qx postgresql <(needs telmar-server) || fail "telmar-server does not bring postgresql"
grep -qx libtelmar-ui-qt0.4 <(needs telmar-desktop) || fail "telmar-desktop does not bring the Qt library package"
# Computed from the binaries, not typed: the libraries' own packages.
grep -qx libtelmar-platform0.4 <<<"$station_needs" || fail "telmar-station does not depend on libtelmar-platform0.4"

step "installing a station with the simulated reader"
"${apt_get[@]}" install --no-install-recommends "$(deb libtelmar-platform0.4)" "$(deb libzorbase0.4)" \
  "$(deb telmar-station)" "$(deb telmar-reader-sim)" >/dev/null
for package in libtelmar-ui-qt0.4 telmar-desktop libtelmar-dev telmar-server; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" && fail "$package came with the station"
done
[[ -d /usr/share/telmar/python/telmar_site/__pycache__ ]] || fail "telmar-site's package was not byte-compiled"
for program in /usr/bin/zorhost /usr/lib/"$multiarch"/telmar/*.so; do
  ! readelf -d "$program" | grep -qE 'RPATH|RUNPATH' || fail "$program carries a library path"
done

step "a payment at the installed station"
site=$tmp/station
cd "$tmp"  # nothing of the source tree within reach
/usr/bin/telmar-site create "$site" >/dev/null
balance() { /usr/bin/telmar-site sql "$site" "SELECT Surplus FROM SavingsCard WHERE CardID='2001'"; }
before=$(balance)
YKT_CARD=0:TELMAR:2001 YKT_PIN=4444 /usr/bin/zorhost --site "$site" --ui script --ui-log /dev/null --answer ok \
  --set STATION_ID=1 --set TRANS_AMOUNT=3.00 --set DATE=2026-12-13 --set OPERATOR=OP1 readcard post >"$tmp/zorhost.out" ||
  { cat "$tmp/zorhost.out"; fail "zorhost"; }
grep -qx "post: 1" "$tmp/zorhost.out" || { cat "$tmp/zorhost.out"; fail "the payment was not posted"; }
after=$(balance)
python3 -c "import sys; from decimal import Decimal as D; sys.exit(D('$before') - D('$after') != D('3.00'))" ||
  fail "card 2001 went from $before to $after, not 3.00 less"
/usr/bin/telmar-site check "$site"
# A SQLite site has no server for a unit to start.
set +e; /usr/bin/telmar-site unit "$site" 2>/dev/null; status=$?; set -e
((status == 1)) || fail "telmar-site unit on a SQLite site exited with $status, not 1"

step "installing the server package; its unit"
"${apt_get[@]}" install --no-install-recommends "$(deb telmar-server)" >/dev/null
unit_file=$(dpkg -L telmar-server | grep '/telmar-server@\.service$')
[[ -f $unit_file ]] || fail "telmar-server has no unit template"
server=$tmp/server
/usr/bin/telmar-site create "$server" --db postgresql --no-sample >/dev/null
/usr/bin/telmar-site stop "$server" >/dev/null
instance=$(/usr/bin/telmar-site unit "$server")
[[ $instance == "$(systemd-escape --path --template=telmar-server@.service "$server")" ]] ||
  fail "telmar-site unit printed $instance"
verify_output=$(systemd-analyze verify "$(dirname "$unit_file")/$instance" 2>&1) ||
  fail "systemd-analyze verify $instance: $verify_output"
[[ -z $verify_output ]] || fail "systemd-analyze verify $instance: $verify_output"
for unit in timer service; do
  metrics_unit=$(systemd-escape --path --template="telmar-metrics@.$unit" "$server")
  verify_output=$(systemd-analyze verify "$(dirname "$unit_file")/$metrics_unit" 2>&1) ||
    fail "systemd-analyze verify $metrics_unit: $verify_output"
done
promtool check rules /usr/share/telmar/prometheus/telmar.rules.yml >/dev/null ||
  fail "the shipped alert rules do not pass promtool check rules"

step "the unit's command becomes the server and tells systemd it is ready"
# No service manager runs here: the test does what systemd would. It
# takes ExecStart=, User= and KillSignal= from the installed unit, fills in the
# instance's folder (%f) and runs the command as that user with a notify
# socket of its own, as systemd would for Type=notify.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit_file")
unit_user=$(sed -n 's/^User=//p' "$unit_file")
kill_signal=$(sed -n 's/^KillSignal=//p' "$unit_file")
[[ $exec_start != *[\'\"\\]* ]] || fail "ExecStart quotes; this test only splits on spaces: $exec_start"
[[ $unit_user && $unit_user != root ]] || fail "the unit does not name a user other than root"
grep -qx 'Type=notify' "$unit_file" || fail "the unit is not Type=notify, which is how this test runs it"
read -r -a command <<<"${exec_start//%f/$server}"
python3 - "$tmp/notify" "$tmp/server.pid" "$unit_user" "${kill_signal:-SIGTERM}" "$server" "${command[@]}" <<'EOF'
import os, signal, socket, struct, subprocess, sys, time
path, pid_file, user, stop_signal, site, argv = *sys.argv[1:6], sys.argv[6:]
stop_signal = getattr(signal, stop_signal)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(path)
os.chmod(path, 0o777)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
# setpriv and env exec: the process started here is the unit's main
# process, the one whose notifications systemd accepts (NotifyAccess=main).
server = subprocess.Popen(["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups", "env",
                           f"NOTIFY_SOCKET={path}", *argv], stdin=subprocess.DEVNULL)
with open(pid_file, "w") as out:
    out.write(str(server.pid))
ready_from, deadline = None, time.monotonic() + 90
while ready_from is None and time.monotonic() < deadline:
    listener.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        message, ancillary, _, _ = listener.recvmsg(4096, socket.CMSG_SPACE(12))
    except socket.timeout:
        break
    if b"READY=1" in message.split(b"\n"):
        ready_from = next(struct.unpack("iII", data[:12])[0] for level, kind, data in ancillary
                          if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS)
if ready_from != server.pid:
    server.send_signal(stop_signal)
    sys.exit(f"no READY=1 from the started process {server.pid} (from: {ready_from}; exit: {server.poll()})")
answer = subprocess.run(["/usr/bin/telmar-site", "sql", site, "SELECT count(*) FROM SavingsCard"],
                        capture_output=True, text=True)
# As systemctl stop: the unit's KillSignal to the main process, which must end cleanly.
server.send_signal(stop_signal)
status = server.wait(timeout=60)
if answer.stdout.strip() != "0":
    sys.exit(f"the server did not answer: {answer.stdout}{answer.stderr}")
if status != 0:
    sys.exit(f"the server exited with {status} on {stop_signal.name}")
print(f"READY=1 from the unit's main process {ready_from}; it answered, and stopped cleanly on {stop_signal.name}")
EOF
rm "$tmp/server.pid"
/usr/bin/telmar-site destroy "$server" --force >/dev/null

step "a cluster node's units: their commands run two nodes, which make a cluster"
"${apt_get[@]}" install --no-install-recommends "$(deb telmar-cluster-node)" >/dev/null
cluster=$tmp/cluster
/usr/bin/telmar-site cluster create "$cluster" --node n1=127.0.0.6 --node n2=127.0.0.7 --failure-detection fast \
  --no-sample >/dev/null
node_units=()
for process in etcd patroni; do
  node_units+=("$(dpkg -L telmar-cluster-node | grep "/telmar-$process@\.service\$")")
  [[ -f ${node_units[-1]} ]] || fail "telmar-cluster-node has no unit template for $process"
done
read -r -a instances <<<"$(/usr/bin/telmar-site unit "$cluster/nodes/n1")"
expected=("$(systemd-escape --path --template=telmar-etcd@.service "$cluster/nodes/n1")"
          "$(systemd-escape --path --template=telmar-patroni@.service "$cluster/nodes/n1")"
          "$(systemd-escape --path --template=telmar-crl@.timer "$cluster/nodes/n1")")
[[ ${instances[*]} == "${expected[*]}" ]] || fail "telmar-site unit on a node printed ${instances[*]}"
crl_unit=$(dpkg -L telmar-cluster-node | grep '/telmar-crl@\.service$')
[[ -f $crl_unit ]] || fail "telmar-cluster-node has no service for its revocation list timer"
for instance in "${instances[@]}" "${instances[2]%.timer}.service"; do
  verify_output=$(systemd-analyze verify "$(dirname "${node_units[0]}")/$instance" 2>&1) ||
    fail "systemd-analyze verify $instance: $verify_output"
  [[ -z $verify_output ]] || fail "systemd-analyze verify $instance: $verify_output"
done
# As systemd would: each unit's ExecStart= for the node's folder, as its
# User=; the etcd members first, as the patroni unit is ordered after them.
for unit_file in "${node_units[@]}"; do
  unit_user=$(sed -n 's/^User=//p' "$unit_file")
  [[ $unit_user && $unit_user != root ]] || fail "$unit_file does not name a user other than root"
  for node in n1 n2; do
    read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$unit_file" | sed "s|%f|$cluster/nodes/$node|")"
    setpriv --reuid="$unit_user" --regid="$unit_user" --init-groups "${command[@]}" \
      >>"$tmp/node-$node.log" 2>&1 </dev/null &
    echo $! >>"$tmp/node.pids"
  done
done
/usr/bin/telmar-site cluster status "$cluster" --wait 120 >"$tmp/cluster.status" ||
  { cat "$tmp/cluster.status" "$tmp"/node-*.log; fail "the nodes did not make a cluster"; }
grep -q "primary" "$tmp/cluster.status" && grep -q "synchronous standby" "$tmp/cluster.status" ||
  { cat "$tmp/cluster.status"; fail "the cluster has no primary and synchronous standby"; }
/usr/bin/telmar-site check "$cluster" >"$tmp/cluster.check" ||
  { cat "$tmp/cluster.check"; fail "the check of the cluster's database failed"; }
# The revocation list timer's command, as its user: it reads etcd with the
# node's own certificate (nothing was revoked yet).
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$crl_unit" | sed "s|%f|$cluster/nodes/n1|")"
crl_user=$(sed -n 's/^User=//p' "$crl_unit")
crl_answer=$(setpriv --reuid="$crl_user" --regid="$crl_user" --init-groups "${command[@]}" 2>&1) ||
  fail "the revocation list service's command failed: $crl_answer"
[[ $crl_answer == "no revocation list was published yet" ]] || fail "the revocation list service said: $crl_answer"
# As systemctl stop: SIGTERM to each unit's main process, Patroni first.
# etcd ends by raising the signal again on itself, which systemd counts as
# a clean stop as it does exit 0.
for pid in $(tac "$tmp/node.pids"); do
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  ((status == 0 || status == 128 + 15)) || fail "a node's process $pid exited with $status on SIGTERM"
done
rm "$tmp/node.pids"
! pgrep -u postgres -f "$cluster" >/dev/null || fail "processes of the nodes are left: $(pgrep -a -u postgres -f "$cluster")"
/usr/bin/telmar-site destroy "$cluster" --force >/dev/null

step "the SDK: the examples built against the installed packages"
"${apt_get[@]}" install --no-install-recommends "$(deb libtelmar-ui-qt0.4)" "$(deb libtelmar-dev)" \
  "$(deb telmar-desktop)" >/dev/null
examples=/usr/share/doc/libtelmar-dev/examples
if [[ ! -f $examples/CMakeLists.txt ]]; then
  fail "libtelmar-dev has no examples/CMakeLists.txt"
fi
# Nothing from the source tree: a clean environment, the installed SDK.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=C.UTF-8)
"${clean_env[@]}" cmake -S "$examples" -B "$tmp/examples" -DCMAKE_BUILD_TYPE=Release >/dev/null
"${clean_env[@]}" cmake --build "$tmp/examples" -j2 >/dev/null
! grep -rlF "$root" "$tmp/examples" || fail "the examples' build refers to the source tree"
example_site=$tmp/example-site
/usr/bin/telmar-site create "$example_site" >/dev/null
cp "$tmp/examples/example_reader.so" "$example_site/"
sed -i 's|^Drive1=.*|Drive1=example_reader.so|' "$example_site/ICCOM.ini"
"${clean_env[@]}" EXAMPLE_CARD=2001 EXAMPLE_PIN=4444 "$tmp/examples/example_host" "$example_site" 3.00 ok | tee "$tmp/example.out"
grep -q "^paid " "$tmp/example.out" || fail "the example host did not pay"
# The pkg-config file gives the same: a host built with it alone.
read -r -a pc_flags <<<"$("${clean_env[@]}" pkg-config --cflags --libs telmar-host)"
"${clean_env[@]}" g++ -std=c++17 -o "$tmp/host-pc" "$examples/host/main.cpp" "${pc_flags[@]}"
"${clean_env[@]}" EXAMPLE_CARD=2001 EXAMPLE_PIN=4444 "$tmp/host-pc" "$example_site" 1.00 ok | grep -q "^paid " ||
  fail "the host built with pkg-config did not pay"

step "purging every package; nothing of theirs may be left"
installed=()
for package in "${ours[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || continue
  installed+=("$package")
  dpkg -L "$package" >>"$tmp/files"
done
((${#installed[@]} == ${#ours[@]})) || fail "expected all of the packages installed, found: ${installed[*]}"
mapfile -t installed_files < <(while read -r path; do [[ -f $path && ! -L $path ]] && echo "$path"; done <"$tmp/files")
"$root/tests/support/run_paths.sh" "${installed_files[@]}" >/dev/null || fail "an installed file searches a relative path"
"${apt_get[@]}" purge "${installed[@]}" >/dev/null
for package in "${ours[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ -z $state || $state == not-installed ]] || fail "$package is left as $state"
done
left=()
while read -r path; do
  [[ -d $path ]] && continue  # folders other packages share (and /lib, a link to one)
  [[ -e $path || -L $path ]] && left+=("$path")
done <"$tmp/files"
for path in /usr/lib/"$multiarch"/telmar /usr/share/telmar /usr/include/telmar /usr/lib/"$multiarch"/cmake/Telmar \
  /usr/share/doc/{libtelmar-platform0.4,libzorbase0.4,libtelmar-ui-qt0.4,libtelmar-dev,telmar-station,telmar-server,telmar-reader-sim} \
  /usr/share/doc/telmar-cluster-node \
  {/lib,/usr/lib}/systemd/system/{telmar-server,telmar-etcd,telmar-patroni,telmar-crl}@.service \
  {/lib,/usr/lib}/systemd/system/telmar-crl@.timer /etc/systemd/system/timers.target.wants/telmar-crl@*.timer \
  /etc/systemd/system/multi-user.target.wants/{telmar-server,telmar-etcd,telmar-patroni}@*.service; do
  [[ -e $path || -L $path ]] && left+=("$path")
done
((${#left[@]} == 0)) || fail "left after purging: ${left[*]}"
cd "$root"
step "packages built, installed, used and purged cleanly"
