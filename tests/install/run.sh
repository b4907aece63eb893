#!/usr/bin/env bash
# Installs the build into a fresh prefix (cmake --install), then uses only
# what was installed: the site tool makes a site, the installed host pays
# with the simulated reader, and the examples are built against the
# installed SDK (the CMake package, and pkg-config) and pay with their own
# reader driver, in an environment of nothing but PATH, from their build
# folder and installed.
#   tests/install/run.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/telmar-install.XXXXXX)
chmod 711 "$work"
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in "$prefix"/bin/zorhost "$prefix"/lib*/telmar/*.so "$prefix"/lib*/lib*.so.*.*.*; do
  if readelf -d "$program" | grep -F "$build" >/dev/null; then fail "$program still looks in the build tree"; fi
done
"$source/tests/support/run_paths.sh" "$prefix" >/dev/null || fail "an installed file searches a relative path"

"$prefix/bin/telmar-site" create "$work/site" >/dev/null
out=$(YKT_CARD=0:TELMAR:2001 YKT_PIN=4444 "$prefix/bin/zorhost" --site "$work/site" --ui script --ui-log /dev/null \
  --answer ok --set STATION_ID=1 --set TRANS_AMOUNT=2.00 --set DATE=2026-12-13 --set OPERATOR=OP1 readcard post)
grep -qx "post: 1" <<<"$out" || fail "the installed zorhost did not pay: $out"

cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
cp "$work/examples/example_reader.so" "$work/site/"
sed -i "s|^Drive1=.*|Drive1=example_reader.so|" "$work/site/ICCOM.ini"
# A clean environment: what the host needs at run time is written into it.
clean=(env -i PATH=/usr/bin:/bin)
paid=$("${clean[@]}" EXAMPLE_CARD=2001 EXAMPLE_PIN=4444 "$work/examples/example_host" "$work/site" 3.00 ok) ||
  fail "the example host did not pay: $paid"
[[ $paid == "paid 2001,3.00," ]] || fail "the example host said: $paid"
# Installed in turn, the host keeps its way to the SDK's libraries.
cmake --install "$work/examples" --prefix "$work/examples-installed" >/dev/null
paid=$("${clean[@]}" EXAMPLE_CARD=2001 EXAMPLE_PIN=4444 "$work/examples-installed/bin/example_host" "$work/site" 4.50 ok) ||
  fail "the installed example host did not pay: $paid"
if refused=$(EXAMPLE_CARD=2001 EXAMPLE_PIN=1111 "$work/examples/example_host" "$work/site" 4.00 ok); then
  fail "a wrong PIN paid: $refused"
fi

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046  # pkg-config's flags are words
c++ -std=c++17 -o "$work/pkg_host" "$source/examples/host/main.cpp" $(pkg-config --cflags --libs telmar-host) ||
  fail "the example host does not build with pkg-config's flags"
paid=$("${clean[@]}" EXAMPLE_CARD=2001 EXAMPLE_PIN=4444 "$work/pkg_host" "$work/site" 5.00 ok) ||
  fail "the example host built with pkg-config did not pay: $paid"
# shellcheck disable=SC2046
cc -shared -fPIC -o "$work/pkg_reader.so" "$source/examples/reader/example_reader.c" $(pkg-config --cflags telmar-reader) ||
  fail "the example reader does not build with pkg-config's flags"
# The desktop interface: a host that makes it links and loads it.
cat >"$work/desktop_host.cpp" <<'EOF'
#include <cstdio>
#include "telmar/desktop_ui.h"
int main() {
  const TelmarNewDesktopUserInterfaceProc factory = TelmarNewDesktopUserInterface;
  return std::printf("%s\n", factory ? "linked" : "none") < 0;
}
EOF
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/desktop_host" "$work/desktop_host.cpp" $(pkg-config --cflags --libs telmar-ui-qt) ||
  fail "a desktop host does not build with pkg-config's flags"
[[ $("${clean[@]}" "$work/desktop_host") == linked ]] || fail "the desktop host does not run"

postings=$("$prefix/bin/telmar-site" sql "$work/site" "SELECT group_concat(TRANS_ID, ' ') FROM yktpaydetail")
[[ $postings == "2001,2.00, 2001,3.00, 2001,4.50, 2001,5.00," ]] || fail "the postings are: $postings"
"$prefix/bin/telmar-site" check "$work/site" >/dev/null || fail "the ledger check failed"
echo "installed: a station paid, the examples built against the SDK and paid in a clean environment"
