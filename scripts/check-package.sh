#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt-get, runs the
# installed program on the installed example and checks what it wrote, then
# purges the package again and checks that nothing of it is left.
# Refuses to run when a quenvale package is installed already (it would be purged).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' quenvale 2>/dev/null | grep -q 'install ok installed'; then
  fail "a quenvale package is installed already; remove it first"
fi

bash scripts/package.sh
deb=$(ls build/package/quenvale_*.deb)
version=$(dpkg-deb -f "$deb" Version)
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package declares no dependencies"

work=$(mktemp -d)
before="$work/packages-before.txt"
dpkg-query -W -f='${Package}\n' | sort > "$before"
installed=""
# Purges the package and what came in with it (nothing, where setup.sh ran first).
remove_package() {
  installed=""
  $SUDO apt-get purge -y -qq quenvale >/dev/null
  local added
  added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$before" - | tr '\n' ' ')
  if [ -n "${added// /}" ]; then
    # shellcheck disable=SC2086
    $SUDO apt-get purge -y -qq $added >/dev/null
  fi
}
cleanup() {
  local status=$?
  if [ -n "$installed" ]; then remove_package || status=1; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

echo "Installing $deb"
installed=1
$SUDO apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null

# The programs, side by side, and one version everywhere.
[ -x /usr/bin/quenvale ] && [ -x /usr/bin/quenvale-gui ] || fail "the programs are not in /usr/bin"
[ "$(/usr/bin/quenvale --version)" = "quenvale $version (5G)" ] ||
  fail "quenvale --version says '$(/usr/bin/quenvale --version)', the package is $version"
/usr/bin/quenvale --help | grep -q -- '--rerun-failed' || fail "--help lacks the options"

# The manual page, completion, desktop entry, AppStream data and icon.
man -l /usr/share/man/man1/quenvale.1.gz 2>/dev/null | grep -q 'EXIT STATUS' || fail "the manual page does not render"
zcat /usr/share/man/man1/quenvale.1.gz | grep -q "Quenvale $version" || fail "the manual page has another version"
bash --norc -c 'source /usr/share/bash-completion/completions/quenvale && complete -p quenvale-gui' >/dev/null ||
  fail "the bash completion does not load"
desktop-file-validate /usr/share/applications/org.quenvale.Quenvale.desktop || fail "the desktop entry is not valid"
appstreamcli validate --no-net /usr/share/metainfo/org.quenvale.Quenvale.metainfo.xml >/dev/null ||
  fail "the AppStream data is not valid"
grep -q "release version=\"$version\"" /usr/share/metainfo/org.quenvale.Quenvale.metainfo.xml ||
  fail "the AppStream data names another version"
[ -s /usr/share/icons/hicolor/48x48/apps/quenvale.png ] || fail "no icon"
[ -s /usr/share/doc/quenvale/copyright ] || fail "no copyright file"

# The installed example, run headless in a scratch folder, with every output it supports.
example="$work/example"
mkdir -p "$example"
cp /usr/share/quenvale/examples/demo.OUT /usr/share/quenvale/examples/demo-template.vsdx "$example/"
record="{'file_type': 'output_file', 'ses_output_str': ['$example/demo.OUT'], 'output': ['Excel', 'H5_file', 'Route', 'Charts', 'Visio', 'visio_2_pdf'], 'path_exe': '', 'visio_template': '$example/demo-template.vsdx', 'simtime': -1}"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -k 30 900 \
  /usr/bin/quenvale --console --settings "$record" > "$work/run.log" 2>&1) ||
  { cat "$work/run.log" >&2; fail "the installed program failed on the example"; }
grep -q 'Run msg: DONE!' "$work/run.log" || { cat "$work/run.log" >&2; fail "the run did not end with DONE!"; }
/usr/bin/python3 - "$example" <<'PY' || fail "the example's outputs do not read back"
import glob, os, sys
import h5py, openpyxl
folder = sys.argv[1]
for name in ("demo.xlsx", "demo-Routes.xlsx", "demo-Charts.xlsx"):
    book = openpyxl.load_workbook(os.path.join(folder, name), read_only=True)
    assert book.sheetnames, name
with h5py.File(os.path.join(folder, "demo.h5"), "r") as store:
    assert len(store.keys()) > 0
diagrams = [d for d in glob.glob(os.path.join(folder, "demo-*.vsdx")) if not d.endswith("-template.vsdx")]
assert len(diagrams) == 1, diagrams
pdf = diagrams[0][:-5] + ".pdf"
with open(pdf, "rb") as f:
    assert f.read(5) == b"%PDF-", pdf
PY

# The desktop program beside it, with the installed libraries: a picture of the start screen.
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout -k 30 120 /usr/bin/quenvale --screenshot "$work/start.png" \
  > /dev/null 2>&1) || fail "the installed desktop program did not start"
[ -s "$work/start.png" ] || fail "the installed desktop program drew no window"

# A job array's scripts call the installed program, and a task runs with it alone.
(cd "$work" && /usr/bin/quenvale --settings "$record" --submit slurm --dry-run > "$work/submit.log" 2>&1) ||
  { cat "$work/submit.log" >&2; fail "the dry-run submission failed"; }
job=$(ls -d "$example"/quenvale-job-*)
grep -qx "program='/usr/bin/quenvale'" "$job/task.sh" || fail "task.sh does not call the installed program"
(cd "$job" && SLURM_ARRAY_JOB_ID=1 SLURM_ARRAY_TASK_ID=0 timeout -k 30 900 sh task.sh 0 > "$work/task.log" 2>&1) ||
  { cat "$work/task.log" >&2; fail "the job array task failed"; }
[ -s "$job/status/task-0.json" ] || fail "the task left no status record"

echo "Purging the package"
remove_package
for path in /usr/bin/quenvale /usr/bin/quenvale-gui /usr/share/quenvale /usr/share/doc/quenvale \
  /usr/share/man/man1/quenvale.1.gz /usr/share/bash-completion/completions/quenvale \
  /usr/share/applications/org.quenvale.Quenvale.desktop /usr/share/metainfo/org.quenvale.Quenvale.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/quenvale.png; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
! dpkg -s quenvale >/dev/null 2>&1 || fail "dpkg still knows the package"
echo "check-package: the package $version installs, runs the example and purges cleanly"
