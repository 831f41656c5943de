#!/usr/bin/env bash
# Lints both ready-to-load copies of the companion extension with web-ext (the version pinned in
# tools/web-ext), as the program's Set up button builds them: the Firefox copy with no errors at
# all, the Chromium copy with no errors except the two that only say its manifest is not a
# Firefox one (a service worker without a background-scripts fallback, no Firefox add-on id);
# Firefox loads the other copy. Warnings are listed, not counted as failures.
# Usage: test_extension_lint.sh INSTALL_EXTENSION WEB_EXT_DIR
# Exits 77 (reported by ctest as skipped) when web-ext is not installed, except under CI=true.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

install_extension=$1
web_ext="$2/node_modules/.bin/web-ext"

command -v node >/dev/null || missing_prerequisite "node is not installed"
[[ -x $web_ext ]] || missing_prerequisite "web-ext is not installed in $2 (npm ci)"

mkdir -p "$work/home"
HOME="$work/home" "$install_extension" >"$work/copies" 2>"$work/install.err" ||
  fail "the extension copies were not built"
copy_of() { sed -n "s/^$1 //p" "$work/copies"; }

# lint NAME DIR ALLOWED_ERROR_CODES: web-ext's JSON report on DIR, every error and warning on a
# line of its own; fails on an error whose code is not in the space-separated list.
lint() {
  local name=$1 dir=$2 allowed=$3
  [[ -f $dir/manifest.json ]] || fail "the $name copy has no manifest.json: $(ls "$dir")"
  # web-ext exits 1 whenever it reports an error; the report says which.
  NO_UPDATE_NOTIFIER=1 timeout 120 "$web_ext" lint --source-dir "$dir" --output json --no-input \
    --no-config-discovery >"$work/lint-$name.json" 2>"$work/lint-$name.err" || true
  [[ -s $work/lint-$name.json ]] || fail "web-ext gave no report for the $name copy"
  # shellcheck disable=SC2016  # JavaScript, not shell
  ALLOWED=$allowed NAME=$name node -e '
    const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const allowed = new Set(process.env.ALLOWED.split(" ").filter(Boolean));
    const line = (kind, m) => `${process.env.NAME} ${kind} ${m.code} ${m.file || "-"}: ${m.message}`;
    let bad = 0;
    for (const m of report.errors) {
      const ok = allowed.has(m.code) && m.file === "manifest.json";
      console.log(line(ok ? "error (expected)" : "ERROR", m));
      if (!ok) ++bad;
    }
    for (const m of report.warnings) console.log(line("warning", m));
    for (const m of report.notices) console.log(line("notice", m));
    process.exit(bad ? 1 : 0);
  ' "$work/lint-$name.json" || fail "web-ext lint reports errors in the $name copy"
}

lint firefox "$(copy_of firefox)" ""
lint chrome "$(copy_of chrome)" "BACKGROUND_SERVICE_WORKER_NOFALLBACK ADDON_ID_REQUIRED"
echo "PASS: web-ext lint found no errors in either copy"
