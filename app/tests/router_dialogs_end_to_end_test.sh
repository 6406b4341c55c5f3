#!/usr/bin/env bash
# Dialogs and the page router in the real host, on a display of its own: the
# home mini-app's logic asks its launch page for modals, a confirm, an alert,
# action sheets and toasts, which the page draws and a script on the page
# answers by pressing the drawn buttons; then it navigates to its about page
# with a port that reaches that page's logic as `opener` (messages both
# ways), is refused a page already on the stack and an eleventh page with
# their structured data, goes back to the first page, is refused a redirect to
# a tab page, and redirects, switches tab and relaunches.
# Usage: router_dialogs_end_to_end_test.sh <path to the built ostrel, with assets/ beside it>
set -uo pipefail

source "$(dirname "$0")/isolated_env.sh" "$1"
start_xvfb
host_with_home_logic "$(dirname "$0")/fixtures/router-dialogs/logic.js"
app="$work/host/assets/app.ostrel.home"

# Nine more pages, p1 .. p9, for a full page stack.
python3 - "$app/ovapp.json" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
manifest["pages"] += [{"name": f"p{i}", "path": f"pages/p{i}/index"} for i in range(1, 10)]
json.dump(manifest, open(path, "w"), indent=2)
PY
for i in $(seq 1 9); do
  mkdir -p "$app/pages/p$i"
  printf '<!doctype html><html><head><meta charset="utf-8"><title>p%s</title></head><body>p%s</body></html>\n' "$i" "$i" >"$app/pages/p$i/index.html"
  printf '{ "navigationBar": { "title": { "default": "p%s" } } }\n' "$i" >"$app/pages/p$i/index.json"
done

# The user, scripted on the launch page: it logs each view request and presses
# the drawn modal's cancel when the content says so (else confirm), and the
# action sheet's item marked "(tap)" (else cancel).
presser='<script>
(function () {
  function log(text) {
    window.chrome.webview.postMessage(JSON.stringify({ __orvane_console__: true, level: "info", message: "dialogs page: " + text }));
  }
  function press(m) {
    var layer = document.querySelector(".ov-layer");
    if (!layer) return log("nothing drawn for " + m.method);
    var buttons = Array.prototype.slice.call(layer.querySelectorAll("button"));
    var target;
    if (m.method === "ui.showModal") {
      target = /press cancel/.test(m.params.content) && m.params.showCancel ? buttons[0] : layer.querySelector("[data-ov-confirm]");
    } else {
      target = buttons.filter(function (b) { return /\(tap\)/.test(b.textContent); })[0] || layer.querySelector("[data-ov-cancel]");
    }
    log("pressed " + target.textContent);
    target.click();
  }
  document.addEventListener("ovview", function (event) {
    var m = event.detail;
    log("view " + m.id.replace(/[0-9]+$/, "N") + " " + m.method + " " + JSON.stringify(m.params === undefined ? null : m.params));
    if (m.method === "ui.showModal" || m.method === "ui.showActionSheet") setTimeout(function () { press(m); }, 0);
  });
})();
</script>'
python3 - "$app/pages/index/index.html" "$presser" <<'PY'
import sys
path, script = sys.argv[1], sys.argv[2]
text = open(path).read()
open(path, "w").write(text.replace("</body>", script + "\n</body>", 1))
PY

start_host 'router-dialogs: done\|router-dialogs: failed' 1200
stop_host "$work/err"
lines="$(grep 'router-dialogs:\|dialogs page:' "$work/err")"
expect() { grep -qF -- "$1" <<<"$lines" || fail "$2: ${lines:-$(tail -20 "$work/err")}"; }

expect 'dialogs page: view lv_N ui.showModal {"title":"T","content":"press confirm","showCancel":true,"cancelText":"Cancel","cancelColor":null,"confirmText":"Confirm","confirmColor":null}' 'the modal request'
expect 'router-dialogs: modal confirmed {"status":"ok"}' 'the confirmed modal'
expect 'router-dialogs: modal canceled {"status":"canceled"}' 'the canceled modal'
expect 'router-dialogs: confirm false' 'the confirm'
expect '"content":"press confirm","showCancel":false' 'the alert without cancel'
expect 'router-dialogs: alert undefined' 'the alert'
expect 'dialogs page: view lv_N ui.showActionSheet {"itemList":["A","B (tap)"],"cancelText":"Cancel","itemColor":"#007AFF"}' 'the sheet request'
expect 'router-dialogs: sheet chosen {"status":"ok","id":"b"}' 'the chosen item'
expect 'router-dialogs: sheet canceled {"status":"canceled"}' 'the canceled sheet'
expect 'router-dialogs: sheet duplicate refused E_INVALID_ARG {"bizCode":1002,"detail":"Action items need unique non-empty ids and non-empty labels"}' 'the duplicate ids'
expect 'dialogs page: view lv_N ui.showToast {"title":"second","icon":"none","image":null,"duration":60000,"mask":false,"position":"center"}' 'the toast request'
expect 'router-dialogs: toast newest dismissed twice' 'the toasts'
hides=$(grep -c 'dialogs page: view lv_N ui.hideToast null' <<<"$lines")
[ "$hides" -eq 1 ] || fail "one hideToast for the newest toast, none for the older one or the second dismiss: $hides"
grep -F 'router-dialogs: toast older dismissed' -A3 <<<"$lines" | grep -qF 'ui.hideToast' &&
  grep -F 'router-dialogs: toast older dismissed' -B3 <<<"$lines" | grep -qF 'ui.hideToast' &&
  fail "the older toast's dismiss hid the newest: $lines"
expect 'router-dialogs: getByKey undefined' 'the surface lookup'
grep -q 'router-dialogs: stopPullDownRefresh \(returned\|threw E_INTERNAL {"bizCode":1005,"detail":"Failed to stop pull down refresh"}\)' <<<"$lines" ||
  fail "the pull-down stop: $lines"

expect 'router-dialogs: about loaded query={"b":"true","from":"index"} opener=object' 'the opener on the new page'
expect 'router-dialogs: about heard {"hello":"about"}' 'the message to the new page'
expect 'router-dialogs: opener said {"back":"index"}' 'the message back'
expect "router-dialogs: duplicate refused E_INVALID_ARG {\"bizCode\":1002,\"detail\":\"navigateTo target 'pages/about/index' is already on the page stack; use ov.switchTab or ov.navigateBack to return to it.\",\"reason\":\"duplicate_route\",\"operation\":\"navigateTo\",\"target\":\"pages/about/index\"}" 'the duplicate route'
expect "router-dialogs: full refused E_INVALID_ARG {\"bizCode\":1002,\"detail\":\"navigateTo cannot open 'pages/p9/index': the page stack is full (capacity: 10).\",\"reason\":\"stack_full\",\"operation\":\"navigateTo\",\"target\":\"pages/p9/index\"}" 'the full stack'
expect 'router-dialogs: back to first page' 'the way back'
expect 'router-dialogs: redirect refused E_INVALID_ARG {"bizCode":1002,"detail":"redirectTo cannot navigate to a tabBar page"}' 'the redirect to a tab'
expect 'router-dialogs: relaunched' 'the relaunch'
expect 'router-dialogs: done' 'the end'

[ "$failures" -eq 0 ] || exit 1
echo "router and dialog checks passed"
