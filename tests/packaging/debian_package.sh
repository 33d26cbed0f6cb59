#!/bin/sh
# Usage: debian_package.sh SOURCE BUILD WORK CPACK
# Makes the Debian package of the Release build BUILD (of a copy of SOURCE) with CPACK in WORK and
# checks it: its files and their modes, the programs byte for byte as built and hardened as
# Debian builds them, the documents, the dependencies found by dpkg-shlibdeps, and lintian with
# no error and no warning.
set -eu
source=$1 build=$2 work=$3 cpack=$4
rm -rf "$work"
mkdir -p "$work/tmp"
# The packaging tools keep their scratch files in the work folder, not in the caller's TMPDIR.
export TMPDIR="$work/tmp"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/zelk-install_*.deb)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The run-time library's folder below /usr, as the build was configured: the private library
# folder, lib/<multiarch>/zelk-install on Debian.
runtimedir=$(sed -n 's/^ZELK_INSTALL_RUNTIMEDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
library=usr/$runtimedir/RUN_ZELK.EXE
echo "the library: /$library"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
{
  cat <<'LIST'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/zelk-install
LIST
  folder=usr
  for part in $(echo "$runtimedir" | tr / ' '); do
    folder=$folder/$part
    echo "drwxr-xr-x root/root ./$folder/"
  done
  echo "-rw-r--r-- root/root ./$library"
  cat <<'LIST'
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/zelk-install
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/zelk-install/
-rw-r--r-- root/root ./usr/share/doc/zelk-install/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zelk-install/copyright
drwxr-xr-x root/root ./usr/share/doc/zelk-install/examples/
-rw-r--r-- root/root ./usr/share/doc/zelk-install/examples/customers.json
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/zelk-install.1.gz
drwxr-xr-x root/root ./usr/share/zelk-install/
drwxr-xr-x root/root ./usr/share/zelk-install/HELPFILS/
-rw-r--r-- root/root ./usr/share/zelk-install/HELPFILS/INSTALL.HLP
-rw-r--r-- root/root ./usr/share/zelk-install/definition.schema.json
LIST
} >"$work/expected"
diff -u "$work/expected" "$work/contents" || fail "the package's files differ from the list"

root=$work/root
dpkg-deb -x "$deb" "$root"
cmp "$build/bin/zelk-install" "$root/usr/bin/zelk-install" ||
  fail "usr/bin/zelk-install is not the file built"
cmp "$build/bin/RUN_ZELK.EXE" "$root/$library" || fail "$library is not the file built"
cmp "$source/HELPFILS/INSTALL.HLP" "$root/usr/share/zelk-install/HELPFILS/INSTALL.HLP" ||
  fail "the help file differs from the source"
cmp "$source/packaging/copyright" "$root/usr/share/doc/zelk-install/copyright" ||
  fail "the copyright file differs from the source"
for shipped in definition.schema.json:zelk-install/definition.schema.json \
  customers.json:doc/zelk-install/examples/customers.json \
  completion.bash:bash-completion/completions/zelk-install; do
  cmp "$source/packaging/${shipped%%:*}" "$root/usr/share/${shipped#*:}" ||
    fail "usr/share/${shipped#*:} differs from packaging/${shipped%%:*}"
done
zcat "$root/usr/share/man/man1/zelk-install.1.gz" | cmp - "$build/packaging/source/zelk-install.1" ||
  fail "the manual page differs from the one the build made"
# Its FILES name the installed files where the package puts them: the help file, which the
# package holds, and the library in the private folder below the library folder of the build.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
files_section=$(zcat "$root/usr/share/man/man1/zelk-install.1.gz" |
  LC_ALL=C.UTF-8 MANWIDTH=200 man -l - 2>/dev/null | sed -n '/^FILES$/,/^[A-Z]/p')
for file in /usr/share/zelk-install/HELPFILS/INSTALL.HLP "/usr/$libdir/zelk-install/RUN_ZELK.EXE"; do
  printf '%s\n' "$files_section" | grep -qF -- "$file" || fail "the manual page does not name $file"
done
[ -f "$root/usr/share/zelk-install/HELPFILS/INSTALL.HLP" ] || fail "the package holds no help file"
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/zelk-install/changelog.gz" | head -n 1 |
  grep -q "^zelk-install ($version) " || fail "the changelog does not start with version $version"

# Hardening: what each check looks for in the ELF headers and dynamic symbols.
readelf -d "$root/usr/bin/zelk-install" | grep -q 'FLAGS_1.*PIE' || fail "zelk-install is no PIE"
for elf in "$root/usr/bin/zelk-install" "$root/$library"; do
  file=$(basename "$elf")
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$file has no read-only relocations"
  readelf -d "$elf" | grep -q BIND_NOW || fail "$file is not bound at start"
  readelf --dyn-syms -W "$elf" | grep -q ' __stack_chk_fail' || fail "$file has no stack protector"
  if readelf -SW "$elf" | grep -q -e ' \.symtab ' -e ' \.comment '; then
    fail "$file is not stripped"
  fi
done
# The library calls glibc's checking variants (the installer has no call that needs one), and
# keeps its build marker through the stripping.
readelf --dyn-syms -W "$root/$library" | grep -q ' __[a-z]*_chk@' ||
  fail "RUN_ZELK.EXE calls no fortified function"
readelf -SW "$root/$library" | grep -q ' \.note\.zelk ' ||
  fail "RUN_ZELK.EXE lost its build marker"

# Unpacked anywhere, the tree runs: the installer finds the library relative to its own folder.
sh "$(dirname "$0")/run_installed.sh" "$root" || status=1

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libncursesw6 libstdc++6; do
  echo "$depends" | grep -q "$library (>= " || fail "no versioned dependency on $library"
done

recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "cups-client | cups-bsd" ] ||
  fail "the package recommends '$recommends', not the packages that provide lp"

# Every tag is shown, the overridden ones (O:) with their reasons; an error or a warning that is
# not overridden fails, an override that no longer matches a tag fails, and so does lintian
# itself failing (exit status 1).
lintian_status=0
lintian --display-info --show-overrides "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ $lintian_status -ne 1 ] || fail "lintian could not check the package"
if grep -q -e '^E: ' -e '^W: ' "$work/lintian.log"; then
  fail "lintian reports errors or warnings"
fi
if grep -q ' unused-override ' "$work/lintian.log"; then
  fail "an override of the package matches no tag"
fi

[ $status -eq 0 ] && echo "the package passes"
exit $status
