#!/bin/sh
# no_qt_dependency.sh LIBRARY... -- QT_LIBRARY
# Fails when a library before "--" needs a Qt library, directly or through
# the libraries it needs; the one after "--" must need Qt, which shows that
# the check sees Qt where it is.
set -u
status=0
needs_qt() {
  deps=$(ldd "$1") || { echo "cannot read the dependencies of $1"; exit 2; }
  echo "$deps" | grep -q 'libQt6'
}
while [ "$1" != "--" ]; do
  if needs_qt "$1"; then
    echo "$1 needs Qt:"; ldd "$1" | grep 'libQt6'; status=1
  fi
  shift
done
shift
if ! needs_qt "$1"; then
  echo "$1 should need Qt, but ldd shows none"; status=1
fi
exit $status
