#!/bin/sh
# Makes the updater tests' keys and signatures with minisign, fresh in each build tree:
# two key pairs without a password, a package, and its signatures in both forms.
set -eu
minisign=$1
dir=$2
rm -rf "$dir.tmp"
mkdir -p "$dir.tmp"
cd "$dir.tmp"
"$minisign" -G -W -p a.pub -s a.key >/dev/null
"$minisign" -G -W -p b.pub -s b.key >/dev/null
head -c 70000 /dev/urandom > package.bin
"$minisign" -S -s a.key -m package.bin -x prehashed.minisig >/dev/null
"$minisign" -S -l -s a.key -m package.bin -x legacy.minisig >/dev/null
"$minisign" -S -s a.key -m package.bin -x comment.minisig -t "Brontal 0.2.33 for linux-x86_64" >/dev/null
"$minisign" -S -s b.key -m package.bin -x other.minisig >/dev/null
cd ..
rm -rf "$dir"
mv "$dir.tmp" "$dir"
