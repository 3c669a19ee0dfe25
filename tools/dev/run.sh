#!/bin/sh
# Installs what is needed, builds, and runs the main program; then makes the
# workshop demonstration database in the build tree (build/demo, made afresh)
# and shows some of its rows through the SQL console.
set -e
cd "$(dirname "$0")/../.."
sh tools/dev/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
build/tools/nxinfo/nxinfo "$@"
# nxinfo with an argument only explains a completion code: nothing more then.
[ $# -eq 0 ] || exit 0
rm -rf build/demo
build/tools/nxsh/nxsh --make-demo build/demo
echo
echo "Workshop demonstration database in build/demo (nxsh build/demo opens it):"
build/tools/nxsh/nxsh build/demo -e "select Id, Id_fam, Gos_nr, Avto from klient where Id < 'K0006' order by Id;"
build/tools/nxsh/nxsh build/demo -e "select Detal, Detal_pr, Detal_skld from detal where Detal like 'Фильтр масляный*' order by Detal;"
build/tools/nxsh/nxsh build/demo -e "select Nar, Id, Avto, Summa, Dat, Master from statist where Nar > 315;"
